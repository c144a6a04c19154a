/*
 * Deletes the application's stored state step by step, then looks again at what is there.
 * resetOnWorker() passes each path through refusal() before touching it; a failed step leaves
 * through the fail lambda, which records the error and a fresh remainingState(). Steps already
 * done are not undone. Success rests on that last look, not merely on every deletion having
 * returned without an error.
 */
#include "app/ApplicationReset.h"

#include "core/AppPaths.h"
#include "core/AppSettings.h"
#include "core/LogManager.h"
#include "core/PreferencesManager.h"
#include "platform/NoFollowFiles.h"
#include "core/SecretStore.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

namespace ApplicationReset {

namespace {

using NoFollowFiles::Kind;

// Refuses a path that is not this program's, or that is a link.
QString refusal(const QString& path, const QString& expectedEnding) {
    // The form of the path is tested before the file system is consulted. An empty result means
    // the path may be deleted.
    if (!isExpectedPath(path, expectedEnding))
        return QStringLiteral("%1 is not the application's own path").arg(path);
    if (NoFollowFiles::kindOf(path) == Kind::symlink)
        return QStringLiteral("%1 is a symbolic link").arg(path);
    return {};
}

QString failure(const QString& path, int error) {
    return QStringLiteral("%1: %2").arg(path, NoFollowFiles::errorText(error));
}

}  // namespace

Targets currentTargets() {
    return {AppPaths::appSupportDirectory(), AppSettings::fileName(), AppPaths::logDirectory()};
}

bool isExpectedPath(const QString& path, const QString& expectedEnding) {
    // With the ending "/com.pelmar.vellumtide", "/home/u/com.pelmar.vellumtide" passes.
    // "/home/u/../com.pelmar.vellumtide" fails because cleaning changes it, and the bare ending
    // fails the size test, so a folder directly under the root is refused.
    return QDir::isAbsolutePath(path) && QDir::cleanPath(path) == path && path.endsWith(expectedEnding) &&
           path.size() > expectedEnding.size();
}

bool isOwnLogFileName(const QString& name) {
    // Built on first use and never destroyed, so a worker still running at exit can use it. The
    // anchoring makes the whole name count: a rotated name with ".bak" after it does not match.
    static const QRegularExpression& rotated = *new QRegularExpression(
        QRegularExpression::anchoredPattern(QStringLiteral("vellumtide_[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}-[0-9]{2}-[0-9]{2}\\.log")));
    return name == LogManager::logFileName || rotated.match(name).hasMatch();
}

Outcome resetOnWorker(const Targets& targets, const std::shared_ptr<SecretStore>& secretStore) {
    Outcome outcome;
    const auto fail = [&](const QString& error) {
        outcome.error = error;
        outcome.remaining = remainingState(targets, secretStore);
        return outcome;
    };

    // 1. The data folder, with the default test folder inside it.
    if (const QString refused = refusal(targets.dataFolder, QStringLiteral("/com.pelmar.vellumtide")); !refused.isEmpty())
        return fail(refused);
    // A missing folder counts as done, so a reset repeated after a later step failed gets past
    // this one.
    if (NoFollowFiles::kindOf(targets.dataFolder) != Kind::missing) {
        if (const int error = NoFollowFiles::removeTree(targets.dataFolder)) return fail(failure(targets.dataFolder, error));
        logInfo(QStringLiteral("Successfully deleted Application Support directory"));
    }

    // 2. The settings: the live store is emptied first, so nothing writes them back.
    if (const QString refused = refusal(targets.settingsFile, QStringLiteral("/pelmar/vellumtide.ini")); !refused.isEmpty())
        return fail(refused);
    AppSettings::clear();
    if (NoFollowFiles::kindOf(targets.settingsFile) != Kind::missing) {
        if (const int error = NoFollowFiles::removeFile(targets.settingsFile)) return fail(failure(targets.settingsFile, error));
        logInfo(QStringLiteral("Successfully deleted preferences file"));
    }
    logInfo(QStringLiteral("Successfully reset UserDefaults"));

    // 3. The shared secret in the credential store.
    if (secretStore) {
        const SecretStoreResult removed = secretStore->remove(PreferencesManager::secretKey);
        if (!removed.ok)
            return fail(QStringLiteral("The shared secret could not be removed from the credential store: ") + removed.error);
    }

    // 4. The log files; the folder itself goes only when nothing else is in it.
    if (const QString refused = refusal(targets.logFolder, QStringLiteral("/pelmar")); !refused.isEmpty()) return fail(refused);
    const NoFollowFiles::Folder logs = NoFollowFiles::list(targets.logFolder);
    if (logs.kind == Kind::directory) {
        for (const NoFollowFiles::Entry& entry : logs.entries) {
            // Subfolders, links and files with other names stay, since the folder may hold more
            // than this program's logs.
            if (entry.kind != Kind::file || !isOwnLogFileName(entry.name)) continue;
            const QString path = targets.logFolder + QLatin1Char('/') + entry.name;
            if (const int error = NoFollowFiles::removeFile(path)) return fail(failure(path, error));
        }
        // rmdir() removes only an empty folder, so its failure is an accepted result and is not
        // checked.
        QDir().rmdir(targets.logFolder);
    }

    // Checked before the next log line, which starts a new log file.
    outcome.remaining = remainingState(targets, secretStore);
    if (logs.kind == Kind::directory) logInfo(QStringLiteral("Successfully deleted log files"));
    outcome.success = outcome.remaining.isEmpty();
    if (!outcome.success) outcome.error = QStringLiteral("Some application data is still there: ") + outcome.remaining.join(QStringLiteral(", "));
    return outcome;
}

QStringList remainingState(const Targets& targets, const std::shared_ptr<SecretStore>& secretStore) {
    QStringList remaining;
    if (NoFollowFiles::kindOf(targets.dataFolder) != Kind::missing) remaining << targets.dataFolder;
    if (NoFollowFiles::kindOf(targets.settingsFile) != Kind::missing) remaining << targets.settingsFile;
    const NoFollowFiles::Folder logs = NoFollowFiles::list(targets.logFolder);
    // Only the name counts here, not the kind: a link called "vellumtide.log" is skipped by the
    // deletion but listed as remaining, and the reset then reports no success.
    for (const NoFollowFiles::Entry& entry : logs.entries)
        if (isOwnLogFileName(entry.name)) remaining << targets.logFolder + QLatin1Char('/') + entry.name;
    if (secretStore) {
        const SecretStoreResult stored = secretStore->read(PreferencesManager::secretKey);
        // A read that fails for another reason than an unavailable store leaves the secret's state
        // unknown, so it is reported as remaining. An unavailable store adds nothing unless a
        // value came back.
        if (!stored.ok && !stored.unavailable)
            remaining << QStringLiteral("the shared secret (the credential store did not answer)");
        else if (!stored.value.isEmpty()) remaining << QStringLiteral("the shared secret");
    }
    return remaining;
}

}  // namespace ApplicationReset
