#include "core/AppSettings.h"

#include <atomic>

namespace {

std::mutex g_mutex;
std::unique_ptr<QSettings> g_settings;
std::atomic<bool> g_debugLogging{false};
std::atomic<bool> g_developerMode{false};

const QString kDebugLogging = QStringLiteral("debugLogging");
const QString kDeveloperMode = QStringLiteral("DeveloperMode");

}  // namespace

QSettings& AppSettings::store() {
    // Caller holds g_mutex.
    if (!g_settings) {
        g_settings = std::make_unique<QSettings>(QSettings::IniFormat, QSettings::UserScope,
                                                 QStringLiteral("pelmar"), QStringLiteral("vellumtide"));
        g_debugLogging = g_settings->value(kDebugLogging, false).toBool();
        g_developerMode = g_settings->value(kDeveloperMode, false).toBool();
    }
    return *g_settings;
}

void AppSettings::refreshMirrors() {
    QSettings& s = store();
    g_debugLogging = s.value(kDebugLogging, false).toBool();
    g_developerMode = s.value(kDeveloperMode, false).toBool();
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
    if (key == kDebugLogging || key == kDeveloperMode) refreshMirrors();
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

void AppSettings::sync() {
    std::lock_guard lock(g_mutex);
    store().sync();
}

void AppSettings::clear() {
    std::lock_guard lock(g_mutex);
    store().clear();
    store().sync();
    refreshMirrors();
}

QString AppSettings::fileName() {
    std::lock_guard lock(g_mutex);
    return store().fileName();
}

bool AppSettings::debugLogging() {
    {
        std::lock_guard lock(g_mutex);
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
    if (g_settings) g_settings->sync();
    g_settings.reset();
    refreshMirrors();
}
