// vellumtide-node: one instance of the multi-client test without a window.
//
//   client:      vellumtide-node --role client --secret-file F --grant DIR [--port N]
//   controller:  vellumtide-node --role controller --secret-file F --location DIR
//                    --connect HOST:PORT [--connect ...] [--mode Sync|Staggered]
//                    [--chunk 1MB] [--queue-depth 4] [--bytes-per-cycle 512MB] [--cycles 1]
//                    [--write-only|--read-only] [--cache-bypass on|off] [--sampling 0.1]
//                    [--timeout 300] [--discover N]
//
// --sampling is the controller's own run's sampling interval in seconds, as the bench
// harness takes it (a client samples at its own setting). --timeout is how long the
// controller waits for the whole coordination, at most a week.
//
// --discover N waits until N clients have been found over DNS-SD and adds each of them
// as the "Add" button of a discovered peer does (resolution, then connection).
// The secret is read from a file (its first line as it stands, without the line end),
// never from the command line. A client prints "listening on port N" once it accepts
// connections and, for each run, "started at T" (seconds since 1970) when the
// controller's start reached it; it runs until SIGINT, SIGTERM or SIGHUP. The controller prints one JSON object when the coordination is
// complete: its own result, each client's final result, the clients' clock offsets and
// the participant rows; it exits 0 when every client reported and every run (its own
// and the clients') succeeded, 1 otherwise, 2 for bad arguments. A client lost before the
// start (refused, unreachable or gone) ends it at once: it prints the result so far and
// exits 1. Any of those signals stops a controller's coordination (the clients and its own
// run are told to stop), prints the result so far and exits 1.
//
// The objects are the application's (Application): a client runs each test on the
// application's test view model, as the window does.
#include "app/Application.h"
#include "core/ElasticExecutor.h"
#include "core/Format.h"
#include "core/LogManager.h"
#include "core/PreferencesManager.h"
#include "core/SecretStore.h"
#include "engine/PerformanceTestManager.h"
#include "engine/TestFolder.h"
#include "interface_monitor/NetworkInterfaceMonitor.h"
#include "multiclient/MultiClientTestManager.h"
#include "multiclient/PayloadRunRequest.h"
#include "multiclient/TolmClient.h"
#include "multiclient/TolmPeerManager.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QTimer>

#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <optional>

