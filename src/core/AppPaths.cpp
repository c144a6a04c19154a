/*
 * Works out the application's folders from the XDG variables and the home folder. Paths are
 * computed afresh on each call, and testDataDirectory() alone also creates its folder.
 */
#include "core/AppPaths.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

namespace {

// XDG's rule: the variable when it holds an absolute path, else the home-relative default.
QString xdgDirectory(const char* variable, const char* homeRelativeDefault) {
    // A relative value is ignored like an empty one. "/data/" is cleaned to "/data", so the
    // callers can append "/..." without doubling the slash.
    const QString value = qEnvironmentVariable(variable);
    if (!value.isEmpty() && QDir::isAbsolutePath(value)) return QDir::cleanPath(value);
    return QDir::cleanPath(QDir::homePath() + QLatin1Char('/') + QLatin1String(homeRelativeDefault));
}

}  // namespace

namespace AppPaths {

QString appSupportDirectory() {
    return xdgDirectory("XDG_DATA_HOME", ".local/share") + QStringLiteral("/com.pelmar.vellumtide");
}

QString testDataDirectory() {
    const QString path = appSupportDirectory() + QStringLiteral("/TestData");
    QDir().mkpath(path);
    return path;
}

QString filePanelFolder() {
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    // isDir() is false for a missing folder too, so a configured but absent documents folder falls
    // back to home.
    return !documents.isEmpty() && QFileInfo(documents).isDir() ? documents : QDir::homePath();
}

QString logDirectory() {
    return xdgDirectory("XDG_STATE_HOME", ".local/state") + QStringLiteral("/pelmar");
}

}  // namespace AppPaths
