/*
 * Points HOME and the XDG folders at a new temporary folder kept in g_home, under which
 * makeTempFolder() creates further ones. isolateUserFolders() has to run first, as g_home is empty
 * until then.
 */
#include "support/TestEnvironment.h"

#include "core/AppSettings.h"

#include <QDir>
#include <QFile>

#include <cstdlib>
#include <string>

namespace {
QString g_home;
}

namespace TestEnvironment {

void isolateUserFolders() {
    const char* base = std::getenv("TMPDIR");
    // An empty TMPDIR counts as unset and gives /tmp/vt-test-XXXXXX.
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/vt-test-XXXXXX";
    if (!::mkdtemp(pattern.data())) std::abort();
    g_home = QString::fromStdString(pattern);
    const auto set = [](const char* name, const QString& value) {
        ::setenv(name, QFile::encodeName(value).constData(), 1);
    };
    set("HOME", g_home);
    set("XDG_CONFIG_HOME", g_home + "/.config");
    set("XDG_DATA_HOME", g_home + "/.local/share");
    set("XDG_STATE_HOME", g_home + "/.local/state");
    set("XDG_CACHE_HOME", g_home + "/.cache");
    ::unsetenv("XDG_CURRENT_DESKTOP");
}

QString home() { return g_home; }

void resetSettings() {
    AppSettings::clear();
    AppSettings::reopen();
}

QString makeTempFolder(const QString& prefix) {
    QByteArray pattern = QFile::encodeName(g_home + "/" + prefix + "-XXXXXX");
    // mkdtemp replaces the X's in place, so pattern then holds the real name; a failure gives an
    // empty string.
    if (!::mkdtemp(pattern.data())) return {};
    return QFile::decodeName(pattern);
}

}  // namespace TestEnvironment