namespace {

volatile std::sig_atomic_t g_stop = 0;

int usage(const QString& problem) {
    std::fprintf(stderr, "vellumtide-node: %s\n", problem.toUtf8().constData());
    std::fprintf(stderr,
                 "usage: vellumtide-node --role controller|client --secret-file FILE [--location DIR]\n"
                 "                       [--connect HOST:PORT]... [--mode Sync|Staggered] [--grant DIR] [--port N]\n"
                 "                       [--chunk 1MB] [--queue-depth 4] [--bytes-per-cycle 512MB] [--cycles 1]\n"
                 "                       [--write-only|--read-only] [--cache-bypass on|off] [--sampling 0.1]\n"
                 "                       [--timeout SECONDS] [--discover N]\n");
    return 2;
}

// The harness's objects: the application's own, with the secret from the file in
// place of the credential store and no interface monitor (the harness shows no graph).
Application::Options harnessOptions(const QString& secret) {
    auto store = std::make_shared<MemorySecretStore>();
    store->items.insert(PreferencesManager::secretKey, secret);
    Application::Options options;
    options.secretStore = std::move(store);
    options.viewModel.makeMonitor = [](auto, auto) { return std::shared_ptr<Corvidlink::NetworkInterfaceMonitor>(); };
    options.viewModel.startVolumeMonitor = [] {};
    return options;
}

Json offsetsJson(const std::map<QString, double>& offsets) {
    Json out = Json::object();
    for (const auto& [host, offset] : offsets) out[host.toStdString()] = offset;
    return out;
}

int runNode(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    const auto option = [&parser](const char* name, const char* valueName = nullptr) {
        QCommandLineOption added(QString::fromLatin1(name), QString(),
                                 valueName ? QString::fromLatin1(valueName) : QString());
        parser.addOption(added);
        return added;
    };
    const QCommandLineOption roleOption = option("role", "ROLE");
    const QCommandLineOption secretFileOption = option("secret-file", "FILE");
    const QCommandLineOption locationOption = option("location", "DIR");
    const QCommandLineOption grantOption = option("grant", "DIR");
    const QCommandLineOption connectOption = option("connect", "HOST:PORT");
    const QCommandLineOption modeOption = option("mode", "MODE");
    const QCommandLineOption discoverOption = option("discover", "N");
    const QCommandLineOption portOption = option("port", "N");
    const QCommandLineOption chunkOption = option("chunk", "SIZE");
    const QCommandLineOption queueDepthOption = option("queue-depth", "N");
    const QCommandLineOption bytesPerCycleOption = option("bytes-per-cycle", "SIZE");
    const QCommandLineOption cyclesOption = option("cycles", "N");
    const QCommandLineOption writeOnlyOption = option("write-only");
    const QCommandLineOption readOnlyOption = option("read-only");
    const QCommandLineOption cacheBypassOption = option("cache-bypass", "on|off");
    const QCommandLineOption samplingOption = option("sampling", "SECONDS");
    const QCommandLineOption timeoutOption = option("timeout", "SECONDS");
    if (!parser.parse(app.arguments())) return usage(parser.errorText());
    if (!parser.positionalArguments().isEmpty())
        return usage("unknown argument " + parser.positionalArguments().front());

    const QString role = parser.value(roleOption);
    const QString secretFile = parser.value(secretFileOption);
    const QString location = parser.value(locationOption);
    const QString grant = parser.value(grantOption);
    const QStringList connects = parser.values(connectOption);
    const QString mode = parser.isSet(modeOption) ? parser.value(modeOption) : QStringLiteral("Sync");
    const int discover = parser.value(discoverOption).toInt();
    quint16 port = 0;
    if (parser.isSet(portOption)) {
        bool ok = false;
        const uint n = parser.value(portOption).toUInt(&ok);
        if (!ok || n > 65535) return usage("bad --port");
        port = static_cast<quint16>(n);
    }
    ConfigurePayload config;
    if (parser.isSet(chunkOption)) {
        const auto size = Format::parseByteSize(parser.value(chunkOption));
        if (!size || !fromRawValue<ThroughputTestOptions>(*size)) return usage("bad --chunk");
        config.chunkSize = *size;
    }
    if (parser.isSet(queueDepthOption)) config.queueDepth = parser.value(queueDepthOption).toLongLong();
    if (parser.isSet(bytesPerCycleOption)) {
        const auto size = Format::parseByteSize(parser.value(bytesPerCycleOption));
        if (!size) return usage("bad --bytes-per-cycle");
        config.bytesPerCycle = *size;
    }
    if (parser.isSet(cyclesOption)) config.totalCycles = parser.value(cyclesOption).toLongLong();
    if (parser.isSet(writeOnlyOption)) config.readPhaseEnabled = false;
    if (parser.isSet(readOnlyOption)) config.writePhaseEnabled = false;
    if (parser.isSet(cacheBypassOption)) {
        const QString v = parser.value(cacheBypassOption);
        if (v != "on" && v != "off") return usage("bad --cache-bypass");
        config.disableCache = v == "on";
    }
    double sampling = 0.1;
    if (parser.isSet(samplingOption)) {
        const std::optional<double> value = Format::parseDouble(parser.value(samplingOption));
        if (!value || !std::isfinite(*value) || *value <= 0) return usage("bad --sampling " + parser.value(samplingOption));
        sampling = *value;
    }
    // A timer takes whole milliseconds in an int: a value past that would never fire.
    double timeoutSeconds = 300;
    if (parser.isSet(timeoutOption)) {
        const std::optional<double> value = Format::parseDouble(parser.value(timeoutOption));
        if (!value || !(*value > 0 && *value <= 7 * 86400)) return usage("bad --timeout " + parser.value(timeoutOption));
        timeoutSeconds = *value;
    }
    if (secretFile.isEmpty()) return usage("--secret-file is required");
    QFile file(secretFile);
    if (!file.open(QIODevice::ReadOnly)) return usage("cannot read the secret file");
    // The whole first line but its end: the window takes a secret as typed, spaces and
    // all, and the two must agree.
    QByteArray line = file.readLine();
    while (line.endsWith('\n') || line.endsWith('\r')) line.chop(1);
    const QString secret = QString::fromUtf8(line);
    if (secret.isEmpty()) return usage("the secret file is empty");

    // A closed terminal (SIGHUP) ends a node as Ctrl+C does: its run stops and its folder goes.
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) std::signal(signal, [](int) { g_stop = 1; });
    // A client runs until it is told to end; the controller replaces this with a stop.
    std::function<void()> onStop = [&app] { app.exit(0); };
    QTimer stopPoll;
    QObject::connect(&stopPoll, &QTimer::timeout, &app, [&] {
        if (!g_stop) return;
        g_stop = 0;
        onStop();
    });
    stopPoll.start(100);

    Application application(harnessOptions(secret));
    TolmPeerManager& peers = application.peerManager();

