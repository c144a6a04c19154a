/*
 * Keeps the settings in memory, loads the kept ones during construction and writes them out in
 * savePreferences. The setters share one helper that changes a member and emits its signal, so an
 * edit stays in memory until a save. The shared secret takes its own path: the credential store is
 * asked first, then the settings file, then the factory default. What was loaded or last written
 * is remembered, and together with two flags it decides whether a save writes the secret again.
 */
#include "core/PreferencesManager.h"

#include "core/AppNotifications.h"
#include "core/AppSettings.h"
#include "core/Format.h"
#include "core/LogManager.h"
#include "core/SecretStore.h"

#include <QFile>

#include <cmath>

namespace {

const QString kAppearanceMode = QStringLiteral("appearanceMode");
const QString kDebugLogging = QStringLiteral("debugLogging");

// An empty path or a file that cannot be opened gives an empty string, so having no factory
// default is not an error. At most 256 bytes are read, and trimming drops a trailing newline.
QString readFactoryDefaultSecret(const QString& path) {
    QFile file(path);
    if (path.isEmpty() || !file.open(QIODevice::ReadOnly)) return {};
    return QString::fromUtf8(file.read(256)).trimmed();
}

template <typename T, typename Signal>
void assign(PreferencesManager* owner, T& member, const T& value, Signal changed) {
    // Setting the value already held emits nothing, which keeps two-way bindings from looping.
    if (member == value) return;
    // Stored before the signal goes out, so a slot that calls the getter sees the new value.
    member = value;
    emit(owner->*changed)(member);
}

}  // namespace

std::optional<double> parseGraphSetting(const QString& text) {
    const std::optional<double> value = Format::parseDouble(text);
    // NaN passes the sign test, since NaN <= 0 is false; isfinite is what rejects it.
    if (!value || !std::isfinite(*value) || *value <= 0) return std::nullopt;
    return value;
}

// The secret starts as the factory default and stays so when loading finds no other. Copying it
// relies on m_factoryDefaultSecret being declared before m_networkSharedSecret. The store must not
// be null, as loading reads from it at once.
PreferencesManager::PreferencesManager(std::shared_ptr<SecretStore> secretStore,
                                       const QString& factoryDefaultSecretFile, QObject* parent)
    : QObject(parent),
      m_secretStore(std::move(secretStore)),
      m_factoryDefaultSecret(readFactoryDefaultSecret(factoryDefaultSecretFile)),
      m_networkSharedSecret(m_factoryDefaultSecret) {
    loadKeptSettings();
}

void PreferencesManager::loadKeptSettings() {
    const std::string appearance = AppSettings::value(kAppearanceMode).toString().toStdString();
    // Text that yields no mode leaves the member at its initial value, automatic.
    if (auto mode = fromRawValue<AppearanceMode>(std::string_view(appearance))) setAppearanceMode(*mode);

    setDebugLogging(AppSettings::boolValue(kDebugLogging, false));

    QString secret;
    const SecretStoreResult stored = m_secretStore->read(secretKey);
    if (stored.ok) {
        secret = stored.value;
    } else {
        LogManager::shared().logWarning(QStringLiteral("Could not read the shared secret from the credential store: ") +
                                        Format::forLog(stored.error));
    }
    // A value an earlier installation kept in the settings file is still honoured.
    if (secret.isEmpty()) secret = AppSettings::value(secretKey).toString();
    if (!secret.isEmpty()) setNetworkSharedSecret(secret);
    // Taken after the fallbacks, so a factory default left unchanged does not count as an edit and
    // is not written to the store by a save.
    m_secretAsStored = m_networkSharedSecret;
    // After a failed read it is unknown whether the store holds a secret of its own, so the plain
    // copy stays where it is.
    if (stored.ok && AppSettings::contains(secretKey)) {
        // With an empty store and "abc" in the file, "abc" is written to the store and then
        // removed from the file. With "xyz" in the store, the empty argument skips the write and
        // "abc" is just removed.
        movePlainSecret(stored.value.isEmpty() ? secret : QString());
        // A move the store refused is tried again at the next save.
        m_plainSecretToMove = AppSettings::contains(secretKey);
    }
}

// A secret in the settings file lies on disk in the clear: once the credential store
// holds it (or already holds one of its own, which wins), the plain copy goes.
void PreferencesManager::movePlainSecret(const QString& secret) {
    if (!secret.isEmpty()) {
        const SecretStoreResult written = m_secretStore->write(secretKey, secret);
        if (!written.ok) {
            LogManager::shared().logWarning(
                QStringLiteral("Could not move the shared secret from the settings file to the credential store: ") +
                Format::forLog(written.error));
            // Leaving before the removal keeps the plain copy, and the key still being there is
            // how loadKeptSettings notices the refusal.
            return;
        }
    }
    AppSettings::remove(secretKey);
    if (!AppSettings::sync())
        LogManager::shared().logWarning(QStringLiteral("Could not write the settings file: ") +
                                        Format::forLog(AppSettings::fileName()));
}

