#include "core/AppPaths.h"
#include "core/LogManager.h"
#include "support/TestEnvironment.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QThread>

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>

namespace {

QByteArray logText() {
    QFile file(LogManager::shared().logFilePath());
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool waitFor(const std::function<bool()>& condition, int milliseconds) {
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        if (timer.elapsed() > milliseconds) return false;
        QThread::msleep(50);
    }
    return true;
}

// A run's leftover in the default test folder, an hour old: what the quit clean-up removes.
QString makeLeftover() {
    const QString folder = AppPaths::testDataDirectory() + QStringLiteral("/Vellumtide_Test_Data_1700000000");
    QDir().mkpath(folder);
    QFile file(folder + QStringLiteral("/streaming_write_1_0.dat"));
    if (file.open(QIODevice::WriteOnly)) file.write(QByteArray(4096, 'x'));
    file.close();
    const auto old = std::filesystem::file_time_type::clock::now() - std::chrono::hours(1);
    std::filesystem::last_write_time((folder + QStringLiteral("/streaming_write_1_0.dat")).toStdString(), old);
    std::filesystem::last_write_time(folder.toStdString(), old);
    return folder;
}

// The program, started as a desktop would, up to the point where it has begun its launch.
void start(QProcess& app, const qsizetype logBefore) {
    app.setProgram(QStringLiteral(VELLUMTIDE_APP));
    app.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    app.start();
    ASSERT_TRUE(app.waitForStarted(10000));
    ASSERT_TRUE(waitFor([&] { return logText().indexOf("VellumtideApp: Initializing app", logBefore) >= 0; }, 30000))
        << "the program never began its launch";
}

}  // namespace

// Ending the program with a signal — the session ending, the terminal it was started from
// closing, Ctrl+C — goes through the quit clean-up, as Quit does: a run's files do not
// stay behind.
TEST(QuitSignals, EachEndsTheProgramThroughTheQuitCleanUp) {
    for (const int signal : {SIGTERM, SIGHUP, SIGINT}) {
        SCOPED_TRACE(strsignal(signal));
        const QString leftover = makeLeftover();
        const qsizetype logBefore = logText().size();
        QProcess app;
        start(app, logBefore);
        ASSERT_EQ(::kill(static_cast<pid_t>(app.processId()), signal), 0);
        ASSERT_TRUE(app.waitForFinished(60000));
        EXPECT_EQ(app.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(app.exitCode(), 0);
        EXPECT_GE(logText().indexOf("Application will terminate", logBefore), 0);
        EXPECT_FALSE(QFileInfo::exists(leftover));
    }
}

// Started with the hang-up signal ignored (nohup): closing the terminal does not end it.
TEST(QuitSignals, AnIgnoredHangUpStaysIgnored) {
    const qsizetype logBefore = logText().size();
    QProcess app;
    app.setChildProcessModifier([] { ::signal(SIGHUP, SIG_IGN); });
    start(app, logBefore);
    ASSERT_EQ(::kill(static_cast<pid_t>(app.processId()), SIGHUP), 0);
    EXPECT_FALSE(app.waitForFinished(1500));
    EXPECT_EQ(app.state(), QProcess::Running);
    ASSERT_EQ(::kill(static_cast<pid_t>(app.processId()), SIGTERM), 0);
    ASSERT_TRUE(app.waitForFinished(60000));
    EXPECT_EQ(app.exitCode(), 0);
}

// The headless benchmark (what the README's app command runs without a display): Ctrl+C
// stops its run as the window's Stop does, prints the result so far and removes the
// run's files before it goes.
TEST(QuitSignals, TheHeadlessBenchmarkStopsItsRunAndRemovesItsFiles) {
    const QString location = TestEnvironment::makeTempFolder(QStringLiteral("bench"));
    const auto runFolders = [&] {
        return QDir(location).entryList({QStringLiteral("Vellumtide_Test_Data*")}, QDir::Dirs | QDir::NoDotAndDotDot);
    };
    QProcess bench;
    // Far more cycles than it is given time for: it is stopped in the first.
    bench.start(QStringLiteral(VELLUMTIDE_BENCH),
                {QStringLiteral("--location"), location, QStringLiteral("--bytes-per-cycle"), QStringLiteral("512MB"),
                 QStringLiteral("--cycles"), QStringLiteral("1000")});
    ASSERT_TRUE(bench.waitForStarted(10000));
    ASSERT_TRUE(waitFor([&] { return !runFolders().isEmpty(); }, 30000)) << "the run never began";
    ASSERT_EQ(::kill(static_cast<pid_t>(bench.processId()), SIGINT), 0);
    ASSERT_TRUE(bench.waitForFinished(60000));
    EXPECT_EQ(bench.exitStatus(), QProcess::NormalExit);
    const QJsonObject result = QJsonDocument::fromJson(bench.readAllStandardOutput()).object();
    const QString completion =
        result.value(QStringLiteral("details")).toObject().value(QStringLiteral("cycleCompletion")).toString();
    EXPECT_EQ(completion.toStdString(), "Manually stopped");
    EXPECT_TRUE(runFolders().isEmpty()) << runFolders().join(QStringLiteral(", ")).toStdString();
}