    if (role == "client") {
        TolmClient& client = application.tolmClient();
        // The moment the controller's start reached this instance; its run starts now.
        ClientState lastState = client.clientState();
        QObject::connect(&client, &TolmClient::changed, &app, [&] {
            if (client.clientState() == ClientState::testing && lastState != ClientState::testing) {
                // Not printf: QCoreApplication took the user's locale, which may write a comma.
                std::printf("started at %s\n", QByteArray::number(secondsSince1970(wallNow()), 'f', 6).constData());
                std::fflush(stdout);
            }
            lastState = client.clientState();
        });
        if (!grant.isEmpty() && !client.grantFolder(grant)) return usage("cannot grant " + grant);
        peers.setRequestedListenerPort(port);
        if (!peers.becomeClient() || !peers.isAdvertising()) {
            std::fprintf(stderr, "vellumtide-node: cannot listen\n");
            return 1;
        }
        std::printf("listening on port %u\n", peers.listenerPort());
        std::fflush(stdout);
        return app.exec();
    }
    if (role != "controller") return usage("--role must be controller or client");
    if (location.isEmpty() || !QFileInfo(location).isDir()) return usage("--location must be a folder");
    if (connects.isEmpty() && discover <= 0) return usage("at least one --connect HOST:PORT or --discover N is needed");
    const auto parsedMode = coordinationModeFromRawValue(mode);
    if (!parsedMode) return usage("--mode must be Sync or Staggered");
    config.mode = *parsedMode;
    config.testLocationPath = QFileInfo(location).absoluteFilePath();
    if (auto problem = validateConfiguration(config)) return usage(*problem);

    MultiClientTestManager& manager = application.multiClientTestManager();
    TolmCoordinator& coordinator = *manager.coordinator();
    if (!peers.becomeController()) return 1;
    coordinator.setMode(config.mode);
    peers.broadcastTestLocation(config.testLocationPath);
    for (const QString& target : connects) {
        const int colon = target.lastIndexOf(':');
        bool ok = false;
        const uint n = colon > 0 ? target.mid(colon + 1).toUInt(&ok) : 0;
        if (!ok || n == 0 || n > 65535) return usage("bad --connect " + target);
        QString host = target.left(colon);
        if (host.startsWith('[') && host.endsWith(']')) host = host.mid(1, host.size() - 2);
        peers.connect(host, static_cast<quint16>(n));
    }
    const int expectedClients = static_cast<int>(connects.size()) + std::max(discover, 0);
    QStringList added;
    QObject::connect(&peers, &TolmPeerManager::discoveredPeersChanged, &app, [&] {
        if (static_cast<int>(peers.discoveredPeers().size()) < discover || !added.isEmpty()) return;
        // One resolution at a time: each "Add" waits for the previous peer's connection.
        for (const DiscoveredPeer& peer : peers.discoveredPeers()) added << peer.hostname;
    });
    int requested = 0;
    QTimer addNext;
    QObject::connect(&addNext, &QTimer::timeout, &app, [&] {
        if (added.isEmpty()) return;
        const int connected = static_cast<int>(peers.connectedClients().size()) - static_cast<int>(connects.size());
        const int index = std::max(connected, 0);
        if (index < requested || requested >= added.size()) return;
        for (const DiscoveredPeer& peer : peers.discoveredPeers()) {
            if (peer.hostname == added[requested]) {
                ++requested;
                peers.connect(peer);
                break;
            }
        }
    });
    addNext.start(100);

    PerformanceTestManager engine;
    engine.samplingRate = sampling;
    manager.localTestManager = &engine;
    std::optional<PerformanceTestResult> ownResult;
    std::optional<QString> ownFolder;
    bool configured = false;
    bool started = false;
    int exitCode = 1;

    const auto printResult = [&] {
        Json out = Json::object();
        out["controller"] = ownResult ? toJson(*ownResult) : Json();
        Json clients = Json::array();
        for (const auto& [id, result] : manager.aggregatedResults) clients.push_back(toJson(result));
        out["clients"] = clients;
        out["offsets"] = offsetsJson(manager.clientTimeOffsets);
        Json rows = Json::array();
        for (const auto& [id, row] : coordinator.clientStatuses())
            rows.push_back({{"hostname", row.hostname.toStdString()},
                            {"state", rawValue(row.state).toStdString()},
                            {"currentPhase", rawValue(row.currentPhase).toStdString()},
                            {"clientIndex", row.clientIndex}});
        out["participants"] = rows;
        out["coordinatorState"] = rawValue(coordinator.coordinatorState()).toStdString();
        std::cout << out.dump(2) << std::endl;
    };