// A failure does not end the save: when the store refuses the secret, the settings file is still
// synced, and both messages are returned on separate lines.
QString PreferencesManager::savePreferences() {
    QString problem;
    AppSettings::setValue(kAppearanceMode, QString::fromLatin1(rawValue(m_appearanceMode)));

    // Text that does not parse leaves the number as it was and is not reported: "120" sets the
    // duration to 120, while "abc" or "0" keeps the previous one.
    if (auto value = parseGraphSetting(m_graphHistoryDurationString)) setGraphHistoryDuration(*value);
    if (auto value = parseGraphSetting(m_graphSamplingRateString)) setGraphSamplingRate(*value);
    if (auto value = parseGraphSetting(m_graphRefreshRateString)) setGraphRefreshRate(*value);

    AppSettings::setValue(kDebugLogging, m_debugLogging);

    // Comparing with the stored secret is not enough after a failed write. If changing A to B
    // fails and the user goes back to A, the two are equal again, yet the store may have taken B
    // late; m_secretWriteFailed forces A to be written.
    if (m_networkSharedSecret != m_secretAsStored || m_plainSecretToMove || m_secretWriteFailed) {
        const SecretStoreResult written = m_secretStore->write(secretKey, m_networkSharedSecret);
        m_secretWriteFailed = !written.ok;
        if (written.ok) {
            m_secretAsStored = m_networkSharedSecret;
            m_plainSecretToMove = false;
            // Only now is the old plain copy no longer needed.
            if (AppSettings::contains(secretKey)) AppSettings::remove(secretKey);
        } else {
            LogManager::shared().logWarning(
                QStringLiteral("Could not save the shared secret to the credential store: ") +
                Format::forLog(written.error));
            problem = QStringLiteral("The shared secret could not be saved in the credential store: ") +
                      Format::forLog(written.error, 200);
        }
    }
    // Comes after the secret is handled, so removing the plain copy is part of the same sync.
    if (!AppSettings::sync()) {
        LogManager::shared().logWarning(QStringLiteral("Could not write the settings file: ") +
                                        Format::forLog(AppSettings::fileName()));
        const QString text = QStringLiteral("The settings file could not be written: ") + AppSettings::fileName();
        problem = problem.isEmpty() ? text : problem + QLatin1Char('\n') + text;
    }

    // Posted on each save, even when nothing changed or something failed, unlike the signals from
    // the setters.
    emit AppNotifications::shared().appearanceModeChanged(m_appearanceMode);
    emit AppNotifications::shared().developerSettingsChanged();
    return problem;
}

void PreferencesManager::setAppearanceMode(AppearanceMode value) {
    assign(this, m_appearanceMode, value, &PreferencesManager::appearanceModeChanged);
}
void PreferencesManager::setDisableCacheEnabled(bool value) {
    assign(this, m_disableCacheEnabled, value, &PreferencesManager::disableCacheEnabledChanged);
}
void PreferencesManager::setDebugLogging(bool value) {
    assign(this, m_debugLogging, value, &PreferencesManager::debugLoggingChanged);
}
void PreferencesManager::setNetworkSharedSecret(const QString& value) {
    assign(this, m_networkSharedSecret, value, &PreferencesManager::networkSharedSecretChanged);
}
// A number set here lasts until the next save, which applies the text again: with the text at
// "0.1", a rate of 0.5 returns to 0.1.
void PreferencesManager::setGraphSamplingRate(double value) {
    assign(this, m_graphSamplingRate, value, &PreferencesManager::graphSamplingRateChanged);
}
void PreferencesManager::setGraphRefreshRate(double value) {
    assign(this, m_graphRefreshRate, value, &PreferencesManager::graphRefreshRateChanged);
}
void PreferencesManager::setGraphHistoryDuration(double value) {
    assign(this, m_graphHistoryDuration, value, &PreferencesManager::graphHistoryDurationChanged);
}
void PreferencesManager::setGraphSamplingRateString(const QString& value) {
    assign(this, m_graphSamplingRateString, value, &PreferencesManager::graphSamplingRateStringChanged);
}
void PreferencesManager::setGraphRefreshRateString(const QString& value) {
    assign(this, m_graphRefreshRateString, value, &PreferencesManager::graphRefreshRateStringChanged);
}
void PreferencesManager::setGraphHistoryDurationString(const QString& value) {
    assign(this, m_graphHistoryDurationString, value, &PreferencesManager::graphHistoryDurationStringChanged);
}
