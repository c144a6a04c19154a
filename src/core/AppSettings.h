#pragma once

#include <QSettings>
#include <QString>
#include <QVariant>

#include <memory>
#include <mutex>
#include <optional>

// The user defaults: one QSettings file shared by the whole process.
// Worker threads (the log, the engine) read "debugLogging" and "DeveloperMode"
// through atomic mirrors instead of touching QSettings.
class AppSettings {
public:
    static QVariant value(const QString& key, const QVariant& fallback = {});
    static void setValue(const QString& key, const QVariant& value);
    static bool contains(const QString& key);
    // A Boolean setting: a stored true or false (the file holds them as text); any
    // other value, such as a hand-edited "yes" or a number, reads as `fallback`.
    static bool boolValue(const QString& key, bool fallback);
    static void remove(const QString& key);
    // Writes pending changes; false when the file could not be written.
    static bool sync();
    // Forgets every key (the application's reset).
    static void clear();
    // The file behind the store, for the reset and for tests.
    static QString fileName();

    static bool debugLogging();
    static bool developerMode();

    // Reopens the store after HOME/XDG_CONFIG_HOME changed (tests only).
    static void reopen();

    // true/false, or their text in any case; none for anything else.
    static std::optional<bool> strictBool(const QVariant& value);

private:
    static QSettings& store();
    static void refreshMirrors();
};
