#include "engine/TestFolder.h"

#include "core/ElasticExecutor.h"
#include "core/LogManager.h"
#include "engine/FileOperationUtility.h"
#include "platform/FileSystem.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>

#include <cerrno>
#include <system_error>

namespace {

constexpr std::size_t initialFileBytes = 1024;

QString systemErrorText(int error) { return QString::fromStdString(std::generic_category().message(error)); }

// 0 or errno.
int writeZeroFile(const QString& path) {
    const char zeros[initialFileBytes] = {};
    return FileSystem::writeWholeFile(path, zeros, sizeof zeros);
}

}  // namespace

namespace TestFolder {

QString pathFor(const QString& prefix, const QString& location, const QString& mountPath) {
    const QString name = prefix + QLatin1Char('_') + QString::number(QDateTime::currentSecsSinceEpoch());
    QString base = location;
    if (base.isEmpty()) base = mountPath;
    if (base.isEmpty()) {
        logWarning(QStringLiteral("No valid location or mount path provided for test directory"));
        base = QDir::tempPath();
    }
    return base + QLatin1Char('/') + name;
}

std::optional<QString> create(const QString& path) {
    if (!QDir().mkpath(QFileInfo(path).absolutePath())) {
        logError(QStringLiteral("Error creating test directory: ") + systemErrorText(errno));
        return std::nullopt;
    }
    QString candidate = path;
    for (int suffix = 1;; ++suffix) {
        const int error = FileSystem::makeDirectoryExclusively(candidate);
        if (error == 0) break;
        if (error != EEXIST || suffix > 1000) {
            logError(QStringLiteral("Error creating test directory: ") + systemErrorText(error));
            return std::nullopt;
        }
        candidate = path + QLatin1Char('_') + QString::number(suffix);
    }
    if (!FileSystem::isDirectoryNoFollow(candidate)) {
        logError(QStringLiteral("Directory doesn't exist after creation attempt: ") + candidate);
        return std::nullopt;
    }
    logInfo(QStringLiteral("Created test directory: ") + candidate);
    return candidate;
}

QStringList createInitialFiles(const QString& folder, std::int64_t slotCount) {
    QStringList made;
    for (std::int64_t slot = 0; slot < slotCount; ++slot) {
        const QString path = folder + QStringLiteral("/streaming_write_initial_%1.dat").arg(slot);
        if (const int error = writeZeroFile(path); error != 0) {
            logError(QStringLiteral("Error creating initial file: ") + systemErrorText(error));
            continue;
        }
        made.append(path);
        logDebug(QStringLiteral("Created initial file with content: ") + QFileInfo(path).fileName());
    }
    return made;
}

QStringList createCycleFiles(const QString& folder, std::int64_t cycle, std::int64_t slotCount) {
    QStringList made;
    for (std::int64_t slot = 0; slot < slotCount; ++slot) {
        const QString path = folder + QStringLiteral("/streaming_write_%1_%2.dat").arg(cycle).arg(slot);
        if (const int error = writeZeroFile(path); error != 0) {
            logWarning(QStringLiteral("Error creating cycle file: ") + systemErrorText(error));
            continue;
        }
        made.append(path);
        logDebug(QStringLiteral("Created cycle file with content: ") + path);
    }
    return made;
}

void deleteInBackground(const std::optional<QString>& folder, const QStringList& lingeringFiles) {
    runOnElasticThread([folder, lingeringFiles] {
        if (!folder) {
            logWarning(QStringLiteral("No test directory path to clean up"));
            return;
        }
        const auto deletion = FileOperationUtility::deleteDirectoryWithRetries(*folder, 5);
        if (deletion.success) {
            logInfo(QStringLiteral("Removed test directory: ") + *folder);
            return;
        }
        logWarning(QStringLiteral("Failed to delete directory after %1 attempts: %2")
                       .arg(deletion.attempts)
                       .arg(deletion.lastError.value_or(QStringLiteral("Unknown error"))));
        logWarning(QStringLiteral("Test directory must be manually deleted server side."));
        FileOperationUtility::forceCloseLingeringHandles(lingeringFiles);
    });
}

}  // namespace TestFolder