    QObject::connect(&engine, &PerformanceTestManager::runCompleted, &app, [&](const PerformanceTestResult& result) {
        ownResult = result;
        ownFolder = engine.currentTestDirectoryPath();
    });
    // Exits with `code` once the own run has let go (`letGo`, or after 15 s: a run that
    // does not) and its folder, deleted in the background, is gone: a slow share takes as
    // long as it takes, and only a deletion that stops getting anywhere is left behind.
    const auto exitAfterCleanUp = [&](int code, std::function<bool()> letGo, std::function<void()> before) {
        auto* wait = new QTimer(&app);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
        QObject::connect(wait, &QTimer::timeout, &app,
                         [&, wait, deadline, code, letGo, before,
                          deletion = std::optional<TestFolder::DeletionWatch>()]() mutable {
            if (letGo && !letGo() && std::chrono::steady_clock::now() < deadline) return;
            if (ownFolder) {
                if (!deletion) deletion.emplace(*ownFolder);
                const TestFolder::DeletionWatch::State state = deletion->check();
                if (state == TestFolder::DeletionWatch::State::underway) return;
                if (state == TestFolder::DeletionWatch::State::stalled)
                    std::fprintf(stderr, "vellumtide-node: %s\n", deletion->stalledNotice().toUtf8().constData());
            }
            wait->stop();
            if (before) before();
            app.exit(code);
        });
        wait->start(50);
    };
    QObject::connect(&coordinator, &TolmCoordinator::controllerTestStartRequested, &app,
                     [&] { manager.startControllerLocalTest(makeRunRequest(config)); });
    bool interrupted = false;
    QObject::connect(&coordinator, &TolmCoordinator::coordinationComplete, &app, [&] {
        if (interrupted) return;
        // The controller's own completion runs right after this report: answer on the
        // next turn, when its result is in.
        QTimer::singleShot(0, &app, [&] {
            const auto& rows = coordinator.clientStatuses();
            const bool everyoneReported = std::all_of(rows.begin(), rows.end(), [&](const auto& e) {
                return e.first == coordinator.controllerID() || e.second.finalResult;
            });
            // A run that every node reported but one of them failed is no success either.
            const bool everyoneSucceeded =
                ownResult && ownResult->success &&
                std::all_of(manager.aggregatedResults.begin(), manager.aggregatedResults.end(),
                            [](const auto& entry) { return entry.second.success; });
            exitCode = everyoneReported && everyoneSucceeded &&
                               static_cast<int>(manager.aggregatedResults.size()) == expectedClients
                           ? 0
                           : 1;
            printResult();
            exitAfterCleanUp(exitCode, {}, {});
        });
    });

    // Configure once every client has proved the secret; start once all are ready.
    QTimer step;
    QObject::connect(&step, &QTimer::timeout, &app, [&] {
        const auto& clients = peers.connectedClients();
        const auto authenticated = std::count_if(clients.begin(), clients.end(), [](const auto& c) { return c->authenticated; });
        if (!configured && authenticated == expectedClients) {
            configured = true;
            coordinator.configure(config);
        }
        if (configured && !started && coordinator.statusMessage() == QLatin1String("All clients ready")) {
            started = true;
            coordinator.requestStart(config);
        }
    });
    step.start(50);
    // The coordinator's status, when it has one yet, for the line that says why it ended.
    const auto statusInBrackets = [&coordinator] {
        const QString status = coordinator.statusMessage();
        return status.isEmpty() ? QByteArray() : (QStringLiteral(" (") + status + QLatin1Char(')')).toUtf8();
    };
    // Interrupted, the controller stops the clients and its own run as the window's Stop
    // does, prints what it has and exits 1: an interrupted coordination is no complete
    // one. A second signal, or a run that does not let go within 15 s, ends it at once.
    onStop = [&] {
        if (interrupted) {
            printResult();
            std::fflush(stdout);
            std::_Exit(1);
        }
        interrupted = true;
        std::fprintf(stderr, "vellumtide-node: interrupted%s\n", statusInBrackets().constData());
        coordinator.stopTest();
        if (engine.isRunning()) engine.stopRun(PerformanceTestManager::StopReason::manual);
        exitAfterCleanUp(1, [&] { return !engine.isRunning(); }, printResult);
    };
    // A client lost before the start (a wrong secret, a host name already taken, nobody
    // listening) does not come back by itself: stop now rather than at the time-out.
    QObject::connect(&peers, &TolmPeerManager::clientDisconnected, &app, [&] {
        if (started || interrupted) return;
        std::fprintf(stderr, "vellumtide-node: a client was lost before the start%s; see the log\n",
                     statusInBrackets().constData());
        printResult();
        app.exit(1);
    });
    QTimer::singleShot(static_cast<int>(timeoutSeconds * 1000), &app, [&] {
        std::fprintf(stderr, "vellumtide-node: timed out%s\n", statusInBrackets().constData());
        printResult();
        app.exit(1);
    });
    const int rc = app.exec();
    manager.localTestManager = nullptr;
    return rc;
}

}  // namespace

int main(int argc, char** argv) { return afterElasticThreads(runNode(argc, argv)); }
