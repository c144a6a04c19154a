// How long the main thread is blocked by one client's final result of a one-hour run
// (36 000 samples at 0.1 s). Reference: the decode alone (frame, envelope, payload).
// Measured: the result sent over loopback TCP to a connection that decodes long
// frames on a worker, while a 1 ms timer on the main thread records the longest gap
// between its ticks, including the receiver's copies of the result (coordinator row,
// final results, aggregated results, samples). Goal: under 100 ms.
#include "multiclient/Payloads.h"
#include "multiclient/PeerConnection.h"
#include "multiclient/TolmFramer.h"
#include "multiclient/TolmMessage.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

// Builds one synthetic final result and encodes it to a single framed byte string, which both
// measurements then reuse. The first decodes those bytes directly, round after round, as the
// baseline. The second sends them through a socket pair whose two ends live on this one thread, so
// the event loop carries the sending, the delivery and the probing timer together. Only the second
// measurement's median decides the exit status.
int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    FinalResultPayload result;
    result.hostname = "render-07";
    result.totalWriteBytes = 1ull << 40;
    result.totalReadBytes = 1ull << 40;
    result.averageWriteThroughput = 1234.5;
    result.averageReadThroughput = 2345.6;
    result.success = true;
    for (int c = 1; c <= 60; ++c)
        result.cycleResults.push_back({c, PhaseCompletePayload{"write", c, 1ull << 34, 30.1, 544.2, 12.5, 3.25, 15.75},
                                       PhaseCompletePayload{"read", c, 1ull << 34, 28.3, 578.9, 10.5, 2.25, 12.75}});
    std::vector<StreamResultEntry> samples;
    const double start = 1765734275.123456;
    // Every 300 samples make one phase of 30 s, and even phases write while odd ones read: sample
    // 299 is in write phase 0, sample 300 in read phase 1, sample 35999 in phase 119. That gives
    // 120 phases, matching the 60 cycles above.
    for (int i = 0; i < 36000; ++i)
        samples.push_back({start + i * 0.1, (i / 300) % 2 ? "read" : "write", 500.0 + (i % 977) * 0.731, i * 0.1 / 2,
                           static_cast<std::int64_t>(i / 300)});
    result.streamResults = samples;
    result.timestamp = wallNow();
    const QByteArray wire = TolmFramer::frame(encodeMessage(MessageType::finalResult, result));

    std::vector<double> ms;
    for (int round = 0; round < 15; ++round) {
        const auto t0 = std::chrono::steady_clock::now();
        TolmFramer framer;
        framer.setMaximumLength(TolmFramer::authenticatedLimit);
        framer.append(wire);
        const auto next = framer.next();
        const TolmMessage message = TolmMessage::decode(next.body);
        const FinalResultPayload decoded = decodePayload<FinalResultPayload>(message.payload);
        // The clock is read before the check and before the decoded objects are destroyed, so
        // freeing them is not counted.
        const auto t1 = std::chrono::steady_clock::now();
        if (decoded.streamResults->size() != 36000) return 1;
        ms.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
    }
    std::sort(ms.begin(), ms.end());
    std::printf("final result with 36000 samples: %.1f MB on the wire; decode alone median %.1f ms (min %.1f, max %.1f)\n",
                wire.size() / 1048576.0, ms[ms.size() / 2], ms.front(), ms.back());

    std::vector<double> gaps;
    for (int round = 0; round < 7; ++round) {
        QTcpServer server;
        server.listen(QHostAddress::LocalHost);
        QTcpSocket sender;
        sender.connectToHost(QHostAddress::LocalHost, server.serverPort());
        if (!server.waitForNewConnection(3000) || !sender.waitForConnected(3000)) return 1;
        auto receiver = PeerConnection::makeShared(new PeerConnection(server.nextPendingConnection()));
        receiver->start();
        // No handshake runs here; the connection is marked as authenticated before any byte is
        // sent.
        receiver->setAuthenticated();

        QEventLoop loop;
        QElapsedTimer clock;
        double worstGap = 0;
        qint64 last = 0;
        QTimer tick;
        tick.setTimerType(Qt::PreciseTimer);
        QObject::connect(&tick, &QTimer::timeout, [&] {
            const qint64 now = clock.nsecsElapsed();
            // A busy main thread cannot run the timer, so a block shows as a late tick: ticks at 5
            // ms and 47 ms record a gap of 42 ms.
            worstGap = std::max(worstGap, (now - last) / 1e6);
            last = now;
        });
        std::vector<FinalResultPayload> kept;
        QObject::connect(receiver.get(), &PeerConnection::messageReceived, [&](const TolmMessage& message) {
            // A message that arrives without its decoded result ends the bench as failed.
            if (!message.decodedFinalResult) std::exit(1);
            for (int copy = 0; copy < 4; ++copy) kept.push_back(*message.decodedFinalResult);
            // Quitting at once would lose the gap caused by this handler, because it is recorded
            // only by the next tick.
            QTimer::singleShot(20, &loop, &QEventLoop::quit);
        });
        clock.start();
        tick.start(1);
        sender.write(wire);
        loop.exec();
        tick.stop();
        gaps.push_back(worstGap);
    }
    std::sort(gaps.begin(), gaps.end());
    std::printf("received over loopback: longest main-thread gap median %.1f ms (min %.1f, max %.1f)\n",
                gaps[gaps.size() / 2], gaps.front(), gaps.back());
    // With seven sorted rounds this is the fourth value, so up to three slow rounds do not fail
    // the bench.
    return gaps[gaps.size() / 2] < 100.0 ? 0 : 1;
}
