#pragma once

#include <QString>

#include <mutex>

// The one diagnostic log, "vellumtide.log" in the log folder. Any thread may log;
// each line is appended whole (open, append, close) inside one critical section.
class LogManager {
public:
    static constexpr quint64 maxLogSizeBytes = 10485760;
    static inline const QString logFileName = QStringLiteral("vellumtide.log");

    // The process-wide log in AppPaths::logDirectory(); created (and rotated) once.
    static LogManager& shared();

    // A log in the given folder; creates the folder and rotates like shared() does.
    explicit LogManager(const QString& directory);

    QString logFilePath() const { return m_directory + QLatin1Char('/') + logFileName; }

    void log(const QString& message, const QString& level);
    void logInfo(const QString& message) { log(message, QStringLiteral("INFO")); }
    void logWarning(const QString& message) { log(message, QStringLiteral("WARNING")); }
    void logError(const QString& message) { log(message, QStringLiteral("ERROR")); }
    // Written only while the stored "debugLogging" is true at the moment of the call.
    void logDebug(const QString& message);

    // Appends the text and a line feed exactly as given.
    void writeToFile(const QString& line);

private:
    void rotateIfNeeded();

    QString m_directory;
    std::mutex m_mutex;
};

// Shorthands for the shared log.
inline void logInfo(const QString& message) { LogManager::shared().logInfo(message); }
inline void logWarning(const QString& message) { LogManager::shared().logWarning(message); }
inline void logError(const QString& message) { LogManager::shared().logError(message); }
inline void logDebug(const QString& message) { LogManager::shared().logDebug(message); }
