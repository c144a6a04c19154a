/*
 * Tests how repeated service sightings are merged into one entry per instance, how a resolver's
 * answer becomes a host and port or a failure, and how a clock offset is formatted. The merging
 * and formatting tests are plain calls on values. The resolution test starts a lookup through
 * PeerDiscovery, hands an answer to its child resolver, and compares the resulting signals and log
 * text with a table. All its cases share one log, so the lines looked for carry the case's own
 * name.
 */
#include "core/LogManager.h"
#include "multiclient/Authentication.h"
#include "multiclient/PeerDiscovery.h"
#include "platform/AvahiDnsSd.h"

#include <QFile>
#include <QLocale>
#include <QTest>

#include <avahi-common/address.h>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <clocale>
#include <cstring>

namespace {

QString readLog() {
    QFile file(LogManager::shared().logFilePath());
    file.open(QIODevice::ReadOnly);
    return QString::fromUtf8(file.readAll());
}

// inet_pton writes the address in network byte order, which is how Avahi stores it, so no byte
// swapping is needed.
AvahiAddress ipv4(const char* text) {
    AvahiAddress address{};
    address.proto = AVAHI_PROTO_INET;
    inet_pton(AF_INET, text, &address.data.ipv4.address);
    return address;
}

AvahiAddress ipv6(const char* text) {
    AvahiAddress address{};
    address.proto = AVAHI_PROTO_INET6;
    inet_pton(AF_INET6, text, address.data.ipv6.address);
    return address;
}

}  // namespace

// Name, type and domain identify an instance; interface and protocol do not. Of the five
// sightings, the first, second and fourth merge, which leaves three entries in the order they were
// first seen.
TEST(Discovery, OneEntryPerServiceInstance) {
    const QList<DnsSdService> sightings{
        {"render-01", "_vellumtide._tcp", "local", 2, 0},
        {"render-01", "_vellumtide._tcp", "local", 2, 1},  // the same over IPv6
        {"render-02", "_vellumtide._tcp", "local", 2, 0},
        {"render-01", "_vellumtide._tcp", "local", 3, 0},  // the same on another interface
        {"render-01", "_vellumtide._tcp", "example.org", 2, 0},
    };
    const auto unique = uniqueServices(sightings);
    ASSERT_EQ(unique.size(), 3);
    EXPECT_EQ(unique[0].name, "render-01");
    // The entry keeps the interface of its first sighting, 2, and not the 3 of the later one.
    EXPECT_EQ(unique[0].interfaceIndex, 2);
    EXPECT_EQ(unique[1].name, "render-02");
    EXPECT_EQ(unique[2].domain, "example.org");
    EXPECT_TRUE(uniqueServices({}).isEmpty());
}

// An IPv4 sighting takes the place of an IPv6 one already kept, but a later IPv4 sighting does not
// replace an earlier IPv4 one.
TEST(Discovery, AnInstanceSeenOverIPv4IsResolvedOverIPv4WhateverCameFirst) {
    const int v4 = AVAHI_PROTO_INET;
    const int v6 = AVAHI_PROTO_INET6;
    // Each render-01 sighting has its own interface index, so the index in the result tells which
    // sighting was kept. In "two IPv6 before IPv4" the indexes arrive as 2, 4, 3 and 3 must win.
    const DnsSdService overV6{"render-01", "_vellumtide._tcp", "local", 2, v6};
    const DnsSdService overV4{"render-01", "_vellumtide._tcp", "local", 3, v4};
    const DnsSdService otherV6{"render-01", "_vellumtide._tcp", "local", 4, v6};
    const DnsSdService laterV4{"render-01", "_vellumtide._tcp", "local", 5, v4};
    const DnsSdService neighbour{"render-02", "_vellumtide._tcp", "local", 2, v6};
    const struct {
        const char* what;
        QList<DnsSdService> sightings;
        int interfaceIndex;
        int protocol;
    } cases[] = {
        {"IPv6 first", {overV6, overV4}, 3, v4},
        {"IPv4 first", {overV4, overV6}, 3, v4},
        {"two IPv6 before IPv4", {overV6, otherV6, overV4}, 3, v4},
        {"the first IPv4 of two", {overV6, overV4, laterV4}, 3, v4},
        {"only IPv6", {overV6, otherV6}, 2, v6},
    };
    for (const auto& c : cases) {
        // The neighbour has the same interface and protocol as overV6, so only its name keeps the
        // two apart.
        QList<DnsSdService> sightings{neighbour};
        sightings += c.sightings;
        const auto unique = uniqueServices(sightings);
        ASSERT_EQ(unique.size(), 2) << c.what;
        EXPECT_EQ(unique[0].name, "render-02") << c.what;  // the order of first sighting stays
        EXPECT_EQ(unique[1].name, "render-01") << c.what;
        EXPECT_EQ(unique[1].interfaceIndex, c.interfaceIndex) << c.what;
        EXPECT_EQ(unique[1].protocol, c.protocol) << c.what;
    }
}

