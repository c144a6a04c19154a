/*
 * Checks how interface byte counters are read from a sysfs-like folder tree. The text parser and
 * the name check are tested alone; the other tests go through readInterfaceCounters, mostly on a
 * temporary tree whose files change between calls to one source. They separate two outcomes: an
 * absent interface yields the missing-interface value, while a present one with unparsable text
 * yields no value.
 */
#include "interface_monitor/SysfsCounterSource.h"

#include "CounterFixture.h"

#include <gtest/gtest.h>

using namespace Corvidlink;

TEST(SysfsCounterSource, ParseCounterTextTable) {
    // One trailing newline is accepted; a sign, leading space, stray letter or lack of digits
    // gives no value rather than a partial number. Leading zeros are harmless, so overflow has to
    // be judged by value, not by text length.
    const struct { const char* text; std::optional<std::uint64_t> value; } cases[] = {
        {"12345\n", 12345},
        {"0\n", 0},
        {"18446744073709551615\n", 18446744073709551615ull},
        {"00000000000000000042\n", 42},
        {"18446744073709551616\n", std::nullopt},  // does not fit
        {"", std::nullopt},
        {"\n", std::nullopt},
        {"-1\n", std::nullopt},
        {"12a\n", std::nullopt},
        {" 12\n", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(parseCounterText(c.text), c.value) << '"' << c.text << '"';
}

TEST(SysfsCounterSource, InterfaceNamesThatCannotReachOtherPaths) {
    // The last name has 15 characters, the longest Linux allows; the list of bad names holds one
    // with 16.
    for (const char* good : {"eth0", "enp0s31f6", "veth-vt1", "wlan0", "br.100", "abcdefghijklmno"})
        EXPECT_TRUE(isValidInterfaceName(QString(good))) << good;
    // A slash or a dot-only name would lead out of the interface's own folder once joined to the
    // root path.
    for (const char* bad : {"", ".", "..", "../etc", "a/b", "eth0:1", "has space", "abcdefghijklmnop", "tab\t"})
        EXPECT_FALSE(isValidInterfaceName(QString(bad))) << bad;
}

TEST(SysfsCounterSource, ReadsCountersAndFollowsTheirChanges) {
    CounterTree tree;
    tree.set("eth0", 1000, 2000);
    tree.set("eth1", 7, 8);
    SysfsCounterSource source(tree.root());
    EXPECT_EQ(source.counterWidth(), CounterWidth::bits64);
    EXPECT_EQ(source.readInterfaceCounters("eth0"), (InterfaceCounters{1000, 2000}));
    // 1 << 40 does not fit in 32 bits, so a truncated reading would show here.
    tree.set("eth0", 1ull << 40, 3000);
    EXPECT_EQ(source.readInterfaceCounters("eth0"), (InterfaceCounters{1ull << 40, 3000}));
    EXPECT_EQ(source.readInterfaceCounters("eth1"), (InterfaceCounters{7, 8}));
    // Returning to eth0 after reading eth1 must not give eth1's numbers.
    EXPECT_EQ(source.readInterfaceCounters("eth0"), (InterfaceCounters{1ull << 40, 3000}));
}

TEST(SysfsCounterSource, MissingOrVanishedInterfaceReadsAsZero) {
    CounterTree tree;
    SysfsCounterSource source(tree.root());
    EXPECT_EQ(source.readInterfaceCounters("eth9"), InterfaceCounters::ofMissingInterface());
    // A name that fails the validity check gets the same answer as an absent interface, not an
    // empty optional.
    EXPECT_EQ(source.readInterfaceCounters("../../etc"), InterfaceCounters::ofMissingInterface());

    tree.set("usb0", 500, 600);
    EXPECT_EQ(source.readInterfaceCounters("usb0"), (InterfaceCounters{500, 600}));
    tree.remove("usb0");
    EXPECT_EQ(source.readInterfaceCounters("usb0"), InterfaceCounters::ofMissingInterface());
    EXPECT_EQ(source.readInterfaceCounters("usb0"), InterfaceCounters::ofMissingInterface());
    tree.set("usb0", 40, 50);  // plugged in again: new files
    EXPECT_EQ(source.readInterfaceCounters("usb0"), (InterfaceCounters{40, 50}));
}

// The open files go with a renamed folder: the name is what is read.
TEST(SysfsCounterSource, ARenamedInterfaceLeavesItsNameBehind) {
    CounterTree tree;
    tree.set("eth0", 1000, 2000);
    SysfsCounterSource source(tree.root());
    EXPECT_EQ(source.readInterfaceCounters("eth0"), (InterfaceCounters{1000, 2000}));
    ASSERT_TRUE(QDir(tree.root()).rename("eth0", "eth1"));
    EXPECT_EQ(source.readInterfaceCounters("eth0"), InterfaceCounters::ofMissingInterface());
    tree.set("eth0", 30, 40);  // another device takes the name
    EXPECT_EQ(source.readInterfaceCounters("eth0"), (InterfaceCounters{30, 40}));
    // This changes the folder that was eth0 at the first reading; a source still tied to its files
    // would report 1500 for eth0 instead of 30.
    tree.set("eth1", 1500, 2500);
    EXPECT_EQ(source.readInterfaceCounters("eth0"), (InterfaceCounters{30, 40}));
    EXPECT_EQ(source.readInterfaceCounters("eth1"), (InterfaceCounters{1500, 2500}));
}

TEST(SysfsCounterSource, UnreadableCountersSkipTheReading) {
    CounterTree tree;
    tree.set("eth0", 1, 2);
    // Only the received counter is spoiled. The sent one still reads 2, yet the whole reading is
    // dropped, because a zero in its place would pass for a real counter value.
    QFile rx(tree.root() + "/eth0/statistics/rx_bytes");
    ASSERT_TRUE(rx.open(QIODevice::WriteOnly | QIODevice::Truncate));
    rx.write("garbage\n");
    rx.close();
    SysfsCounterSource source(tree.root());
    EXPECT_EQ(source.readInterfaceCounters("eth0"), std::nullopt);
}

TEST(SysfsCounterSource, ReadsTheLoopbackCountersOfThisMachine) {
    SysfsCounterSource source;
    if (!QFile::exists("/sys/class/net/lo/statistics/rx_bytes")) GTEST_SKIP() << "no sysfs";
    const auto counters = source.readInterfaceCounters("lo");
    // Live loopback counters vary, so only their presence is checked.
    ASSERT_TRUE(counters.has_value());
    EXPECT_EQ(source.readInterfaceCounters("no-such-if0"), InterfaceCounters::ofMissingInterface());
}
