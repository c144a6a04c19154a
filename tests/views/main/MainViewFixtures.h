#pragma once

// A view model on a scripted machine (shares, drives, engine and clock by hand), real
// peers on loopback, and folder panels that answer as the test says.

#include "testrun/ViewModelFakes.h"

#include "core/PreferencesManager.h"
#include "core/SecretStore.h"
#include "multiclient/LoopbackPeers.h"
#include "multiclient/MultiClientTestManager.h"
#include "multiclient/TolmClient.h"
#include "multiclient/TolmPeerManager.h"
#include "views/main/FolderPanels.h"
#include "views/main/MainToolbar.h"
#include "views/main/TolmView.h"

#include <QMainWindow>
#include <QTest>

#include <gtest/gtest.h>

#include <deque>
#include <memory>

inline MountedVolume localDrive(const QString& mountPoint, const QString& name, const QString& bus) {
    MountedVolume volume;
    volume.device = QStringLiteral("/dev/sdz1");
    volume.mountPoint = mountPoint;
    volume.filesystemType = QStringLiteral("ext4");
    volume.formatDescription = QStringLiteral("ext4");
    volume.isLocal = true;
    volume.isBrowsable = true;
    volume.name = name;
    volume.busProtocol = bus;
    return volume;
}

struct ScriptedMachine {
    std::shared_ptr<ScriptedProbe> probe = std::make_shared<ScriptedProbe>();
    std::shared_ptr<ManualScheduler> clock = std::make_shared<ManualScheduler>();
    std::shared_ptr<FakeEngine> engine = std::make_shared<FakeEngine>();
    FakeMultiClient multiClient;
    bool networkVolume = false;
    std::unique_ptr<PerformanceTestViewModel> model;

    ScriptedMachine() {
        model = std::make_unique<PerformanceTestViewModel>(
            scriptedDependencies(probe, clock, engine, [this](const QString&) { return networkVolume; }));
        model->multiClient = &multiClient;
    }
    // Lists the scripted shares and drives in the model.
    void refresh() {
        clock->advance(3);  // past the refresh rate limit
        model->location().refreshShares();
        EXPECT_TRUE(QTest::qWaitFor([&] { return !model->location().isLoadingShares(); }, 10000));
        clock->advance(3);
        QCoreApplication::processEvents();
    }
};

// Folder panels that wait for the test's answer.
class ScriptedPanels final : public FolderPanels {
public:
    void chooseFolder(QWidget* window, const FolderPanelRequest& request, Done done) override {
        requests.push_back(request);
        windows.push_back(window);
        pending.push_back(std::move(done));
    }
    void answer(std::optional<QString> folder) {
        ASSERT_FALSE(pending.empty());
        Done done = std::move(pending.front());
        pending.pop_front();
        done(folder);
        QCoreApplication::processEvents();
    }
    std::vector<FolderPanelRequest> requests;
    std::vector<QWidget*> windows;
    std::deque<Done> pending;
};

// What the main view stands on: a scripted machine, settings over an in-memory secret
// store, peers on the secret "s3cret" with their coordinator and client, and scripted
// folder panels.
struct MainViewObjects {
    MainViewObjects() { peers.setSharedSecret(QStringLiteral("s3cret")); }

    // The main view as the central widget of `window`, its toolbar shown.
    TolmView* placeView(QMainWindow& window) {
        auto* view = new TolmView(TolmView::Objects{&preferences, &peers, &manager, &client, machine.model.get()},
                                  nullptr, &panels);
        window.addToolBar(view->toolbar());
        view->toolbar()->show();
        window.setCentralWidget(view);
        return view;
    }

    ScriptedMachine machine;
    PreferencesManager preferences{std::make_shared<MemorySecretStore>(), QString()};
    TolmPeerManager peers;
    MultiClientTestManager manager{&peers};
    TolmClient client{&peers, QStringLiteral("s3cret")};
    ScriptedPanels panels;
};

// A controller with its coordinator, on loopback.
struct LoopbackController {
    explicit LoopbackController(const QString& secret) : manager(&peers) { peers.setSharedSecret(secret); }
    // Connects to `side` (which becomes a client) and waits for authentication.
    std::shared_ptr<ConnectedClient> admit(ClientSide& side) {
        if (side.peers.role() != PeerRole::client) side.peers.becomeClient();
        EXPECT_TRUE(QTest::qWaitFor([&] { return side.peers.listenerPort() != 0; }, 5000));
        peers.connect(QStringLiteral("127.0.0.1"), side.peers.listenerPort());
        std::shared_ptr<ConnectedClient> client;
        EXPECT_TRUE(QTest::qWaitFor(
            [&] {
                for (const auto& c : peers.connectedClients())
                    if (c->authenticated) client = c;
                return client != nullptr;
            },
            5000));
        return client;
    }
    TolmPeerManager peers;
    MultiClientTestManager manager;
};
