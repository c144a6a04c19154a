// Sequences of client messages and controller events into the coordinator of a
// coordinated run. The script's steps:
//   join N | leave N               client N (1-4) proved the secret | disconnected
//   message N TYPE PAYLOAD         client N sent a message
//   location PATH | mode sync|staggered | configure PAYLOAD | start
//   first-write | done SECONDS | failed-start | deadline | stop | reset
// What must hold after every step:
//   - rows and results belong to the controller or to clients that proved the secret;
//   - the controller's own run is asked to start at most once per start request.
#include "fuzz/Fuzzing.h"
#include "fuzz/Script.h"
#include "multiclient/TolmCoordinator.h"
#include "support/TestEnvironment.h"

#include <QCoreApplication>
#include <QDir>

#include <cstdlib>
#include <map>
#include <set>

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    TestEnvironment::isolateUserFolders();
    std::atexit([] { QDir(TestEnvironment::home()).removeRecursively(); });
    new QCoreApplication(*argc, *argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Connections are released with deleteLater and this loop never runs an event loop:
    // without this every input's sockets (and their descriptors) outlive it, and after a
    // few thousand inputs the process is out of descriptors.
    struct DeleteReleased {
        ~DeleteReleased() { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }
    } deleteReleased;
    TolmPeerManager peers;
    peers.setSharedSecret(QStringLiteral("fuzz-secret"));
    TolmCoordinator coordinator(&peers);
    int startRequests = 0, startsOfTheController = 0;
    QObject::connect(&coordinator, &TolmCoordinator::controllerTestStartRequested, [&] { ++startsOfTheController; });

    std::map<int, std::shared_ptr<ConnectedClient>> clients;
    std::set<QUuid> proven;
    const auto client = [&](const QByteArray& number) -> std::shared_ptr<ConnectedClient> {
        bool ok = false;
        const int n = number.toInt(&ok);
        if (!ok || n < 1 || n > 4) return nullptr;
        auto& slot = clients[n];
        if (!slot) {
            // Admitted as the controller admits a client; never connected, so what the
            // coordinator sends goes nowhere.
            const auto link = PeerConnection::makeShared(new PeerConnection(QStringLiteral("127.0.0.1"), 9 + n));
            peers.connect(link, QStringLiteral("client-") + QString::number(n));
            slot = peers.connectedClients().back();
        }
        return slot;
    };

    for (const Fuzzing::Step& step : Fuzzing::script(data, size, 3)) {
        if (step.verb == "join") {
            const auto c = client(step.argument(0));
            if (!c) continue;
            // What the handshake leaves behind when a client proved the secret.
            c->authenticated = true;
            c->state = ClientState::authenticated;
            proven.insert(c->id);
            coordinator.clientAuthenticated(c);
        } else if (step.verb == "leave") {
            const auto c = client(step.argument(0));
            if (!c) continue;
            peers.handleDisconnect(c);
            coordinator.clientDisconnected(c->id);
            clients.erase(step.argument(0).toInt());  // a client that comes back is a new connection
        } else if (step.verb == "message") {
            const auto c = client(step.argument(0));
            const auto type = messageTypeFromRawValue(QString::fromUtf8(step.argument(1)));
            // The controller's links pass on only what clients that proved the secret send.
            if (!c || !type || !c->authenticated || c->state == ClientState::disconnected) continue;
            coordinator.handleClientMessage(c, TolmMessage{*type, step.argument(2), wallNow(), {}, {}});
        } else if (step.verb == "location") {
            peers.broadcastTestLocation(QString::fromUtf8(step.argument(0)));
            coordinator.testLocationChanged(QString::fromUtf8(step.argument(0)));
        } else if (step.verb == "mode") {
            coordinator.setMode(step.argument(0) == "sync" ? CoordinationMode::sync : CoordinationMode::staggered);
        } else if (step.verb == "configure") {
            try {
                coordinator.configure(decodePayload<ConfigurePayload>(step.argument(0)));
            } catch (const JsonDecodeError&) {
            }
        } else if (step.verb == "start") {
            ++startRequests;
            coordinator.requestStart(coordinator.testConfig().value_or(coordinator.defaultConfiguration("/mnt/share")));
        } else if (step.verb == "first-write") {
            coordinator.controllerFirstWriteComplete();
        } else if (step.verb == "done") {
            coordinator.controllerTestComplete(step.argument(0).toDouble());
        } else if (step.verb == "failed-start") {
            coordinator.controllerTestFailedToStart();
        } else if (step.verb == "deadline") {
            coordinator.deadlineExpired();
        } else if (step.verb == "stop") {
            coordinator.stopTest();
        } else if (step.verb == "reset") {
            coordinator.reset();
        } else {
            continue;
        }

        for (const auto& [id, row] : coordinator.clientStatuses())
            FUZZ_CHECK(id == coordinator.controllerID() || proven.count(id));
        for (const auto& [id, result] : coordinator.finalResults()) FUZZ_CHECK(proven.count(id));
        FUZZ_CHECK(startsOfTheController <= startRequests);
    }
    return 0;
}
