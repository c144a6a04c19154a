// Real traffic on a veth pair whose far end lives in a network namespace this
// test creates; nothing is sent anywhere else. Needs root and iproute2.
#include "interface_monitor/NetworkInterfaceMonitor.h"
#include "interface_monitor/SysfsCounterSource.h"

#include <QFile>
#include <QProcess>
#include <QTest>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <linux/if_packet.h>
#include <net/ethernet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

using namespace Corvidlink;

namespace {

bool run(const QStringList& arguments) {
    QProcess process;
    process.setProgram(QStringLiteral("ip"));
    process.setArguments(arguments);
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start();
    return process.waitForFinished(10000) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

QString capture(const QStringList& arguments) {
    QProcess process;
    process.start(QStringLiteral("ip"), arguments);
    process.waitForFinished(10000);
    return QString::fromUtf8(process.readAllStandardOutput());
}

// A veth pair: the host end in this namespace, the peer end in a namespace of
// its own, each with an address in a /30 of 198.19.0.0/16 that nothing here uses.
// With `Via::bridge` the host end is the one port of a bridge that holds the
// host's address, as on a machine that shares its network with virtual ones.
// Everything is deleted when the link goes out of scope, whatever happened.
class VethLink {
public:
    enum class Via { veth, bridge };
    explicit VethLink(Via via = Via::veth) {
        const QString tag = QString::number(::getpid());
        m_namespace = "vtmon" + tag;
        m_hostEnd = "vtm" + tag + "h";
        m_peerEnd = "vtm" + tag + "n";
        if (via == Via::bridge) m_bridge = "bridgevt" + tag;
        const QString used = capture({"-4", "-o", "addr", "show"}) + capture({"-4", "route", "show", "table", "all"});
        // The two kinds of link run side by side: each looks in its own range first.
        const int first = (via == Via::veth ? 100 : 175) + ::getpid() % 75;
        for (int octet = first; octet < 250; ++octet) {
            if (!used.contains(QStringLiteral("198.19.%1.").arg(octet))) {
                m_hostAddress = QStringLiteral("198.19.%1.1").arg(octet);
                m_peerAddress = QStringLiteral("198.19.%1.2").arg(octet);
                break;
            }
        }
        if (m_hostAddress.isEmpty()) return;
        m_created = run({"netns", "add", m_namespace});
        if (!m_created) return;
        const QString& addressed = m_bridge.isEmpty() ? m_hostEnd : m_bridge;
        m_ready = run({"link", "add", m_hostEnd, "type", "veth", "peer", "name", m_peerEnd, "netns", m_namespace}) &&
                  (m_bridge.isEmpty() || (run({"link", "add", m_bridge, "type", "bridge"}) &&
                                          run({"link", "set", m_hostEnd, "master", m_bridge}) &&
                                          run({"link", "set", m_bridge, "up"}))) &&
                  run({"addr", "add", m_hostAddress + "/30", "dev", addressed}) &&
                  run({"link", "set", m_hostEnd, "up"}) &&
                  run({"-n", m_namespace, "addr", "add", m_peerAddress + "/30", "dev", m_peerEnd}) &&
                  run({"-n", m_namespace, "link", "set", m_peerEnd, "up"}) &&
                  run({"-n", m_namespace, "link", "set", "lo", "up"});
    }
    ~VethLink() {
        if (!m_created) return;
        run({"netns", "del", m_namespace});  // takes the peer end, and with it the pair
        run({"link", "del", m_hostEnd});     // in case the pair outlived it
        if (!m_bridge.isEmpty()) run({"link", "del", m_bridge});
    }
    bool ready() const { return m_ready; }
    const QString& namespaceName() const { return m_namespace; }
    // The interface the host's traffic to the peer leaves by.
    const QString& hostInterface() const { return m_bridge.isEmpty() ? m_hostEnd : m_bridge; }
    const QString& peerAddress() const { return m_peerAddress; }

private:
    QString m_namespace, m_hostEnd, m_peerEnd, m_bridge, m_hostAddress, m_peerAddress;
    bool m_created = false;
    bool m_ready = false;
};

// Reads and discards everything one connection sends, inside the namespace.
const char* sinkProgram = R"(
import socket, sys
server = socket.socket()
server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
server.bind((sys.argv[1], 5201))
server.listen(1)
server.settimeout(20)
print("listening", flush=True)
connection, _ = server.accept()
connection.settimeout(20)
total = 0
while True:
    data = connection.recv(1 << 16)
    if not data:
        break
    total += len(data)
print(total, flush=True)
)";

int connectWithRetry(const QString& address) {
    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    peer.sin_port = htons(5201);
    ::inet_pton(AF_INET, address.toLatin1().constData(), &peer.sin_addr);
    for (int attempt = 0; attempt < 100; ++attempt) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&peer), sizeof peer) == 0) return fd;
        ::close(fd);
        QTest::qWait(50);
    }
    return -1;
}

