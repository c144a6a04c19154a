// Shows the main window in one named state and saves a picture of the whole screen
// (popovers and sheets included), for looking at the views under Xvfb:
//
//   views_main_preview --state idle|location|modes|controller|farm|client|inaccessible|
//                      alert|running|result-item|compact|swarm|lucid
//                      [--appearance light|dark] [--out FILE.png] [--delay MS]

#include "multiclient/MultiClientTestManager.h"
#include "multiclient/TolmClient.h"
#include "multiclient/TolmPeerManager.h"
#include "support/PreviewShell.h"
#include "testrun/PerformanceTestViewModel.h"
#include "views/graphs/GraphsAppearance.h"
#include "views/main/ControllerPopover.h"
#include "views/main/LucidCachePanel.h"
#include "views/main/MainToolbar.h"
#include "views/main/ModeSelector.h"
#include "views/main/ResultsCard.h"
#include "views/main/TolmView.h"
#include "views/main/ToolbarItemButton.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QDir>
#include <QMainWindow>
#include <QTimer>
#include <QVBoxLayout>

#include <cstdio>
#include <memory>

namespace {

// Builds one cycle from two rates in MiB/s. Both phases move 4 GiB, and the duration is derived
// from the rate, so rate, size and time agree: 1097.5 MiB/s gives 4096 / 1097.5, about 3.73 s. The
// last latency is the sum of the two before it (18.4 + 6.2 = 24.6). A rate must not be 0, because
// it is the divisor.
CycleResult cycle(std::int64_t n, double write, double read) {
    CycleResult c;
    c.cycleNumber = n;
    c.writePhase = PhaseResult{write, 4294967296, 4294967296.0 / (write * 1048576.0), 18.4, 6.2, 24.6};
    c.readPhase = PhaseResult{read, 4294967296, 4294967296.0 / (read * 1048576.0), 2.1, 0.8, 2.9};
    return c;
}

// Spreads the rates so that the cycles differ: writes climb by 7 per cycle and reads fall by 5.
// Three cycles give writes of 1097.5, 1104.5 and 1111.5 (average 1104.5) and reads of 1157.25,
// 1152.25 and 1147.25 (average 1152.25). The target and total in the details are equal, as for a
// run that was not cut short.
PerformanceTestResult result(int cycles) {
    PerformanceTestResult r;
    r.timestamp = wallNow();
    r.success = true;
    for (int i = 1; i <= cycles; ++i) r.cycleResults.push_back(cycle(i, 1090.5 + 7 * i, 1162.25 - 5 * i));
    r.details = {{"cycleCompletion", "Complete"},
                 {"targetCycles", std::to_string(cycles)},
                 {"totalCycles", std::to_string(cycles)}};
    return r;
}

// A second instance in this process that takes the client role.
struct LocalClient {
    // The client is given the address of peers, so peers has to stay declared before it: members
    // are constructed in declaration order and destroyed in reverse, which keeps peers alive for
    // the client's whole life.
    explicit LocalClient(const QString& secret) : client(&peers, secret) { peers.setSharedSecret(secret); }
    TolmPeerManager peers;
    TolmClient client;
};

}  // namespace

