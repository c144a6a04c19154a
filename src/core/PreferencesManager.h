#pragma once

#include "core/AppearanceMode.h"

#include <QObject>
#include <QString>

#include <memory>
#include <optional>

class SecretStore;

// The application's settings object, created once at start-up and edited in place
// by the settings sheet. Appearance and debug logging are kept in the settings file,
// the shared secret in the user's credential store; the cache default and the graph
// settings live in memory only. The graph numbers follow their texts only on save.
class PreferencesManager : public QObject {
    Q_OBJECT
    Q_PROPERTY(AppearanceMode appearanceMode READ appearanceMode WRITE setAppearanceMode NOTIFY appearanceModeChanged)
    Q_PROPERTY(bool disableCacheEnabled READ disableCacheEnabled WRITE setDisableCacheEnabled NOTIFY disableCacheEnabledChanged)
    Q_PROPERTY(bool debugLogging READ debugLogging WRITE setDebugLogging NOTIFY debugLoggingChanged)
    Q_PROPERTY(QString networkSharedSecret READ networkSharedSecret WRITE setNetworkSharedSecret NOTIFY networkSharedSecretChanged)
    Q_PROPERTY(double graphSamplingRate READ graphSamplingRate WRITE setGraphSamplingRate NOTIFY graphSamplingRateChanged)
    Q_PROPERTY(double graphRefreshRate READ graphRefreshRate WRITE setGraphRefreshRate NOTIFY graphRefreshRateChanged)
    Q_PROPERTY(double graphHistoryDuration READ graphHistoryDuration WRITE setGraphHistoryDuration NOTIFY graphHistoryDurationChanged)
    Q_PROPERTY(QString graphSamplingRateString READ graphSamplingRateString WRITE setGraphSamplingRateString NOTIFY graphSamplingRateStringChanged)
    Q_PROPERTY(QString graphRefreshRateString READ graphRefreshRateString WRITE setGraphRefreshRateString NOTIFY graphRefreshRateStringChanged)
    Q_PROPERTY(QString graphHistoryDurationString READ graphHistoryDurationString WRITE setGraphHistoryDurationString NOTIFY graphHistoryDurationStringChanged)

public:
    // The credential-store key, and the installation's file holding the factory
    // default secret (no secret is built into the program).
    static inline const QString secretKey = QStringLiteral("networkSharedSecret");
    static inline const QString defaultSecretFile = QStringLiteral("/etc/vellumtide/default-secret");

    // Sets the defaults, then loads the kept settings. Main thread.
    explicit PreferencesManager(std::shared_ptr<SecretStore> secretStore,
                                const QString& factoryDefaultSecretFile = defaultSecretFile,
                                QObject* parent = nullptr);

    AppearanceMode appearanceMode() const { return m_appearanceMode; }
    bool disableCacheEnabled() const { return m_disableCacheEnabled; }
    bool debugLogging() const { return m_debugLogging; }
    QString networkSharedSecret() const { return m_networkSharedSecret; }
    double graphSamplingRate() const { return m_graphSamplingRate; }
    double graphRefreshRate() const { return m_graphRefreshRate; }
    double graphHistoryDuration() const { return m_graphHistoryDuration; }
    QString graphSamplingRateString() const { return m_graphSamplingRateString; }
    QString graphRefreshRateString() const { return m_graphRefreshRateString; }
    QString graphHistoryDurationString() const { return m_graphHistoryDurationString; }

    void setAppearanceMode(AppearanceMode value);
    void setDisableCacheEnabled(bool value);
    void setDebugLogging(bool value);
    void setNetworkSharedSecret(const QString& value);
    void setGraphSamplingRate(double value);
    void setGraphRefreshRate(double value);
    void setGraphHistoryDuration(double value);
    void setGraphSamplingRateString(const QString& value);
    void setGraphRefreshRateString(const QString& value);
    void setGraphHistoryDurationString(const QString& value);

    // The installation's default secret (empty when none is configured); the
    // settings sheet warns while the secret still equals it.
    QString factoryDefaultSecret() const { return m_factoryDefaultSecret; }
    // The store holding the secret, for the application's reset.
    std::shared_ptr<SecretStore> secretStore() const { return m_secretStore; }

    // Writes the kept settings, applies the graph texts, stores the secret when it
    // changed (waiting for the credential store) and then posts "AppearanceModeChanged"
    // and "DeveloperSettingsChanged". Returns what could not be stored, as a sentence
    // for the user; empty when everything was. Main thread.
    QString savePreferences();

signals:
    void appearanceModeChanged(AppearanceMode value);
    void disableCacheEnabledChanged(bool value);
    void debugLoggingChanged(bool value);
    void networkSharedSecretChanged(const QString& value);
    void graphSamplingRateChanged(double value);
    void graphRefreshRateChanged(double value);
    void graphHistoryDurationChanged(double value);
    void graphSamplingRateStringChanged(const QString& value);
    void graphRefreshRateStringChanged(const QString& value);
    void graphHistoryDurationStringChanged(const QString& value);

private:
    void loadKeptSettings();
    void movePlainSecret(const QString& secret);

    std::shared_ptr<SecretStore> m_secretStore;
    QString m_factoryDefaultSecret;
    // The secret as loaded (from the store, or what stood in for it), then as last
    // written to the store. Saving writes only a secret that differs from it: a store
    // that could not be read, or that answered "nothing stored" because its unlock
    // prompt was dismissed, may hold a secret nobody has seen, which an unchanged field
    // must never overwrite.
    QString m_secretAsStored;
    // The settings file still holds a plain copy that the store should take over.
    bool m_plainSecretToMove = false;
    // A write of the secret failed. A store that did not answer in time may still take
    // that write later, so what it holds is unknown: the next save writes the field
    // even when it reads as the secret last stored.
    bool m_secretWriteFailed = false;

    AppearanceMode m_appearanceMode = AppearanceMode::automatic;
    bool m_disableCacheEnabled = true;
    bool m_debugLogging = false;
    QString m_networkSharedSecret;
    double m_graphSamplingRate = 0.1;
    double m_graphRefreshRate = 0.1;
    double m_graphHistoryDuration = 60.0;
    QString m_graphSamplingRateString = QStringLiteral("0.1");
    QString m_graphRefreshRateString = QStringLiteral("0.1");
    QString m_graphHistoryDurationString = QStringLiteral("60.0");
};

// A graph setting typed as text: a whole C-locale number that is finite and above
// zero, else none (a zero interval would spin the GUI thread).
std::optional<double> parseGraphSetting(const QString& text);
