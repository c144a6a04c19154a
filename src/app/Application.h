#pragma once

#include "testrun/PerformanceTestViewModel.h"

#include <QObject>
#include <QString>

#include <memory>

class AppViewModel;
class MultiClientBridge;
class MultiClientTestManager;
class PreferencesManager;
class SecretStore;
class TolmClient;
class TolmPeerManager;

// The program's shared objects and how they are connected, in one place. The window
// and the headless harnesses each create one Application and use its objects; none
// of them creates or connects these objects by hand. Main thread only.
//
// Created in this order, each before the ones that need it:
//   PreferencesManager        the settings (kept settings loaded, the secret from the store)
//   AppViewModel              application-level state
//   TolmPeerManager           discovery and connections of the multi-client test, with
//                             the secret the settings hold now
//   MultiClientTestManager    joins a controller's run with its clients' results (creates
//                             its TolmCoordinator)
//   TolmClient                the client role, with the secret the settings hold now
//   PerformanceTestViewModel  the main view's model, reaching the four above through
//                             its references and a MultiClientBridge
//
// Connected once, at creation: the view model's settings, application location and
// multi-client bridge; the client role runs its tests on the view model, and every
// finished client run goes back to the client role to be sent; a new shared secret in
// the settings reaches the peer manager and the client role.
//
// Each time the window is shown, restoreBookmarks() brings back access to the folders
// stored under the two bookmark keys, without waiting for them. Each time the main view
// is shown, mainViewShown() copies the secret into the peer manager and the client role
// and calls the view model's onAppear(); when it closes, mainViewHidden() calls
// onDisappear().
class Application : public QObject {
    Q_OBJECT
public:
    struct Options {
        // The credential store of the shared secret; empty: the desktop's Secret Service.
        std::shared_ptr<SecretStore> secretStore;
        // The installation's file holding the factory default secret.
        QString factoryDefaultSecretFile;
        // What the view model works with; empty members take the running system's.
        PerformanceTestViewModel::Dependencies viewModel;
    };

    // The running system's objects.
    static Options systemOptions();

    explicit Application(Options options = systemOptions(), QObject* parent = nullptr);
    ~Application() override;
    Application(const Application&) = delete;
    Application& operator=(const Application&) = delete;

    PreferencesManager& preferences() const { return *m_preferences; }
    AppViewModel& appViewModel() const { return *m_appViewModel; }
    TolmPeerManager& peerManager() const { return *m_peerManager; }
    MultiClientTestManager& multiClientTestManager() const { return *m_multiClientTestManager; }
    TolmClient& tolmClient() const { return *m_tolmClient; }
    PerformanceTestViewModel& viewModel() const { return *m_viewModel; }
    // The multi-client layer as the view model sees it.
    MultiClientBridge& multiClientBridge() const { return *m_bridge; }

    // Resolves each stored bookmark on a worker (at most 2 s each); a folder that
    // answers is recorded as accessed on the main thread. Returns at once.
    void restoreBookmarks();
    void mainViewShown();
    void mainViewHidden();

private:
    std::unique_ptr<PreferencesManager> m_preferences;
    std::unique_ptr<AppViewModel> m_appViewModel;
    std::unique_ptr<TolmPeerManager> m_peerManager;
    std::unique_ptr<MultiClientTestManager> m_multiClientTestManager;
    std::unique_ptr<TolmClient> m_tolmClient;
    std::unique_ptr<MultiClientBridge> m_bridge;
    std::unique_ptr<PerformanceTestViewModel> m_viewModel;
};
