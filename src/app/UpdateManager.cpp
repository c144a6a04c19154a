/*
 * Decides when an update check may run and turns the fetched feed into one UpdateCheckResult. User
 * requests and the automatic timer both go through startCheck(), which closes m_canCheck until
 * handleFeed() has the outcome. The feed is judged by UpdateFeed::evaluate; the result is logged
 * and then emitted.
 */
#include "app/UpdateManager.h"

#include "app/BuildSettings.h"
#include "core/AppSettings.h"
#include "core/Format.h"
#include "core/LogManager.h"

UpdateManager& UpdateManager::shared() {
    // Made on the first call and never deleted, so its timer and network objects are not torn down
    // during static destruction, when the QApplication is already gone.
    static UpdateManager* instance = [] {
        Configuration configuration;
        configuration.feedUrl = QUrl(BuildSettings::updateFeedUrl());
        configuration.runningVersion = BuildSettings::version();
        return new UpdateManager(configuration);
    }();
    return *instance;
}

UpdateManager::UpdateManager(Configuration configuration, QObject* parent)
    : QObject(parent), m_configuration(std::move(configuration)), m_fetcher(this) {
    connect(&m_fetcher, &UpdateFeedFetcher::finished, this, &UpdateManager::handleFeed);
    // The setting is read again at each tick, and a tick that falls into a running check is
    // skipped, not queued.
    connect(&m_automaticTimer, &QTimer::timeout, this, [this] {
        if (automaticallyChecksForUpdates() && m_canCheck) startCheck(false);
    });
    // An empty address means checks were not configured and stays silent; another scheme is worth
    // a line in the log.
    if (!m_configuration.feedUrl.isEmpty() && m_configuration.feedUrl.scheme() != QLatin1String("https"))
        logWarning(QStringLiteral("UpdateManager: the update feed is not an HTTPS address; update checks are off"));
    setCanCheck(hasFeed());
}

bool UpdateManager::hasFeed() const {
    const QUrl& url = m_configuration.feedUrl;
    return url.isValid() && url.scheme() == QLatin1String("https") && !url.host().isEmpty();
}

void UpdateManager::checkForUpdates() {
    if (!m_canCheck) return;
    startCheck(true);
}

void UpdateManager::startCheck(bool userInitiated) {
    // The fetcher's outcome does not say who asked, so it is kept here. Callers test m_canCheck
    // first, so a second check cannot overwrite it while one is running.
    m_checkIsUserInitiated = userInitiated;
    setCanCheck(false);
    m_fetcher.fetch({m_configuration.feedUrl, m_configuration.extraCaCertificates, m_configuration.maxFeedBytes,
                     m_configuration.timeout});
}

void UpdateManager::handleFeed(const UpdateFeedFetcher::Outcome& outcome) {
    // A result starts as Kind::failed, so the two error branches set only the text.
    UpdateCheckResult result;
    result.userInitiated = m_checkIsUserInitiated;
    if (!outcome.error.isEmpty()) {
        result.error = outcome.error;
    } else {
        const UpdateFeed::Verdict verdict = UpdateFeed::evaluate(outcome.body, m_configuration.runningVersion);
        if (const auto* newer = std::get_if<UpdateFeed::NewerRelease>(&verdict)) {
            result.kind = UpdateCheckResult::Kind::newerVersion;
            result.release = newer->release;
        } else if (const auto* malformed = std::get_if<UpdateFeed::Malformed>(&verdict)) {
            result.error = QStringLiteral("The update feed could not be read: ") + malformed->reason;
        } else {
            result.kind = UpdateCheckResult::Kind::upToDate;
        }
    }
    if (result.kind == UpdateCheckResult::Kind::failed)
        logWarning(QStringLiteral("UpdateManager: update check failed: ") + Format::forLog(result.error));
    else if (result.kind == UpdateCheckResult::Kind::newerVersion)
        logInfo(QStringLiteral("UpdateManager: version ") + Format::forLog(result.release.version, 64) +
                QStringLiteral(" is available"));
    // Checking is opened again before the result goes out, so a slot of checkFinished may start
    // another check; the fetcher has already let go of its reply by then.
    setCanCheck(hasFeed());
    emit checkFinished(result);
}

void UpdateManager::setCanCheck(bool value) {
    if (m_canCheck == value) return;
    m_canCheck = value;
    emit canCheckForUpdatesChanged(value);
}

bool UpdateManager::automaticallyChecksForUpdates() const {
    return AppSettings::boolValue(automaticChecksKey, false);
}

void UpdateManager::setAutomaticallyChecksForUpdates(bool enabled) {
    // Stored first, because startAutomaticChecks() reads the setting back and would return early
    // on the old value.
    AppSettings::setValue(automaticChecksKey, enabled);
    if (enabled) startAutomaticChecks();
    else m_automaticTimer.stop();
}

bool UpdateManager::automaticallyDownloadsUpdates() const {
    return AppSettings::boolValue(automaticDownloadsKey, false);
}

void UpdateManager::setAutomaticallyDownloadsUpdates(bool enabled) { AppSettings::setValue(automaticDownloadsKey, enabled); }

void UpdateManager::startAutomaticChecks() {
    // A timer already active makes a repeated call do nothing: no second immediate check and no
    // restart of the interval.
    if (!hasFeed() || !automaticallyChecksForUpdates() || m_automaticTimer.isActive()) return;
    m_automaticTimer.start(m_configuration.automaticInterval);
    // The timer first fires after a full interval, 24 hours by default, so the first check is
    // started here.
    if (m_canCheck) startCheck(false);
}
