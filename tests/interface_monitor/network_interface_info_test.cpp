/*
 * Checks the value type that describes one network interface: the texts and the throughput limit
 * derived from its fields, and its JSON form in both directions. Tests of derived values take a
 * fresh filled-in sample from wired() and change fields on it. Decoding is tried both through the
 * nlohmann conversion and through fromJson with a JsonReader, and the two must reject the same
 * inputs.
 */
#include "interface_monitor/NetworkInterfaceInfo.h"

#include <gtest/gtest.h>

using Corvidlink::NetworkInterfaceInfo;
using nlohmann::json;

namespace {

// Fills every optional field, which the count of eight JSON keys further down relies on. The
// initialiser is positional, so it has to follow the order in which the struct declares its
// fields.
NetworkInterfaceInfo wired() {
    return NetworkInterfaceInfo{"eth0", "Ethernet", false, "1 Gbps", "1000baseT <full-duplex>", false, 1000, 1500};
}

}  // namespace

TEST(NetworkInterfaceInfo, DisplaySpeedTable) {
    struct Case { bool isVirtual; bool isWifi; std::optional<QString> speed; const char* display; std::optional<QString> link; };
    // The rows fix the precedence of displaySpeed: virtual wins over Wi-Fi, and Wi-Fi over the
    // speed text, as the first row has all three. linkDescription pays no heed to the virtual
    // flag, so that same row still gives "Wi-Fi", and with neither Wi-Fi nor a speed it is empty
    // rather than a placeholder.
    const Case cases[] = {
        {true, true, QString("1 Gbps"), "Virtual Interface", QString("Wi-Fi")},
        {false, true, QString("1 Gbps"), "Wi-Fi", QString("Wi-Fi")},
        {false, false, std::nullopt, "Unknown Speed", std::nullopt},
        {false, false, QString("Not Connected"), "Not Connected", QString("Not Connected")},
        {true, false, std::nullopt, "Virtual Interface", std::nullopt},
    };
    for (const auto& c : cases) {
        NetworkInterfaceInfo info = wired();
        info.isVirtual = c.isVirtual;
        info.isWifi = c.isWifi;
        info.speed = c.speed;
        EXPECT_EQ(info.displaySpeed(), QString(c.display));
        EXPECT_EQ(info.linkDescription(), c.link);
    }
}

TEST(NetworkInterfaceInfo, MaxThroughputIsAnEighthOfTheLinkSpeed) {
    NetworkInterfaceInfo info = wired();
    EXPECT_EQ(info.maxThroughputMBps(), 125.0);
    // 2500 / 8 = 312.5, a value that would lose its half if the division were done in integers.
    info.speedMbps = 2500;
    EXPECT_EQ(info.maxThroughputMBps(), 312.5);
    info.speedMbps.reset();
    EXPECT_FALSE(info.maxThroughputMBps().has_value());
}

TEST(NetworkInterfaceInfo, JsonRoundTripWritesOptionalKeysOnlyWhenPresent) {
    const NetworkInterfaceInfo full = wired();
    const json fullJson = full;
    EXPECT_EQ(fullJson.size(), 8u);
    EXPECT_EQ(fullJson.at("speedMbps"), 1000);
    EXPECT_EQ(fullJson.get<NetworkInterfaceInfo>(), full);

    const NetworkInterfaceInfo bare{"veth1", "Unknown", true, std::nullopt, std::nullopt, false, std::nullopt, std::nullopt};
    const json bareJson = bare;
    // An absent optional leaves no key at all, not a null; the comparison does not depend on key
    // order.
    EXPECT_EQ(bareJson, json::parse(R"({"interfaceID":"veth1","name":"Unknown","isVirtual":true,"isWifi":false})"));
    EXPECT_EQ(bareJson.get<NetworkInterfaceInfo>(), bare);
    EXPECT_NE(bare, full);
}

TEST(NetworkInterfaceInfo, DecodingIgnoresUnknownKeysAndTreatsNullAsAbsent) {
    const auto info = json::parse(R"({"interfaceID":"eth1","name":"Ethernet","isVirtual":false,"isWifi":false,
                                      "speed":null,"mtu":9000,"extra":[1,2]})").get<NetworkInterfaceInfo>();
    EXPECT_EQ(info.interfaceID, "eth1");
    EXPECT_FALSE(info.speed.has_value());
    EXPECT_EQ(info.mtu, 9000);
}

TEST(NetworkInterfaceInfo, DecodingRejectsMissingAndMistypedFields) {
    // The value 18446744073709551615 is the largest unsigned 64-bit number; a plain conversion to
    // a signed integer would turn it into -1 instead of failing.
    const char* bad[] = {
        R"({"interfaceID":"eth0","name":"Ethernet","isVirtual":false})",                          // no isWifi
        R"({"name":"Ethernet","isVirtual":false,"isWifi":false})",                                // no interfaceID
        R"({"interfaceID":"eth0","name":"Ethernet","isVirtual":0,"isWifi":false})",               // number for Boolean
        R"({"interfaceID":"eth0","name":"Ethernet","isVirtual":false,"isWifi":false,"mtu":5.5})",
        R"({"interfaceID":"eth0","name":"Ethernet","isVirtual":false,"isWifi":false,"mtu":"5"})",
        R"({"interfaceID":"eth0","name":"Ethernet","isVirtual":false,"isWifi":false,"speedMbps":18446744073709551615})",
        R"({"interfaceID":"eth0","name":7,"isVirtual":false,"isWifi":false})",
        R"({"interfaceID":"eth0","name":"Ethernet","isVirtual":false,"isWifi":false,"speed":1})",
        R"(["eth0"])",
    };
    for (const char* text : bad) {
        EXPECT_THROW(json::parse(text).get<NetworkInterfaceInfo>(), json::exception) << text;
        EXPECT_THROW(NetworkInterfaceInfo::fromJson(JsonReader(json::parse(text))), JsonDecodeError) << text;
    }
}

TEST(NetworkInterfaceInfo, DecodeErrorsNameTheField) {
    const json share = json::parse(R"({"cachedInterfaceInfo":{"interfaceID":"eth0","name":"Ethernet",
                                       "isVirtual":false,"isWifi":false,"mtu":1500.5}})");
    // The reader starts one level down, so the error path must join the outer key and the failing
    // field with a dot.
    try {
        NetworkInterfaceInfo::fromJson(JsonReader(share).field("cachedInterfaceInfo"));
        FAIL() << "a fractional MTU was accepted";
    } catch (const JsonDecodeError& error) {
        EXPECT_EQ(error.path(), "cachedInterfaceInfo.mtu");
    }
}
