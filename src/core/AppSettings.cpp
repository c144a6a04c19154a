/*
 * Gives every thread access to one settings file through a lazily opened QSettings guarded by
 * g_mutex. Two flags are also mirrored in atomics, filled when the store opens and refreshed after
 * each change made here. Public methods take the lock; store() and refreshMirrors() expect it to
 * be held.
 */
#include "core/AppSettings.h"

#include <atomic>

namespace {

// Never destroyed: worker threads that outlive main() may still read settings.
std::mutex g_mutex;
QSettings* g_settings = nullptr;
std::atomic<bool> g_debugLogging{false};
std::atomic<bool> g_developerMode{false};

constexpr QLatin1String kDebugLogging("debugLogging");
constexpr QLatin1String kDeveloperMode("DeveloperMode");

}  // namespace

QSettings& AppSettings::store() {
    // Caller holds g_mutex.
    if (!g_settings) {
        g_settings = new QSettings(QSettings::IniFormat, QSettings::UserScope,
                                                 QStringLiteral("pelmar"), QStringLiteral("vellumtide"));
        // Filled as part of opening, so whoever has called store() once can rely on the mirrors.
        g_debugLogging = strictBool(g_settings->value(kDebugLogging)).value_or(false);
        g_developerMode = strictBool(g_settings->value(kDeveloperMode)).value_or(false);
    }
    return *g_settings;
}

void AppSettings::refreshMirrors() {
    QSettings& s = store();
    g_debugLogging = strictBool(s.value(kDebugLogging)).value_or(false);
    g_developerMode = strictBool(s.value(kDeveloperMode)).value_or(false);
}

QVariant AppSettings::value(const QString& key, const QVariant& fallback) {
    std::lock_guard lock(g_mutex);
    return store().value(key, fallback);
}

// Writes reach the file at once: the store may have been created on a worker thread
// whose event loop never runs QSettings' deferred write.
void AppSettings::setValue(const QString& key, const QVariant& value) {
    std::lock_guard lock(g_mutex);
    store().setValue(key, value);
    store().sync();
    // Runs after the write, since the mirrors are read back from the store.
    if (key == kDebugLogging || key == kDeveloperMode) refreshMirrors();
}

// An INI file gives booleans back as text, while a value set in this process may still be a bool,
// so both are accepted. Anything else, such as "1" or "yes", gives nullopt and leaves the choice
// to the caller.
std::optional<bool> AppSettings::strictBool(const QVariant& value) {
    if (value.typeId() == QMetaType::Bool) return value.toBool();
    if (value.typeId() != QMetaType::QString) return std::nullopt;
    const QString text = value.toString();
    if (text.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0) return true;
    if (text.compare(QLatin1String("false"), Qt::CaseInsensitive) == 0) return false;
    return std::nullopt;
}

bool AppSettings::boolValue(const QString& key, bool fallback) {
    // Takes no lock itself: value() does, and std::mutex must not be locked twice by one thread.
    return strictBool(value(key)).value_or(fallback);
}

bool AppSettings::contains(const QString& key) {
    std::lock_guard lock(g_mutex);
    return store().contains(key);
}

void AppSettings::remove(const QString& key) {
    std::lock_guard lock(g_mutex);
    store().remove(key);
    store().sync();
    if (key == kDebugLogging || key == kDeveloperMode) refreshMirrors();
}

bool AppSettings::sync() {
    std::lock_guard lock(g_mutex);
    store().sync();
    return store().status() == QSettings::NoError;
}

void AppSettings::clear() {
    std::lock_guard lock(g_mutex);
    store().clear();
    store().sync();
    // With the keys gone, both mirrors fall back to false.
    refreshMirrors();
}

QString AppSettings::fileName() {
    std::lock_guard lock(g_mutex);
    return store().fileName();
}

bool AppSettings::debugLogging() {
    {
        std::lock_guard lock(g_mutex);
        // Called for its side effect: the first use opens the file and fills the mirror read
        // below.
        store();
    }
    return g_debugLogging.load(std::memory_order_relaxed);
}

bool AppSettings::developerMode() {
    {
        std::lock_guard lock(g_mutex);
        store();
    }
    return g_developerMode.load(std::memory_order_relaxed);
}

void AppSettings::reopen() {
    std::lock_guard lock(g_mutex);
    // Pending changes are written before the object goes. The pointer must be null by the time
    // refreshMirrors() runs, because that is what makes store() open the file anew.
    if (g_settings) g_settings->sync();
    delete g_settings;
    g_settings = nullptr;
    refreshMirrors();
}