// Sends `count` broadcast frames of `size` bytes straight out of `interface`, of a
// type for local experiments that nothing answers.
bool sendFrames(const QString& interface, int count, std::size_t size) {
    const int fd = ::socket(AF_PACKET, SOCK_RAW | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_ll address{};
    address.sll_family = AF_PACKET;
    address.sll_ifindex = static_cast<int>(::if_nametoindex(interface.toUtf8().constData()));
    address.sll_halen = ETH_ALEN;
    std::fill_n(address.sll_addr, ETH_ALEN, 0xff);
    std::vector<unsigned char> frame(size, 0);
    std::fill_n(frame.begin(), ETH_ALEN, 0xff);
    frame[6] = 0x02;  // a locally administered source
    frame[12] = 0x88;
    frame[13] = 0xb5;
    bool sent = address.sll_ifindex != 0;
    for (int i = 0; sent && i < count; ++i)
        sent = ::sendto(fd, frame.data(), frame.size(), 0, reinterpret_cast<sockaddr*>(&address), sizeof address) ==
               static_cast<ssize_t>(frame.size());
    ::close(fd);
    return sent;
}

std::uint64_t sentBytes(const QString& interface) {
    QFile file("/sys/class/net/" + interface + "/statistics/tx_bytes");
    return file.open(QIODevice::ReadOnly) ? file.readAll().trimmed().toULongLong() : 0;
}

}  // namespace

// An interface is read by its name: after a rename or a move to another namespace
// the name reads as missing, and a new device that takes it is the one read.
TEST(NamespaceCounters, TheNameIsFollowedNotTheDevice) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to create a network namespace";
    const QString tag = QString::number(::getpid());
    const QString space = "vtren" + tag, name = "vtr" + tag + "a", renamed = "vtr" + tag + "b";
    struct Cleanup {
        QString space, name, renamed;
        ~Cleanup() {
            run({"netns", "del", space});  // takes the peer ends, and with them the pairs
            run({"link", "del", name});
            run({"link", "del", renamed});
        }
    } cleanup{space, name, renamed};
    const auto addLink = [&](const QString& peer) {
        return run({"link", "add", name, "type", "veth", "peer", "name", peer, "netns", space}) &&
               run({"-n", space, "link", "set", peer, "up"}) && run({"link", "set", name, "up"});
    };
    if (!run({"netns", "add", space}) || !addLink("vtrpeer1")) GTEST_SKIP() << "ip could not create the links";

    constexpr std::uint64_t first = 100 * 1000;
    ASSERT_TRUE(sendFrames(name, 100, 1000));
    SysfsCounterSource source;
    const auto before = source.readInterfaceCounters(name);
    ASSERT_TRUE(before.has_value());
    ASSERT_GE(before->bytesOut, first);

    ASSERT_TRUE(run({"link", "set", name, "down"}) && run({"link", "set", name, "name", renamed}) &&
                run({"link", "set", renamed, "up"}));
    EXPECT_EQ(source.readInterfaceCounters(name), InterfaceCounters::ofMissingInterface());
    EXPECT_GE(source.readInterfaceCounters(renamed).value_or(InterfaceCounters{}).bytesOut, first);

    ASSERT_TRUE(addLink("vtrpeer2"));
    ASSERT_TRUE(sendFrames(name, 3, 1000));
    const std::uint64_t low = sentBytes(name);
    const auto reading = source.readInterfaceCounters(name);
    const std::uint64_t high = sentBytes(name);
    ASSERT_TRUE(reading.has_value());
    EXPECT_GE(reading->bytesOut, std::max<std::uint64_t>(low, 3000));
    EXPECT_LE(reading->bytesOut, high);
    EXPECT_LT(reading->bytesOut, first);

    ASSERT_TRUE(run({"link", "set", name, "netns", space}));
    EXPECT_EQ(source.readInterfaceCounters(name), InterfaceCounters::ofMissingInterface());
}

