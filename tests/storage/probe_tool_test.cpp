#include "storage/ShareManager.h"

#include "support/TestEnvironment.h"

#include <nlohmann/json.hpp>

#include <QProcess>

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

// The traffic monitor mode samples an interface that is there, and refuses a name that
// is not: read as a silent interface, a mistyped name would pass for a link at rest.
TEST(ProbeTool, MonitorsOnlyAnInterfaceThatIsThere) {
    QProcess present;
    present.start(VELLUMTIDE_PROBE, {"--monitor", "lo", "--seconds", "1", "--interval", "0.5"});
    ASSERT_TRUE(present.waitForFinished(20000));
    EXPECT_EQ(present.exitCode(), 0) << present.readAllStandardError().toStdString();
    const QList<QByteArray> lines = present.readAllStandardOutput().trimmed().split('\n');
    ASSERT_FALSE(lines.isEmpty());
    EXPECT_TRUE(nlohmann::json::parse(lines.front().toStdString()).contains("bytesIn"));

    QProcess missing;
    missing.start(VELLUMTIDE_PROBE, {"--monitor", "vt-nosuch0", "--seconds", "1"});
    ASSERT_TRUE(missing.waitForFinished(20000));
    EXPECT_EQ(missing.exitCode(), 2);
    EXPECT_TRUE(missing.readAllStandardOutput().isEmpty());
    const QByteArray error = missing.readAllStandardError();
    EXPECT_EQ(error.count('\n'), 1) << error.toStdString();
    EXPECT_TRUE(error.contains("vt-nosuch0")) << error.toStdString();
}
