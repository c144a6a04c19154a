#pragma once

#include <QSettings>
#include <QString>
#include <QVariant>

#include <memory>
#include <mutex>

// The user defaults: one QSettings file shared by the whole process.
// Worker threads (the log, the engine) read "debugLogging" and "DeveloperMode"
// through atomic mirrors instead of touching QSettings.
class AppSettings {
public:
    static QVariant value(const QString& key, const QVariant& fallback = {});
    static void setValue(const QString& key, const QVariant& value);
    static bool contains(const QString& key);
    static void remove(const QString& key);
    static void sync();
    // Forgets every key (the application's reset).
    static void clear();
    // The file behind the store, for the reset and for tests.
    static QString fileName();

    static bool debugLogging();
    static bool developerMode();

    // Reopens the store after HOME/XDG_CONFIG_HOME changed (tests only).
    static void reopen();

private:
    static QSettings& store();
    static void refreshMirrors();
};
