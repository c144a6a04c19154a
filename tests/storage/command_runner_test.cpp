#include "storage/CommandRunner.h"
#include "storage/ShareManager.h"

#include "support/TestEnvironment.h"

#include <QElapsedTimer>
#include <QFile>

#include <gtest/gtest.h>

#include <csignal>

namespace {

std::pair<bool, QString> shell(const QString& script, double timeout = 5.0, const QString& failureText = "caption") {
    return ShareManager::runCommand("/bin/sh", {"-c", script}, timeout, failureText);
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
