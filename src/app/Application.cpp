/*
 * Creates the shared objects, hands later ones raw pointers to earlier ones, and joins them
 * through callbacks and signals. The shared secret flows from the preferences to the peer manager
 * and the client role at construction, on each change and again when the main view is shown.
 * Bookmarks take a separate path: restoreBookmarks() only starts the work, and access to a folder
 * begins in the callback.
 */
#include "app/Application.h"

#include "app/AppViewModel.h"
#include "app/KeychainSecretStore.h"
#include "core/AppSettings.h"
#include "core/BookmarkManager.h"
#include "core/Format.h"
#include "core/GrantedFolders.h"
#include "core/LogManager.h"
#include "core/PreferencesManager.h"
#include "multiclient/MultiClientTestManager.h"
#include "multiclient/TolmClient.h"
#include "multiclient/TolmPeerManager.h"
#include "testrun/LocationSelection.h"
#include "testrun/MultiClientBridge.h"

#include <QPointer>

Application::Options Application::systemOptions() {
    Options options;
    options.factoryDefaultSecretFile = PreferencesManager::defaultSecretFile;
    return options;
}

Application::Application(Options options, QObject* parent) : QObject(parent) {
    LogManager::shared().logInfo(QStringLiteral("VellumtideApp: Initializing app"));
    // Filled in before the preferences are created, because they are given this store.
    if (!options.secretStore) options.secretStore = std::make_shared<KeychainSecretStore>();
    m_preferences = std::make_unique<PreferencesManager>(options.secretStore, options.factoryDefaultSecretFile);
    m_appViewModel = std::make_unique<AppViewModel>();
    m_peerManager = std::make_unique<TolmPeerManager>();
    m_peerManager->setSharedSecret(m_preferences->networkSharedSecret());
    m_multiClientTestManager = std::make_unique<MultiClientTestManager>(m_peerManager.get());
    m_tolmClient = std::make_unique<TolmClient>(m_peerManager.get(), m_preferences->networkSharedSecret());
    m_bridge = std::make_unique<MultiClientBridge>(m_peerManager.get(), m_multiClientTestManager.get(),
                                                   m_tolmClient.get());
    m_viewModel = std::make_unique<PerformanceTestViewModel>(std::move(options.viewModel));

    PerformanceTestViewModel& model = *m_viewModel;
    model.preferencesManager = m_preferences.get();
    // The view model keeps these callbacks, so they hold a guarded pointer: with the application
    // model gone, reading gives an empty location and writing does nothing.
    const QPointer<AppViewModel> app(m_appViewModel.get());
    model.appViewModel = PerformanceTestViewModel::AppLocation{
        [app] { return app ? app->selectedLocation() : QString(); },
        [app](const QString& location) {
            if (app) app->setSelectedLocation(location);
        }};
    model.multiClient = m_bridge.get();
    m_tolmClient->setHost(&model);
    connect(&model, &PerformanceTestViewModel::clientTestCompleted, m_tolmClient.get(), &TolmClient::sendFinalResults);
    connect(m_preferences.get(), &PreferencesManager::networkSharedSecretChanged, this, [this](const QString& secret) {
        m_peerManager->setSharedSecret(secret);
        m_tolmClient->setSharedSecret(secret);
    });
}

// Members are destroyed in reverse order, the view model first, while the client role still
// exists. The destructor body runs before that, so this is where the client role has to let go of
// its host.
Application::~Application() {
    // The client role must not start or stop a run on a view model that is going.
    m_tolmClient->setHost(nullptr);
}

void Application::restoreBookmarks() {
    for (const QString& key : {LocationSelection::controllerBookmarkKey, GrantedFolders::settingsKey}) {
        const QVariant stored = AppSettings::value(key);
        if (!stored.isValid()) continue;
        // A client's grants may be a list of bookmarks; each is restored on its own.
        QList<QByteArray> bookmarks;
        // A single stored bookmark becomes a list of one, so the loop below handles both forms: a
        // list of three starts three resolves, a plain byte array one.
        if (stored.typeId() == QMetaType::QVariantList)
            for (const QVariant& item : stored.toList()) bookmarks.append(item.toByteArray());
        else
            bookmarks.append(stored.toByteArray());
        for (const QByteArray& data : bookmarks) {
            // The callback runs after this loop has moved on, so it captures its own copy of the
            // key.
            BookmarkManager::shared().resolveBookmarkInBackground(
                data, 2.0, this, [key](const std::optional<QString>& folder) {
                    // A bookmark that does not resolve, or whose access is refused, is passed over
                    // without a log line here, and the others are unaffected.
                    if (!folder || !BookmarkManager::shared().startAccessing(*folder)) return;
                    LogManager::shared().logInfo(QStringLiteral("VellumtideApp: Resolved bookmark '") + key +
                                                 QStringLiteral("': ") + Format::forLog(*folder));
                });
        }
    }
}

void Application::mainViewShown() {
    // Both objects hold the current secret before onAppear() runs.
    const QString secret = m_preferences->networkSharedSecret();
    m_peerManager->setSharedSecret(secret);
    m_tolmClient->setSharedSecret(secret);
    m_viewModel->monitoring().onAppear();
}

void Application::mainViewHidden() { m_viewModel->monitoring().onDisappear(); }
