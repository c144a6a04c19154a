#include "storage/ShareManager.h"

#include "support/TestEnvironment.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

// The probe tool on the machine the tests run on: the start-up volume with its
// capacity, the physical interfaces with their MTU, and the default route's interface
// (which may be absent on a machine without one, but is then null, not a guess).
TEST(ProbeTool, DescribesThisMachine) {
    const QString folder = TestEnvironment::makeTempFolder("probe");
    const auto [ok, output] = ShareManager::runCommand(VELLUMTIDE_PROBE, {"--json", "--path", folder}, 20.0, "probe failed:");
    ASSERT_TRUE(ok) << output.toStdString();
    const auto json = nlohmann::json::parse(output.toStdString());
    for (const char* key : {"shares", "sharedStorage", "localDrives", "interfaces"}) EXPECT_TRUE(json[key].is_array()) << key;

    bool rootListed = false;
    for (const auto& drive : json["localDrives"])
        if (drive["mountPath"] == "/") rootListed = drive["totalStorageBytes"].get<std::int64_t>() > 0;
    EXPECT_TRUE(rootListed);
    for (const auto& interface : json["interfaces"]) {
        EXPECT_FALSE(interface["info"]["isVirtual"].get<bool>());
        if (interface["info"].contains("mtu")) {
            EXPECT_GT(interface["info"]["mtu"].get<int>(), 0);
        }
    }
    const auto& route = json["defaultRouteInterface"];
    EXPECT_TRUE(route.is_null() || !route.get<std::string>().empty());

    EXPECT_EQ(json["path"]["path"], folder.toStdString());
    EXPECT_FALSE(json["path"]["isNetworkVolume"].get<bool>());
    EXPECT_TRUE(json["path"]["share"].is_null());
    EXPECT_TRUE(json["path"]["interface"].is_null());

    EXPECT_FALSE(ShareManager::runCommand(VELLUMTIDE_PROBE, {"--bogus"}, 20.0, {}).first);
}
