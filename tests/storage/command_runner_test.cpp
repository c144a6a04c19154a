#include "storage/CommandRunner.h"
#include "storage/ShareManager.h"

#include "support/StuckFuseMount.h"
#include "support/TestEnvironment.h"

#include <QElapsedTimer>
#include <QFile>
#include <QTest>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <future>

namespace {

std::pair<bool, QString> shell(const QString& script, double timeout = 5.0, const QString& failureText = "caption") {
    return ShareManager::runCommand("/bin/sh", {"-c", script}, timeout, failureText);
}

// The state letter of a process in /proc/PID/stat ('D': uninterruptible sleep), or 0.
char processState(pid_t pid) {
    QFile file(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!file.open(QIODevice::ReadOnly)) return 0;
    const QByteArray line = file.readAll();
    const qsizetype end = line.lastIndexOf(')');
    return end >= 0 && end + 2 < line.size() ? line[end + 2] : 0;
}

}  // namespace

TEST(CommandRunner, ResultsByExitStatus) {
    EXPECT_EQ(shell("printf 'a b\\n'"), (std::pair{true, QString("a b\n")}));
    EXPECT_EQ(shell("echo only-error >&2"), (std::pair{true, QString()}));
    EXPECT_EQ(shell("printf x; printf y >&2; exit 1"), (std::pair{false, QString("y")}));
    EXPECT_EQ(shell("kill -9 $$"), (std::pair{false, QString()}));
    // Arguments reach the tool as they are: no shell in between.
    EXPECT_EQ(ShareManager::runCommand("/bin/echo", {"$HOME", "a;b", "*"}, 5.0, {}), (std::pair{true, QString("$HOME a;b *\n")}));
}

TEST(CommandRunner, MissingToolFailsAtOnce) {
    QElapsedTimer timer;
    timer.start();
    const auto [ok, text] = ShareManager::runCommand("/nonexistent/tool", {}, 30.0, "Error running tool");
    EXPECT_FALSE(ok);
    EXPECT_EQ(text, "No such file or directory");
    EXPECT_LT(timer.elapsed(), 1000);
    EXPECT_FALSE(ShareManager::runCommand("relative-name", {}, 1.0, {}).first);
}

TEST(CommandRunner, ChattyToolDoesNotStall) {
    // 8 MiB on each pipe, far more than a pipe holds, interleaved.
    const auto [ok, text] =
        shell("head -c 8388608 /dev/zero | tr '\\0' a; head -c 8388608 /dev/zero >&2; echo done >&2", 10.0);
    EXPECT_TRUE(ok);
    EXPECT_EQ(text.size(), static_cast<qsizetype>(CommandRunner::outputLimit));  // kept up to the cap
    EXPECT_TRUE(text.startsWith("aaaa"));
}

TEST(CommandRunner, TimeOutEndsTheToolAndItsChildren) {
    QElapsedTimer timer;
    timer.start();
    const auto [ok, text] = shell("echo started >&2; sleep 30 & echo $! > /dev/null; sleep 30", 0.3);
    EXPECT_FALSE(ok);
    EXPECT_EQ(text, "started\n");  // ended by SIGTERM in time: what it wrote to standard error
    EXPECT_LT(timer.elapsed(), 2000);
}

TEST(CommandRunner, ToolIgnoringSigtermIsKilledAndReaped) {
    const QString pidFile = TestEnvironment::makeTempFolder("runner") + "/pid";
    QElapsedTimer timer;
    timer.start();
    const auto [ok, text] = ShareManager::runCommand(
        "/bin/sh", {"-c", "echo $$ > \"$1\"; trap '' TERM; while :; do sleep 0.05; done", "sh", pidFile}, 0.3, {});
    EXPECT_FALSE(ok);
    EXPECT_EQ(text, CommandRunner::timedOutText);
    EXPECT_LT(timer.elapsed(), 2000);
    EXPECT_GE(timer.elapsed(), 750);  // SIGTERM at 0.3 s, SIGKILL half a second later

    QFile file(pidFile);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const pid_t pid = file.readAll().trimmed().toInt();
    ASSERT_GT(pid, 0);
    EXPECT_EQ(::kill(pid, 0), -1);  // reaped: not even a zombie is left
    EXPECT_EQ(errno, ESRCH);
}

TEST(CommandRunner, ToolStuckInTheKernelDoesNotHoldTheCaller) {
    StuckFuseMount mount;
    if (!mount.isReady()) GTEST_SKIP() << mount.error().toStdString();
    const QString pidFile = TestEnvironment::makeTempFolder("runner") + "/pid";
    auto call = std::async(std::launch::async, [&] {
        QElapsedTimer timer;
        timer.start();
        // A stat on a share whose server never answers: SIGTERM and SIGKILL both stay pending.
        const auto result = ShareManager::runCommand(
            "/bin/sh", {"-c", "echo $$ > \"$1\"; exec /usr/bin/stat \"$2\"", "sh", pidFile, mount.stuckPath()}, 0.3, {});
        return std::pair{result, timer.elapsed()};
    });
    const bool returned = call.wait_for(std::chrono::seconds(5)) == std::future_status::ready;

    QFile file(pidFile);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const pid_t pid = file.readAll().trimmed().toInt();
    ASSERT_GT(pid, 0);
    EXPECT_EQ(processState(pid), 'D');  // killed, and still not gone
    mount.release();                    // also frees a call that did not return
    const auto [result, elapsed] = call.get();
    EXPECT_TRUE(returned);
    EXPECT_EQ(result, (std::pair{false, CommandRunner::timedOutText}));
    EXPECT_LT(elapsed, 2000);
    // Once the kernel lets it go, the tool is reaped behind the caller's back.
    EXPECT_TRUE(QTest::qWaitFor([&] { return ::kill(pid, 0) == -1 && errno == ESRCH; }, 5000));
}

TEST(CommandRunner, GrandchildHoldingThePipeDoesNotHoldTheCall) {
    QElapsedTimer timer;
    timer.start();
    const auto [ok, text] = shell("(sleep 5 >&1 2>&2 &) ; echo quick", 10.0);
    EXPECT_TRUE(ok);
    EXPECT_EQ(text, "quick\n");
    EXPECT_LT(timer.elapsed(), 3000);
}

TEST(CommandRunner, InvalidUtf8IsDecodedLeniently) {
    const auto [ok, text] = shell("printf 'good line\\n\\377\\376 bad\\n'");
    EXPECT_TRUE(ok);
    EXPECT_TRUE(text.startsWith("good line\n"));
    EXPECT_TRUE(text.endsWith(" bad\n"));
    EXPECT_TRUE(text.contains(QChar(0xFFFD)));
}
