/*
 * Runs LogManager on temporary folders and reads back the files it leaves, covering line format,
 * rotation, concurrent writers, the debug setting and failure reports. Rotation is decided while a
 * LogManager is constructed, so those tests put the old log in place first and then create the
 * object. Failures are reported on stdout, so the tests for them start capturing before
 * construction. Where a name or stamp depends on the clock, a range of seconds is accepted.
 */
#include "core/AppSettings.h"
#include "core/LogManager.h"
#include "support/TestEnvironment.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <thread>

namespace {

// A file that cannot be opened reads as empty, so a missing log shows up as a failed comparison in
// the caller.
QByteArray readAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Sets the exact size by resizing, without writing the content. The ASSERT macros need a void
// function, and a failure returns from this helper only, not from the calling test.
void writeBytes(const QString& path, qint64 size) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_TRUE(file.resize(size));
}

QString timeText(const QDateTime& time) { return time.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")); }

// The rotated names the next seconds would produce.
QStringList rotatedNamesFrom(const QDateTime& start, int seconds) {
    QStringList names;
    // The end is included, so 2 seconds give three names. From 10:00:59 they carry 10-00-59,
    // 10-01-00 and 10-01-01.
    for (int i = 0; i <= seconds; ++i)
        names << QStringLiteral("vellumtide_") + timeText(start.addSecs(i)).replace(QLatin1Char(':'), QLatin1Char('-')) +
                     QStringLiteral(".log");
    return names;
}

}  // namespace