TEST(Discovery, ResolutionOutcomesAndTheirLines) {
    // No daemon is reached: each resolution is answered by hand, one lookup's answer.
    qputenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/vellumtide-test-bus");
    using Failure = DnsSdResolver::Failure;
    const AvahiAddress v4 = ipv4("198.18.0.7");
    const AvahiAddress v6 = ipv6("2001:db8::7");
    // An address of neither family must be refused even though its port, 4000, is valid.
    AvahiAddress other{};
    other.proto = AVAHI_PROTO_UNSPEC;
    const struct {
        const char* name;
        std::vector<std::pair<const AvahiAddress*, quint16>> answers;  // in arrival order
        // This field also selects the checks below: an empty host means that failure is expected,
        // otherwise failure is not compared.
        QString host;                                                   // empty: failed
        std::optional<Failure> failure;
        const char* line;  // the resolver's own line, or nullptr for none
    } cases[] = {
        {"four", {{&v4, 4001}}, "198.18.0.7", {}, "BonjourResolver: Resolved four → 198.18.0.7:4001"},
        {"six", {{&v6, 4000}}, "2001:db8::7", {}, "BonjourResolver: Resolved six → [2001:db8::7]:4000 (IPv6)"},
        {"port0", {{&v4, 0}}, "", Failure::portOutOfRange, nullptr},
        {"odd", {{&other, 4000}}, "", Failure::noUsableAddress, "BonjourResolver: No usable address found for odd"},
    };
    for (const auto& c : cases) {
        // A new object for each case means findChild below can only return the resolver of this
        // case's lookup.
        PeerDiscovery discovery;
        std::optional<std::pair<QString, quint16>> resolved;
        bool failed = false;
        QObject::connect(&discovery, &PeerDiscovery::resolved,
                         [&](const QString&, const QString& host, quint16 port) { resolved = {host, port}; });
        QObject::connect(&discovery, &PeerDiscovery::resolveFailed, [&](const QString&) { failed = true; });
        DiscoveredPeer peer;
        peer.service = {c.name, "_vellumtide._tcp", "local", 1, 0};
        peer.hostname = c.name;
        discovery.resolve(peer);
        // The resolver exists only once resolve() has been called, and it has to be found before
        // any answer is handed over so that its failure signal can be observed.
        auto* resolver = discovery.findChild<DnsSdResolver*>();
        ASSERT_TRUE(resolver);
        std::optional<Failure> failure;
        // The resolveFailed handler above records only that the lookup failed; the reason is taken
        // from the resolver itself.
        QObject::connect(resolver, &DnsSdResolver::failed, [&](Failure f, const QString&) { failure = f; });
        for (const auto& [address, port] : c.answers) resolver->handleResolved(1, address, port);
        // Runs the event loop for a moment so that queued work is delivered before the results are
        // read.
        QTest::qWait(20);
        const QString log = readLog();
        if (c.host.isEmpty()) {
            EXPECT_TRUE(failed) << c.name;
            EXPECT_EQ(failure, c.failure) << c.name;
            EXPECT_FALSE(log.contains(QStringLiteral("Failed to resolve ") + c.name)) << c.name;
        } else {
            ASSERT_TRUE(resolved) << c.name;
            EXPECT_EQ(resolved->first, c.host);
        }
        if (c.line) EXPECT_TRUE(log.contains(QString::fromUtf8(c.line))) << c.line;
        else EXPECT_FALSE(log.contains(QStringLiteral("BonjourResolver: ") + QStringLiteral("No usable address found for ") + c.name));
    }
}

TEST(Discovery, ClockOffsetLineIgnoresTheUsersLocale) {
    // A locale that writes decimal commas, as Qt applies it at start-up.
    const QLocale before;
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    const char* previous = std::setlocale(LC_NUMERIC, nullptr);
    // A copy is needed because the next setlocale call may overwrite the string that the pointer
    // refers to.
    const std::string saved = previous ? previous : "C";
    // A null result leaves the C locale unchanged, and the checks then cover Qt's default locale
    // alone.
    const bool german = std::setlocale(LC_NUMERIC, "de_DE.UTF-8") != nullptr;
    // Seconds become milliseconds with three decimals, a point and an explicit sign: 0.0123456 s
    // is 12.3456 ms, rounded to +12.346.
    EXPECT_EQ(offsetMilliseconds(-1.5), "-1500.000");
    EXPECT_EQ(offsetMilliseconds(0.0123456), "+12.346");
    // Both locales are process-wide, so they are put back for the tests that follow. The checks
    // above are EXPECT, not ASSERT, so a failure still reaches this point.
    std::setlocale(LC_NUMERIC, saved.c_str());
    QLocale::setDefault(before);
    if (!german) GTEST_LOG_(INFO) << "de_DE.UTF-8 is not installed; only Qt's default locale was changed";
}