int main(int argc, char** argv) {
    QApplication qapp(argc, argv);
    QCommandLineParser parser;
    preview::addCommonOptions(parser, QStringLiteral("1500"));
    parser.addOption({"state", "The state to show.", "name", "idle"});
    parser.process(qapp);
    const QString state = parser.value("state");
    // Chosen before the application object and the window exist, so both are built under the
    // requested look.
    GraphsAppearance::applyFixedLook(preview::darkAppearance(parser) ? Appearance::dark : Appearance::light);

    Application app(preview::applicationOptions());

    QMainWindow window;
    auto* view = new TolmView(app);
    window.addToolBar(view->toolbar());
    view->toolbar()->show();
    preview::showWindow(window, view, 800);

    // Lives in main rather than in setUp, because timers armed by setUp still use it after setUp
    // has returned. It stays empty in the states that need no second instance.
    std::unique_ptr<LocalClient> other;
    PerformanceTestViewModel& model = app.viewModel();
    const QString& secret = preview::sharedSecret;

    // Runs once inside the event loop. The timers it arms count from that moment, not from program
    // start: a 900 ms step falls due about 1100 ms after the loop began, given the 200 ms wait for
    // setUp itself. The picture delay must lie beyond a state's last step for that step to show.
    // Capturing by reference works because main's locals stand until exec() returns.
    auto setUp = [&] {
        if (state == "location") {
            view->toggleLocationPopover();
        } else if (state == "modes") {
            view->toolbar()->modeSelector()->togglePopover();
        } else if (state == "controller" || state == "alert") {
            app.peerManager().becomeController();
            other = std::make_unique<LocalClient>(secret);
            other->peers.becomeClient();
            // The port is read when the timer fires, not when it is armed, which leaves the other
            // side time to open its listener.
            QTimer::singleShot(300, [&] {
                app.peerManager().connect(QStringLiteral("127.0.0.1"), other->peers.listenerPort());
            });
            if (state == "alert") {
                // The steps are spaced by fixed times, not by signals: connect at 300 ms,
                // configure at 900 ms, start at 1300 ms. Each relies on the one before having
                // finished, so keep the order and the gaps when changing a number.
                QTimer::singleShot(900, [&] {
                    app.multiClientTestManager().coordinator()->configure(
                        app.multiClientTestManager().coordinator()->defaultConfiguration(QStringLiteral("/srv/projects")));
                });
                QTimer::singleShot(1300, [&] { model.runs().startTest(); });
            } else {
                // Opened well after the connection attempt, so the list can already hold the
                // client. The popover pointer may be null, hence the check.
                QTimer::singleShot(900, [&] {
                    if (auto* popover = view->toolbar()->controllerPopover()) popover->togglePopover();
                });
            }
        } else if (state == "farm") {
            // The controller's console with 200 instances found on the network.
            app.peerManager().becomeController();
            // No network is involved: the made-up peers carry a host name only, padded to three
            // digits from render-001 to render-200. The location is configured before the popover
            // opens, so the console is first seen with both in place.
            QTimer::singleShot(300, [&] {
                std::vector<DiscoveredPeer> peers;
                for (int i = 1; i <= 200; ++i) {
                    DiscoveredPeer peer;
                    peer.hostname = QStringLiteral("render-%1").arg(i, 3, 10, QLatin1Char('0'));
                    peers.push_back(peer);
                }
                app.peerManager().showBrowseResultsForTesting(std::move(peers));
                TolmCoordinator* coordinator = app.multiClientTestManager().coordinator();
                coordinator->configure(coordinator->defaultConfiguration(QStringLiteral("/srv/projects")));
                if (auto* popover = view->toolbar()->controllerPopover()) popover->togglePopover();
            });
        } else if (state == "client" || state == "inaccessible") {
            app.peerManager().becomeClient();
            // The roles are swapped here: the window under view is the client, and the second
            // instance controls it. LocalClient has no coordinator, so a separate manager is put
            // on top of its peers to supply one.
            if (state == "inaccessible") {
                other = std::make_unique<LocalClient>(secret);  // here: the controller's peers
                auto* controllerManager = new MultiClientTestManager(&other->peers, &window);
                other->peers.becomeController();
                QTimer::singleShot(300, [&] {
                    other->peers.connect(QStringLiteral("127.0.0.1"), app.peerManager().listenerPort());
                });
                // Captures the pointer by value, because controllerManager is a local of this
                // branch and is gone by the time the timer fires.
                QTimer::singleShot(800, [controllerManager] {
                    controllerManager->coordinator()->configure(
                        controllerManager->coordinator()->defaultConfiguration(QStringLiteral("/srv/projects/render-farm/run-0420")));
                });
            }
        } else if (state == "running") {
            // Writes the view's state directly and starts no engine, so the picture stays the same
            // however long the delay is. With a total of 100, the processed amount reads as a
            // percentage: 40 of 100 is 40 %.
            model.executionState().setIsRunningTest(true);
            model.executionState().setTestRunTime(42);
            model.testProgress().setProgressMessage(QStringLiteral("Cycle 2 of 3 — writing"));
            model.testProgress().setTotalTargetBytes(100);
            model.testProgress().setTotalWriteBytesProcessed(40);
        } else if (state == "result-item" || state == "compact" || state == "swarm") {
            // The result is stored before the post-test flag is raised, so the view has something
            // to show when it switches. Only the single-result state gets one cycle; the other two
            // get three.
            model.testResults().setLatestResult(result(state == "result-item" ? 1 : 3));
            model.executionState().setIsPostTestView(true);
            if (state == "swarm") {
                FinalResultPayload a, b;
                a.hostname = QStringLiteral("edit-bay-2");
                a.averageWriteThroughput = 512.4;
                a.averageReadThroughput = 633.1;
                b.hostname = QStringLiteral("edit-bay-3");
                b.averageWriteThroughput = 498.7;
                b.averageReadThroughput = 610.9;
                // The map is assigned as plain data, which notifies nobody, so the signal is
                // emitted by hand to make the views read it.
                app.multiClientTestManager().aggregatedResults = {{QUuid::createUuid(), a}, {QUuid::createUuid(), b}};
                emit app.multiClientTestManager().changed();
            }
        } else if (state == "lucid") {
            // The panel as the results card shows it (the command comes from the LucidLink tool).
            auto* card = new QWidget(nullptr, Qt::Window);
            card->setAttribute(Qt::WA_DeleteOnClose);
            auto* layout = new QVBoxLayout(card);
            layout->setContentsMargins(28, 20, 28, 20);
            layout->addWidget(new LucidCachePanel(QStringLiteral("lucid --instance 2001 cache --off"), card));
            card->resize(640, 130);
            card->move(0, 820);
            card->show();
        }
    };
    QTimer::singleShot(200, setUp);
    // The exit code tells a calling script whether the picture was written. A delay that is not a
    // number converts to 0, which takes the picture before setUp has run.
    QTimer::singleShot(parser.value("delay").toInt(), [&] {
        const bool ok = preview::saveScreen(parser.value("out"));
        std::printf("%s %s\n", ok ? "saved" : "FAILED", qPrintable(parser.value("out")));
        qapp.exit(ok ? 0 : 1);
    });
    return qapp.exec();
}
