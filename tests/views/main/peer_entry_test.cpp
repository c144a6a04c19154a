/*
 * Checks how typed peer addresses are accepted and which discovered peers are offered. Port and
 * host are each parsed from text to an optional value, and an entry exists only when both succeed.
 * The other half works on lists and counts: connected names are filtered out of the discovered
 * ones, and the section to show follows from the counts.
 */
#include "views/main/PeerEntryRules.h"

#include <gtest/gtest.h>

using namespace PeerEntryRules;

TEST(PeerEntryRules, PortTable) {
    struct Case {
        const char* text;
        std::optional<quint16> want;
    };
    // Leading zeros are allowed, so "0080" is 80, but the value must lie between 1 and 65535.
    // Signs and surrounding spaces are refused, not trimmed, and an overlong number must be
    // refused rather than wrap round to a valid port.
    const std::vector<Case> cases = {
        {"80", 80},        {"0080", 80},          {"65535", 65535},    {"1", 1},
        {"65536", {}},     {"99999999999", {}},   {"0", {}},           {"00", {}},
        {"-0", {}},        {"+80", {}},           {"-1", {}},          {" 80", {}},
        {"80 ", {}},       {"abc", {}},           {"8o", {}},          {"", {}},
        {"٨٠", {}},  // Arabic-Indic digits are not plain digits
    };
    for (const Case& c : cases) EXPECT_EQ(parsePort(QString::fromUtf8(c.text)), c.want) << c.text;
}

TEST(PeerEntryRules, HostTable) {
    struct Case {
        const char* text;
        const char* want;  // nullptr: refused
    };
    const std::vector<Case> cases = {
        {"192.168.1.20", "192.168.1.20"},
        {"  10.0.0.5 ", "10.0.0.5"},
        {"studio-mac.local", "studio-mac.local"},
        {"studio-mac.local.", "studio-mac.local."},
        {"node7", "node7"},
        {"fe80::1", "fe80::1"},
        {"[2001:db8::2]", "2001:db8::2"},
        {"fe80::1%eth0", "fe80::1%eth0"},
        {"::1", "::1"},
        {"256.1.1.1", nullptr},
        {"1.2.3", nullptr},
        {"127.1", nullptr},
        {"1.2.3.4.5", nullptr},
        {"-studio", nullptr},
        {"studio-", nullptr},
        {"stu dio", nullptr},
        {"studio_mac", nullptr},
        {"a..b", nullptr},
        {"host;rm -rf", nullptr},
        {"fe80::1::2", nullptr},
        {"", nullptr},
        {"   ", nullptr},
        {"http://host", nullptr},
    };
    for (const Case& c : cases) {
        const auto got = parseHost(QString::fromUtf8(c.text));
        if (c.want) {
            // Reading an empty optional is undefined, so the test stops here before the next line
            // does so.
            ASSERT_TRUE(got.has_value()) << c.text;
            EXPECT_EQ(*got, QString::fromUtf8(c.want)) << c.text;
        } else {
            EXPECT_FALSE(got.has_value()) << c.text << " -> " << got.value_or(QString()).toStdString();
        }
    }
    // A DNS label may have at most 63 characters, so one more is refused.
    EXPECT_TRUE(parseHost(QString(63, QLatin1Char('a'))).has_value());
    EXPECT_FALSE(parseHost(QString(64, QLatin1Char('a'))).has_value());
}

TEST(PeerEntryRules, EntryNeedsBothParts) {
    EXPECT_EQ(parseEntry(QStringLiteral(" 10.0.0.9"), QStringLiteral("7000")), (Entry{QStringLiteral("10.0.0.9"), 7000}));
    EXPECT_EQ(parseEntry(QString(), QStringLiteral("7000")), std::nullopt);
    EXPECT_EQ(parseEntry(QStringLiteral("10.0.0.9"), QString()), std::nullopt);
    EXPECT_EQ(parseEntry(QStringLiteral("10.0.0.9"), QStringLiteral("0")), std::nullopt);
}

TEST(PeerEntryRules, AvailablePeersHideConnectedHostNames) {
    const QStringList discovered = {QStringLiteral("alpha"), QStringLiteral("beta"), QStringLiteral("Alpha"),
                                    QStringLiteral("gamma"), QStringLiteral("beta")};
    // The result holds indexes into the discovered list, in its order, with duplicates kept.
    EXPECT_EQ(availablePeers(discovered, {}), (std::vector<std::size_t>{0, 1, 2, 3, 4}));
    // Exact text equality: "Alpha" stays when "alpha" is connected; both "beta" entries go.
    EXPECT_EQ(availablePeers(discovered, {QStringLiteral("alpha"), QStringLiteral("beta")}), (std::vector<std::size_t>{2, 3}));
    // A client listed under its resolved address does not hide its service name.
    EXPECT_EQ(availablePeers({QStringLiteral("alpha")}, {QStringLiteral("10.0.0.2")}), (std::vector<std::size_t>{0}));
    EXPECT_TRUE(availablePeers({}, {QStringLiteral("alpha")}).empty());
}

TEST(PeerEntryRules, DiscoveredSection) {
    // Without browsing nothing is shown, whatever the counts say.
    EXPECT_EQ(discoveredSection(false, 3, 3), DiscoveredSection::nothing);
    EXPECT_EQ(discoveredSection(false, 0, 0), DiscoveredSection::nothing);
    // The scanning line needs zero discovered peers; two found with none left to offer is a
    // different case and shows nothing.
    EXPECT_EQ(discoveredSection(true, 0, 0), DiscoveredSection::scanning);
    EXPECT_EQ(discoveredSection(true, 2, 1), DiscoveredSection::peers);
    EXPECT_EQ(discoveredSection(true, 2, 0), DiscoveredSection::nothing);  // all already connected
}