TEST(LogManager, SharedLogLivesInTheStateFolderAndLinesHaveTheExactForm) {
    const QString expected = qEnvironmentVariable("XDG_STATE_HOME") + QStringLiteral("/pelmar/vellumtide.log");
    EXPECT_EQ(LogManager::shared().logFilePath(), expected);

    // These two folder levels are not made here, so the lines can be read back only if LogManager
    // creates the path itself.
    const QString folder = TestEnvironment::makeTempFolder() + QStringLiteral("/Logs/pelmar");
    LogManager log(folder);
    const QDateTime before = QDateTime::currentDateTime();
    log.logWarning(QStringLiteral("x"));
    log.logInfo(QStringLiteral("ShareManager: two\nlines"));
    log.logError(QStringLiteral("e"));
    const QDateTime after = QDateTime::currentDateTime();

    const QStringList lines = QString::fromUtf8(readAll(folder + QStringLiteral("/vellumtide.log"))).split(QLatin1Char('\n'));
    // Three messages, one with a line feed inside, make four lines, and the split adds an empty
    // piece after the last line feed.
    ASSERT_EQ(lines.size(), 5) << lines.join(QLatin1Char('|')).toStdString();
    const QRegularExpression form(QStringLiteral(R"(^\[(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d)\] \[WARNING\] x$)"));
    const auto match = form.match(lines[0]);
    ASSERT_TRUE(match.hasMatch()) << lines[0].toStdString();
    const QDateTime stamped = QDateTime::fromString(match.captured(1), QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    // Stamps carry whole seconds. Compared in milliseconds, a line stamped 10:00:00 would seem
    // older than a start at 10:00:00.700.
    EXPECT_GE(stamped.toSecsSinceEpoch(), before.toSecsSinceEpoch());
    EXPECT_LE(stamped.toSecsSinceEpoch(), after.toSecsSinceEpoch());
    EXPECT_TRUE(lines[1].endsWith(QStringLiteral("] [INFO] ShareManager: two")));
    // A line feed inside a message is written as it is, so the second half has no stamp or level
    // of its own.
    EXPECT_EQ(lines[2], QStringLiteral("lines"));
    EXPECT_TRUE(lines[3].endsWith(QStringLiteral("] [ERROR] e")));
    EXPECT_EQ(lines[4], QString());  // every line ends in a line feed
}

TEST(LogManager, RotatesOnlyAboveTenMebibytes) {
    const QString atLimit = TestEnvironment::makeTempFolder();
    // Exactly 10 * 1024 * 1024 bytes, the largest size that is still left alone; one byte more
    // rotates.
    writeBytes(atLimit + QStringLiteral("/vellumtide.log"), 10485760);
    { LogManager log(atLimit); }
    EXPECT_EQ(QDir(atLimit).entryList(QDir::Files), QStringList{QStringLiteral("vellumtide.log")});
    EXPECT_EQ(QFileInfo(atLimit + QStringLiteral("/vellumtide.log")).size(), 10485760);

    const QString above = TestEnvironment::makeTempFolder();
    writeBytes(above + QStringLiteral("/vellumtide.log"), 10485761);
    const QDateTime before = QDateTime::currentDateTime();
    LogManager log(above);
    // The rotated name holds the second of the rotation, which may be later than the time taken
    // before construction, so the two following seconds are accepted too.
    const QStringList candidates = rotatedNamesFrom(before, 2);

    const QStringList files = QDir(above).entryList(QDir::Files, QDir::Name);
    ASSERT_EQ(files.size(), 2) << files.join(QLatin1Char(',')).toStdString();
    const QString rotated = files[0] == QStringLiteral("vellumtide.log") ? files[1] : files[0];
    EXPECT_TRUE(candidates.contains(rotated)) << rotated.toStdString();
    EXPECT_EQ(QFileInfo(above + QLatin1Char('/') + rotated).size(), 10485761);
    // The fresh log opens with a line naming the file that holds the old content; this line has no
    // stamp or level.
    EXPECT_EQ(readAll(above + QStringLiteral("/vellumtide.log")),
              (QStringLiteral("Log file rotated from vellumtide.log to ") + rotated + QLatin1Char('\n')).toUtf8());

    // Rotation happens once, at creation: further lines just append.
    log.logInfo(QStringLiteral("after"));
    EXPECT_EQ(QDir(above).entryList(QDir::Files).size(), 2);
}

TEST(LogManager, AnExistingRotatedFileIsNeverReplaced) {
    const QString folder = TestEnvironment::makeTempFolder();
    writeBytes(folder + QStringLiteral("/vellumtide.log"), 10485761);
    // Takes the names of this second and the next five, so the rotation meets an existing file
    // even if the clock ticks on before it runs.
    const QStringList taken = rotatedNamesFrom(QDateTime::currentDateTime(), 5);
    for (const QString& name : taken) {
        QFile file(folder + QLatin1Char('/') + name);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("older rotation\n");
    }

    testing::internal::CaptureStdout();
    { LogManager log(folder); }
    const std::string out = testing::internal::GetCapturedStdout();

    EXPECT_EQ(out, std::string("Error rotating log file: ") + std::strerror(EEXIST) + "\n");
    // A refused rotation leaves the oversized log in place under its own name.
    EXPECT_EQ(QFileInfo(folder + QStringLiteral("/vellumtide.log")).size(), 10485761);
    for (const QString& name : taken) EXPECT_EQ(readAll(folder + QLatin1Char('/') + name), "older rotation\n");
}

TEST(LogManager, ConcurrentWritersProduceWholeLines) {
    const QString folder = TestEnvironment::makeTempFolder();
    LogManager log(folder);
    const auto writer = [&log](char tag) {
        const QString message = QString(200, QLatin1Char(tag));
        for (int i = 0; i < 1000; ++i) log.logInfo(message + QString::number(i));
    };
    std::thread a(writer, 'a');
    std::thread b(writer, 'b');
    a.join();
    b.join();

    QStringList lines = QString::fromUtf8(readAll(folder + QStringLiteral("/vellumtide.log"))).split(QLatin1Char('\n'));
    // Removes the empty piece after the final line feed, so that the count below is of real lines.
    ASSERT_EQ(lines.takeLast(), QString());
    ASSERT_EQ(lines.size(), 2000);
    // Needs exactly 200 of one letter and then only digits up to the end, so a line torn or mixed
    // by the other thread does not match.
    const QRegularExpression whole(QStringLiteral(R"(^\[[^\]]+\] \[INFO\] (a{200}|b{200})(\d+)$)"));
    int countA = 0, countB = 0, nextA = 0, nextB = 0;
    for (const QString& line : lines) {
        const auto match = whole.match(line);
        ASSERT_TRUE(match.hasMatch()) << line.toStdString();
        const bool isA = match.captured(1).front() == QLatin1Char('a');
        // Each writer's own lines stay in the order it wrote them.
        EXPECT_EQ(match.captured(2).toInt(), isA ? nextA++ : nextB++);
        (isA ? countA : countB)++;
    }
    EXPECT_EQ(countA, 1000);
    EXPECT_EQ(countB, 1000);
}

TEST(LogManager, DebugLinesFollowTheStoredSetting) {
    TestEnvironment::resetSettings();
    const QString folder = TestEnvironment::makeTempFolder();
    LogManager log(folder);
    const QString file = folder + QStringLiteral("/vellumtide.log");

    // With the settings reset, no value is stored, and that counts as off.
    log.logDebug(QStringLiteral("absent"));
    AppSettings::setValue(QStringLiteral("debugLogging"), false);
    log.logDebug(QStringLiteral("off"));
    // Neither the constructor nor a suppressed debug line creates the file.
    EXPECT_FALSE(QFile::exists(file));

    AppSettings::setValue(QStringLiteral("debugLogging"), true);
    // The same LogManager picks up the change, so the setting is not fixed at construction.
    log.logDebug(QStringLiteral("on"));
    const QString text = QString::fromUtf8(readAll(file));
    EXPECT_TRUE(text.endsWith(QStringLiteral("] [DEBUG] on\n"))) << text.toStdString();
    EXPECT_EQ(text.count(QLatin1Char('\n')), 1);

    AppSettings::remove(QStringLiteral("debugLogging"));
    log.logDebug(QStringLiteral("removed"));
    EXPECT_EQ(readAll(file).count('\n'), 1);
}

TEST(LogManager, AnUnusableFolderIsReportedOnStdoutAndTheProgramGoesOn) {
    const QString base = TestEnvironment::makeTempFolder();
    // With a regular file as a path component, the system answers ENOTDIR, the error text expected
    // below.
    writeBytes(base + QStringLiteral("/blocker"), 1);  // a file where a folder should be
    testing::internal::CaptureStdout();
    LogManager log(base + QStringLiteral("/blocker/pelmar"));
    log.logInfo(QStringLiteral("lost"));
    log.writeToFile(QStringLiteral("lost too"));
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string line = std::string("Error writing to log file: ") + std::strerror(ENOTDIR) + "\n";
    // One report for each of the two lost lines and nothing else: construction on the unusable
    // folder prints nothing itself.
    EXPECT_EQ(out, line + line);
}
