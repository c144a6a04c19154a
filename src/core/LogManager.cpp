/*
 * Appends lines to one log file and moves that file aside once it has grown too large. The size is
 * checked only during construction, so the file may pass the limit while the process runs.
 * Messages go through log(), which puts time and level in front, to writeToFile(), which opens,
 * appends and closes under the mutex. File errors are printed to standard output and not returned
 * to the caller.
 */
#include "core/LogManager.h"

#include "core/AppPaths.h"
#include "core/AppSettings.h"

#include <QDateTime>
#include <QDir>
#include <QFile>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QString timeText() {
    return QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

void printToStdout(const QString& text) {
    const QByteArray bytes = text.toUtf8();
    std::fprintf(stdout, "%s\n", bytes.constData());
    std::fflush(stdout);
}

// A rotated file of the same second must survive: never move over an existing name.
bool moveWithoutReplacing(const QByteArray& from, const QByteArray& to) {
    if (::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE) == 0) return true;
    // Any other error, such as EEXIST for a taken name, is final.
    if (errno != EINVAL && errno != ENOSYS) return false;
    // Filesystems without RENAME_NOREPLACE: link() refuses an existing name as well.
    if (::link(from.constData(), to.constData()) != 0) return false;
    ::unlink(from.constData());
    return true;
}

}  // namespace

LogManager& LogManager::shared() {
    // Never destroyed: threads that outlive main() (a file step stuck on a dead
    // mount) may still log while static objects are torn down.
    static LogManager* instance = new LogManager(AppPaths::logDirectory());
    return *instance;
}

LogManager::LogManager(const QString& directory) : m_directory(directory) {
    // Must come first: opening the log later creates the file but not its folder.
    QDir().mkpath(m_directory);
    rotateIfNeeded();
}

void LogManager::rotateIfNeeded() {
    const QByteArray path = QFile::encodeName(logFilePath());
    struct stat st {};
    if (::stat(path.constData(), &st) != 0) {
        // No log yet is normal on a first start, so that case stays silent.
        if (errno != ENOENT && errno != ENOTDIR)
            printToStdout(QStringLiteral("Error rotating log file: ") + QString::fromLocal8Bit(std::strerror(errno)));
        return;
    }
    // A file of exactly 10485760 bytes stays; one byte more rotates it.
    if (static_cast<quint64>(st.st_size) <= maxLogSizeBytes) return;

    QString stamp = timeText();
    // 14:05:09 becomes 14-05-09, since some filesystems refuse colons in names.
    stamp.replace(QLatin1Char(':'), QLatin1Char('-'));
    const QString baseName = logFileName.left(logFileName.lastIndexOf(QLatin1Char('.')));
    const QString newName = baseName + QLatin1Char('_') + stamp + QStringLiteral(".log");
    const QByteArray newPath = QFile::encodeName(m_directory + QLatin1Char('/') + newName);

    if (!moveWithoutReplacing(path, newPath)) {
        printToStdout(QStringLiteral("Error rotating log file: ") + QString::fromLocal8Bit(std::strerror(errno)));
        return;
    }
    // The old name is free now, so this line creates the new log and opens it.
    writeToFile(QStringLiteral("Log file rotated from ") + logFileName + QStringLiteral(" to ") + newName);
}

void LogManager::log(const QString& message, const QString& level) {
    writeToFile(QLatin1Char('[') + timeText() + QStringLiteral("] [") + level + QStringLiteral("] ") + message);
}

void LogManager::logDebug(const QString& message) {
    if (AppSettings::debugLogging()) log(message, QStringLiteral("DEBUG"));
}

void LogManager::writeToFile(const QString& line) {
    const QByteArray bytes = (line + QLatin1Char('\n')).toUtf8();
    const QByteArray path = QFile::encodeName(logFilePath());

    std::lock_guard lock(m_mutex);
    // O_APPEND puts each write at the current end, even if another process appends too.
    const int fd = ::open(path.constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) {
        printToStdout(QStringLiteral("Error writing to log file: ") + QString::fromLocal8Bit(std::strerror(errno)));
        return;
    }
    const char* data = bytes.constData();
    qsizetype left = bytes.size();
    // write() may take only part of the line; the held lock keeps other threads' text out between
    // the pieces.
    while (left > 0) {
        const ssize_t n = ::write(fd, data, static_cast<size_t>(left));
        if (n < 0) {
            if (errno == EINTR) continue;
            printToStdout(QStringLiteral("Error writing to log file: ") + QString::fromLocal8Bit(std::strerror(errno)));
            break;
        }
        data += n;
        left -= n;
    }
    ::close(fd);
}
