#pragma once

#include "app/UpdateFeed.h"
#include "app/UpdateFeedFetcher.h"

#include <QList>
#include <QObject>
#include <QSslCertificate>
#include <QString>
#include <QTimer>
#include <QUrl>

#include <chrono>

// What one update check found.
struct UpdateCheckResult {
    enum class Kind { upToDate, newerVersion, failed };
    Kind kind = Kind::failed;
    bool userInitiated = false;
    UpdateFeed::Release release;  // for newerVersion
    QString error;                // for failed
};
Q_DECLARE_METATYPE(UpdateCheckResult)

// The program's update checks. It reads a feed over HTTPS, compares the newest release
// with the running version and says what it found; it never downloads, runs or
// installs anything. Built without a feed address it cannot check at all. Its two
// settings live in the settings file. Main thread.
class UpdateManager : public QObject {
    Q_OBJECT

public:
    struct Configuration {
        QUrl feedUrl;            // empty: no checks
        QString runningVersion;
        QList<QSslCertificate> extraCaCertificates;
        qint64 maxFeedBytes = 256 * 1024;
        std::chrono::milliseconds timeout{15000};
        std::chrono::milliseconds automaticInterval{std::chrono::hours(24)};
    };

    static inline const QString automaticChecksKey = QStringLiteral("automaticallyCheckForUpdates");
    static inline const QString automaticDownloadsKey = QStringLiteral("automaticallyDownloadUpdates");

    // The process's updater with the feed address this build was configured with.
    static UpdateManager& shared();

    explicit UpdateManager(Configuration configuration, QObject* parent = nullptr);

    // A feed address was configured at all (else every check control is disabled).
    bool hasFeed() const;
    // True while a check may start: a feed is configured and no check is running.
    bool canCheckForUpdates() const { return m_canCheck; }
    // Starts a check the user asked for; does nothing while canCheckForUpdates is false.
    void checkForUpdates();

    bool automaticallyChecksForUpdates() const;
    void setAutomaticallyChecksForUpdates(bool enabled);
    // Kept for the settings sheet; the program never downloads updates itself.
    bool automaticallyDownloadsUpdates() const;
    void setAutomaticallyDownloadsUpdates(bool enabled);

    // Checks now and then once per interval while automatic checking is on.
    void startAutomaticChecks();

    const Configuration& configuration() const { return m_configuration; }

signals:
    void canCheckForUpdatesChanged(bool canCheck);
    void checkFinished(const UpdateCheckResult& result);

private:
    void startCheck(bool userInitiated);
    void handleFeed(const UpdateFeedFetcher::Outcome& outcome);
    void setCanCheck(bool value);

    Configuration m_configuration;
    UpdateFeedFetcher m_fetcher;
    QTimer m_automaticTimer;
    bool m_canCheck = false;
    bool m_checkIsUserInitiated = false;
};