class NamespaceTraffic : public testing::TestWithParam<VethLink::Via> {};

// Also through a bridge named "bridge...": Linux counts what a bridge sends once,
// so nothing of it may be halved.
INSTANTIATE_TEST_SUITE_P(Links, NamespaceTraffic, testing::Values(VethLink::Via::veth, VethLink::Via::bridge),
                         [](const auto& info) { return info.param == VethLink::Via::veth ? "Veth" : "Bridge"; });

TEST_P(NamespaceTraffic, MonitorRatesAddUpToTheBytesSent) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to create a network namespace";
    VethLink link(GetParam());
    if (!link.ready()) GTEST_SKIP() << "ip could not create the namespace and links";

    QProcess sink;
    sink.start(QStringLiteral("ip"), {"netns", "exec", link.namespaceName(), "python3", "-c", sinkProgram,
                                      link.peerAddress()});
    ASSERT_TRUE(sink.waitForStarted(5000));
    ASSERT_TRUE(sink.waitForReadyRead(10000)) << "the sink did not start listening";

    NetworkMonitorConfiguration configuration;
    configuration.samplingInterval = 0.05;
    NetworkInterfaceMonitor monitor(nullptr, configuration);
    monitor.startMonitoring(link.hostInterface());
    ASSERT_TRUE(QTest::qWaitFor([&] { return monitor.trafficSamples().size() >= 2; }, 5000));

    const int fd = connectWithRetry(link.peerAddress());
    ASSERT_GE(fd, 0);
    constexpr std::size_t chunk = 64 * 1024;
    constexpr std::size_t total = 128 * chunk;  // 8 MiB, spread over a few samples
    std::atomic<bool> sent{false};
    std::thread sender([&] {
        std::vector<char> data(chunk, 'v');
        for (std::size_t i = 0; i < total / chunk; ++i) {
            if (::send(fd, data.data(), data.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(data.size())) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(3));
        }
        ::shutdown(fd, SHUT_WR);
        sent = true;
    });
    const bool finished = QTest::qWaitFor([&] { return sent.load(); }, 20000);
    sender.join();
    ::close(fd);
    ASSERT_TRUE(finished);
    // The sink may already have ended while the wait above ran the event loop, and a
    // wait for a process that has finished reports false.
    ASSERT_TRUE(sink.state() == QProcess::NotRunning || sink.waitForFinished(10000));
    ASSERT_EQ(sink.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(sink.readAllStandardOutput().trimmed().split('\n').last().toULongLong(), total);
    const std::size_t after = monitor.trafficSamples().size();
    ASSERT_TRUE(QTest::qWaitFor([&] { return monitor.trafficSamples().size() >= after + 4; }, 5000));
    monitor.pauseSampling();

    const TrafficHistory history = monitor.trafficSamples();
    double sentMiB = 0, peakOut = 0;
    for (std::size_t i = 1; i < history.size(); ++i) {
        sentMiB += history[i].throughputOut * (history[i].timestamp - history[i - 1].timestamp);
        peakOut = std::max(peakOut, history[i].throughputOut);
    }
    const double counted = static_cast<double>(history.back().bytesOut - history.front().bytesOut);
    const double payload = static_cast<double>(total);
    // Headers and the handshake add a few per cent on top of the payload.
    EXPECT_GE(counted, payload);
    EXPECT_LE(counted, payload * 1.05);
    EXPECT_NEAR(sentMiB * 1048576, counted, counted * 0.02);
    EXPECT_GT(peakOut, 1.0);
    EXPECT_LT(history.back().throughputIn, 1.0);
}
