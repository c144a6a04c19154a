/*
 * Runs the file operation helpers on real files in temporary folders and judges them by return
 * values, by what is left on disk and, for much of it, by the exact lines they log. Test hooks
 * inject delays and error codes, so timeouts, fallbacks and stalls can be produced on demand. A
 * typical test makes files, opens handles on them, passes handles and paths together through the
 * synchronise, close or verify step, then reads the log. Hooks must be set before the call they
 * are meant to affect, and the log cleared before a second phase whose messages would otherwise
 * mix with the first. The final test needs no files and checks only the arithmetic of planned
 * writes.
 */
#include "EngineTestSupport.h"

#include "engine/FileOperationUtility.h"
#include "engine/StreamingIO.h"
#include "engine/TestFolder.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QScopeGuard>

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace {

class FileOpsTest : public ::testing::Test {
protected:
    // The log is started at debug level before anything else because several tests look for
    // [DEBUG] lines, which would be absent at a higher level.
    void SetUp() override {
        startWithDebugLog();
        folder = TestEnvironment::makeTempFolder(QStringLiteral("ops"));
    }

    // The name may hold subfolders, but they must exist already, since QFile creates none. An
    // existing file of that name is truncated, and size 0 leaves an empty file. The data reaches
    // the file when the local QFile is destroyed on return, so callers can rely on the size
    // straight away. A failed open marks the test failed but still returns the path.
    QString makeFile(const QString& name, qint64 size, char fill = 'a') {
        const QString path = folder + QLatin1Char('/') + name;
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QByteArray(size, fill));
        return path;
    }

    // "precious.txt" ("precious") in a folder of its own, `preciousFolder`, and `link`, "link.dat"
    // in the folder, a symbolic link to it.
    void makeLinkToPreciousFile() {
        preciousFolder = TestEnvironment::makeTempFolder(QStringLiteral("outside"));
        QFile precious(preciousFolder + "/precious.txt");
        // A failing ASSERT leaves only this helper, not the test that called it, which is why
        // callers wrap the call in ASSERT_NO_FATAL_FAILURE.
        ASSERT_TRUE(precious.open(QIODevice::WriteOnly));
        precious.write("precious");
        // Closing flushes the eight bytes before any test reads the file through its path or its
        // link.
        precious.close();
        link = folder + "/link.dat";
        ASSERT_TRUE(QFile::link(preciousFolder + "/precious.txt", link));
    }

    // Tests set hooks and mostly leave them set. GoogleTest builds a new fixture for each test, so
    // this member is created and destroyed once per test, around the hooks that test sets.
    HookReset hooks;
    QString folder;
    QString preciousFolder;
    QString link;
};

TEST_F(FileOpsTest, RandomBufferIsAlignedAndRandom) {
    const auto a = FileOperationUtility::createRandomDataBuffer(1 << 20);
    const auto b = FileOperationUtility::createRandomDataBuffer(1 << 20);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->size(), 1u << 20);
    // Direct I/O needs aligned memory, so the address itself must be a multiple of the alignment,
    // not just the size.
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(a->data()) % DirectIO::alignment, 0u);
    // Two independent random buffers of 1 MiB matching byte for byte is too unlikely to make this
    // check flaky.
    EXPECT_NE(std::memcmp(a->data(), b->data(), a->size()), 0);
    EXPECT_TRUE(logText().contains(QStringLiteral("createRandomDataBuffer: Generated 1048576 bytes in ")));

    clearLog();
    // EIO is the 5 expected in the message below. The failure has to come back as a null buffer,
    // and the log line is counted rather than searched for so that a repeated report would fail
    // the test.
    DirectIO::testHooks().failRandomWithErrno = EIO;
    EXPECT_EQ(FileOperationUtility::createRandomDataBuffer(65536), nullptr);
    EXPECT_EQ(logText().count(QStringLiteral("[ERROR] Error generating random data: 5")), 1);
}

TEST_F(FileOpsTest, OpeningSkipsMissingFilesAndKeepsOrder) {
    // The missing file stands in the middle, so skipping it must not stop the opening of the file
    // after it.
    const QStringList paths{makeFile("a.dat", 4096), folder + "/missing.dat", makeFile("c.dat", 4096)};
    // The second argument selects writing and the third bypassing the cache, as the log and
    // cacheBypassed() confirm below. A missing file is an error when writing but only a warning
    // when reading.
    const auto writers = FileOperationUtility::openFileHandles(paths, true, true);
    EXPECT_EQ(writers.size(), 2u);
    const auto readers = FileOperationUtility::openFileHandles(paths, false, false);
    EXPECT_EQ(readers.size(), 2u);
    const QString log = logText();
    EXPECT_TRUE(log.contains(QStringLiteral("[ERROR] Failed to open file for write: missing.dat")));
    EXPECT_TRUE(log.contains(QStringLiteral("[WARNING] Failed to open file for read: missing.dat")));
    EXPECT_TRUE(log.contains(QStringLiteral("[DEBUG] Disabling write cache")));
    EXPECT_TRUE(log.contains(QStringLiteral("[DEBUG] Successfully set F_NOCACHE for write to c.dat")));
    EXPECT_FALSE(log.contains(QStringLiteral("Disabling read cache")));
    EXPECT_TRUE(writers[0]->cacheBypassed());
    EXPECT_FALSE(readers[0]->cacheBypassed());
    // Closing gets the full path list although there are only two handles: each handle keeps its
    // index in the requested list, so names still match after a skip.
    FileOperationUtility::closeFileHandles(writers, paths, false, 5);
    FileOperationUtility::closeFileHandles(readers, paths, true, 5);
}

TEST_F(FileOpsTest, ClosingNamesHandlesClosesOnceAndReleasesDescriptors) {
    const QStringList paths{makeFile("a.dat", 10), makeFile("b.dat", 10), makeFile("c.dat", 10)};
    // Taken before opening, so that the later comparison shows whether the descriptors opened here
    // have been given back.
    const int before = openDescriptorCount();
    // Four handles are opened but only three paths are passed to the close. The fourth, at index
    // 3, has no path to be named by and appears in the log as handle-3.
    auto handles = FileOperationUtility::openFileHandles(paths + QStringList{paths[0]}, false, false);
    ASSERT_EQ(handles.size(), 4u);
    // The close phase has to report this handle as already closed without a warning, which the
    // absence of WARNING below checks.
    ASSERT_EQ(handles[1]->close(), 0);  // already closed before the close phase
    FileOperationUtility::closeFileHandles(handles, paths, true, 5);
    EXPECT_EQ(openDescriptorCount(), before);
    const QString log = logText();
    EXPECT_TRUE(log.contains(QStringLiteral("Starting controlled sequential read file closing phase")));
    EXPECT_TRUE(log.contains(QStringLiteral("Successfully closed read file: a.dat")));
    EXPECT_TRUE(log.contains(QStringLiteral("File descriptor already closed for read file: b.dat")));
    EXPECT_TRUE(log.contains(QStringLiteral("Successfully closed read file: handle-3")));
    EXPECT_FALSE(log.contains(QStringLiteral("WARNING")));
    // A second close is refused, never passed on to a reused descriptor number.
    EXPECT_EQ(handles[0]->close(), EBADF);

    clearLog();
    // With nothing to close the phase still announces itself, and the false argument selects the
    // write wording.
    FileOperationUtility::closeFileHandles({}, {}, false, 5);
    EXPECT_TRUE(logText().contains(QStringLiteral("Starting controlled sequential write file closing phase")));
}

TEST_F(FileOpsTest, ACloseWhileIOIsInsideItsCallWaitsForIt) {
    const QString path = makeFile("a.dat", 65536);
    auto handles = FileOperationUtility::openFileHandles({path}, false, false);
    ASSERT_EQ(handles.size(), 1u);
    // The 0.2 s delay keeps the read in progress long enough for the close to arrive while the
    // descriptor is in use.
    DirectIO::testHooks().ioDelayMicroseconds = 200000;
    std::int64_t got = 0;
    std::atomic<bool> inside{false};
    std::thread reader([&] {
        DirectIO::AlignedBuffer buffer(65536);
        // The flag is raised inside the callback, so once it is seen the reader already holds the
        // descriptor. Raising it before withDescriptor would let the close win the race and test
        // nothing.
        got = handles[0]->withDescriptor([&](int fd) {
            inside = true;
            return DirectIO::readAt(fd, buffer.data(), 65536, 0);
        });
    });
    // The close must meet the reader inside its call, however loaded the machine is.
    while (!inside) std::this_thread::yield();
    EXPECT_EQ(handles[0]->close(), 0);  // deferred to the reader's return
    // The plain variable got is written by the reader thread, so it may be read only after the
    // join. A full 65536 bytes shows that the descriptor stayed valid throughout the read.
    reader.join();
    EXPECT_EQ(got, 65536);
    EXPECT_EQ(handles[0]->close(), EBADF);
}

TEST_F(FileOpsTest, SynchronizingLogsEachFileAndTheOutcome) {
    const QStringList paths{makeFile("a.dat", 4096), makeFile("b.dat", 4096)};
    auto handles = FileOperationUtility::openFileHandles(paths, true, true);
    FileOperationUtility::synchronizeFiles(handles, paths, false, 5);
    // An empty list is a valid request: it logs a count of 0 and still reports success.
    FileOperationUtility::synchronizeFiles({}, {}, true, 5);
    const QString log = logText();
    EXPECT_TRUE(log.contains(QStringLiteral("[INFO] Synchronizing 2 write files")));
    EXPECT_TRUE(log.contains(QStringLiteral("fsync succeeded for write file: b.dat")));
    EXPECT_TRUE(log.contains(QStringLiteral("All write file synchronization operations completed successfully")));
    EXPECT_TRUE(log.contains(QStringLiteral("[INFO] Synchronizing 0 read files")));
    EXPECT_TRUE(log.contains(QStringLiteral("All read file synchronization operations completed successfully")));
    FileOperationUtility::closeFileHandles(handles, paths, false, 5);

    // Files that were only read synchronise too, through direct I/O and the cache alike.
    for (const bool bypass : {true, false}) {
        clearLog();
        auto readers = FileOperationUtility::openFileHandles(paths, false, bypass);
        FileOperationUtility::synchronizeFiles(readers, paths, true, 5);
        EXPECT_TRUE(logText().contains(QStringLiteral("fsync succeeded for read file: a.dat"))) << bypass;
        EXPECT_FALSE(logText().contains(QStringLiteral("[WARNING]"))) << bypass;
        FileOperationUtility::closeFileHandles(readers, paths, true, 5);
    }
}

TEST_F(FileOpsTest, StuckSyncAndCloseReturnAtTheirBoundAndFinishInTheBackground) {
    const QStringList paths{makeFile("a.dat", 4096), makeFile("b.dat", 4096)};
    // The baseline is taken before the first opening, since both the write handles and the later
    // read handles must be gone at the end.
    const int before = openDescriptorCount();
    auto handles = FileOperationUtility::openFileHandles(paths, true, true);
    // Each sync and each close now takes 0.6 s, longer than the 0.2 s sync bound and the 0.3 s
    // close bound used below, but well within the 2.9 s one.
    DirectIO::testHooks().syncDelayMicroseconds = 600000;
    DirectIO::testHooks().closeDelayMicroseconds = 600000;
    QElapsedTimer timer;
    timer.start();
    FileOperationUtility::synchronizeFiles(handles, paths, false, 0.2);
    // Here both closes fit: about 0.2 s for the sync plus 1.2 s for the closes is 1.4 s. Staying
    // under 2 s also shows that the close phase returns when its work is done, because using up
    // the whole 2.9 s would make it 3.1 s.
    FileOperationUtility::closeFileHandles(handles, paths, false, 2.9);
    EXPECT_LT(timer.elapsed(), 2000);  // the 0.2 s sync bound, then two 0.6 s closes within 2.9 s
    // The message gives whole seconds, so a bound of 0.2 s is logged as 0.
    EXPECT_TRUE(logText().contains(QStringLiteral("[WARNING] Write synchronization operations timed out after 0 seconds!")));
    clearLog();
    handles = FileOperationUtility::openFileHandles(paths, false, false);
    timer.restart();
    FileOperationUtility::closeFileHandles(handles, paths, true, 0.3);
    EXPECT_LT(timer.elapsed(), 1000);  // not the 1.2 s the two closes take
    EXPECT_TRUE(logText().contains(QStringLiteral("[WARNING] Close operations timed out after 0 seconds!")));
    // The test lets go of its own handles while closes are still pending; the background work must
    // not depend on the caller keeping them.
    handles.clear();
    // The stuck closes still happen, one after the other, and nothing stays open.
    EXPECT_TRUE(waitUntil([&] { return openDescriptorCount() <= before; }, 3000));
    EXPECT_TRUE(waitUntil([] { return logText().contains(QStringLiteral("Successfully closed read file: b.dat")); }, 3000));
}

TEST_F(FileOpsTest, VerificationCountsVanishedFilesAndLockedFiles) {
    const QStringList paths{makeFile("a.dat", 10), makeFile("b.dat", 10), folder + "/gone.dat"};
    // A flock lock belongs to the open file description, so this separate open conflicts with the
    // verifier's own attempt even though both are in one process.
    const int locker = ::open(QFile::encodeName(paths[1]).constData(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(locker, 0);
    ASSERT_EQ(::flock(locker, LOCK_EX), 0);
    // Each path takes a different route to being verified: a.dat by an exclusive lock, b.dat by
    // opening for writing because its lock is taken, and gone.dat by not existing. That makes 3 of
    // 3.
    const auto result = FileOperationUtility::verifyHandlesClosed(paths, 5);
    ::close(locker);
    EXPECT_TRUE(result.allVerified);
    EXPECT_TRUE(result.failedPaths.isEmpty());
    EXPECT_EQ(result.verifiedCount, 3);
    const QString log = logText();
    EXPECT_TRUE(log.contains(QStringLiteral("File no longer exists: gone.dat (counts as verified)")));
    EXPECT_TRUE(log.contains(QStringLiteral("Successfully opened file with exclusive lock: a.dat")));
    EXPECT_TRUE(log.contains(QStringLiteral("Successfully opened file with write access: b.dat")));
    EXPECT_TRUE(log.contains(QStringLiteral("Handle verification complete: 3/3 files verified as closed")));
}

TEST_F(FileOpsTest, FlushOnlyReadsAndNeverChangesWhatStandsAtAName) {
    ASSERT_NO_FATAL_FAILURE(makeLinkToPreciousFile());
    // The sizes lie above, below and exactly at 10240 bytes, with an empty file besides, so that a
    // flush which wrote, padded or truncated would show in at least one of them.
    const QString big = makeFile("big.dat", 3 * 10240, 'a');
    const QString small = makeFile("small.dat", 1024, 'a');
    const QString exact = makeFile("exact.dat", 10240, 'a');
    const QString empty = makeFile("empty.dat", 0);
    const auto contents = [](const QString& path) {
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
        return file.readAll();
    };
    // The same expectations hold whether files are reached by their full path (a null folder
    // pointer) or through an already opened folder.
    for (const bool inFolder : {false, true}) {
        clearLog();
        FileOperationUtility::Folder open;
        if (inFolder) open = std::make_shared<const FileSystem::OpenFolder>(FileSystem::openFolder(folder));
        FileOperationUtility::flushCaches({big, small, exact, empty, link, folder + "/missing.dat"}, 5, open);
        // Every file keeps its size and its bytes; an empty one stays empty.
        EXPECT_EQ(contents(big), QByteArray(30720, 'a')) << inFolder;
        EXPECT_EQ(contents(small), QByteArray(1024, 'a')) << inFolder;
        EXPECT_EQ(contents(exact), QByteArray(10240, 'a')) << inFolder;
        EXPECT_EQ(QFileInfo(empty).size(), 0) << inFolder;
        EXPECT_EQ(contents(preciousFolder + "/precious.txt"), QByteArray("precious")) << inFolder;
        // The link must also remain a link: replacing it with a regular file would leave the
        // precious file intact and still be a change.
        EXPECT_TRUE(QFileInfo(link).isSymLink()) << inFolder;
        const QString log = logText();
        EXPECT_TRUE(log.contains(QStringLiteral("[WARNING] Failed to open file for cache flushing: missing.dat")));
        // A link is refused with the same warning as a missing file, and neither stops the flush
        // of the other files.
        EXPECT_TRUE(log.contains(QStringLiteral("[WARNING] Failed to open file for cache flushing: link.dat")));
        EXPECT_TRUE(log.contains(QStringLiteral("[DEBUG] Flushing cache for file: empty.dat")));
        EXPECT_TRUE(log.contains(QStringLiteral("Enhanced cache flush completed for all files")));
    }
}

TEST_F(FileOpsTest, FilesOpenedInTheirFolderNeverFollowALink) {
    ASSERT_NO_FATAL_FAILURE(makeLinkToPreciousFile());
    const QString real = makeFile("real.dat", 4096);
    const auto open = std::make_shared<const FileSystem::OpenFolder>(FileSystem::openFolder(folder));
    for (const FileOperationUtility::Folder& in : {FileOperationUtility::Folder(), FileOperationUtility::Folder(open)}) {
        clearLog();
        const auto writers = FileOperationUtility::openFileHandles({link, real}, true, true, in);
        ASSERT_EQ(writers.size(), 1u);
        // The link at position 0 was skipped, yet the handle for real.dat keeps position 1.
        // Closing uses that index to find the file's name in the same list.
        EXPECT_EQ(writers[0]->index(), 1u);
        EXPECT_TRUE(logText().contains(QStringLiteral("[ERROR] Failed to open file for write: link.dat")));
        FileOperationUtility::closeFileHandles(writers, {link, real}, false, 5);
        // The reopening check has to refuse the link as well, otherwise it could report on the
        // file outside the folder.
        EXPECT_FALSE(FileOperationUtility::canReopenFile(link, in));
        EXPECT_TRUE(FileOperationUtility::canReopenFile(real, in));
    }
    // A file is found through the open folder even once its path names something else.
    const QString moved = folder + "-moved";
    ASSERT_EQ(::rename(QFile::encodeName(folder).constData(), QFile::encodeName(moved).constData()), 0);
    // The old path now leads to the precious folder. Looked up by path, precious.txt would be
    // found; looked up through the open folder, which is the moved one, it does not exist, while
    // real.dat still does.
    ASSERT_TRUE(QFile::link(preciousFolder, folder));
    const auto handles = FileOperationUtility::openFileHandles({folder + "/precious.txt", real}, true, false, open);
    EXPECT_EQ(handles.size(), 1u);  // only real.dat, in the moved folder
    FileOperationUtility::closeFileHandles(handles, {}, false, 5);
    // This removes the link itself, not the folder it points to. It has to go first, because a
    // directory cannot be renamed onto a symbolic link.
    QFile::remove(folder);
    ::rename(QFile::encodeName(moved).constData(), QFile::encodeName(folder).constData());
    // Still the eight bytes of "precious": opening for writing never reached it through the
    // swapped path.
    EXPECT_EQ(QFileInfo(preciousFolder + "/precious.txt").size(), 8);
}

TEST_F(FileOpsTest, DeletionRemovesTheTreeButNeverFollowsLinks) {
    const QString outside = TestEnvironment::makeTempFolder(QStringLiteral("outside"));
    QFile keep(outside + "/keep.txt");
    ASSERT_TRUE(keep.open(QIODevice::WriteOnly));
    keep.close();
    const QString target = folder + "/Vellumtide_Test_Data_1";
    ASSERT_TRUE(QDir().mkpath(target + "/sub"));
    makeFile("Vellumtide_Test_Data_1/sub/x.dat", 100);
    // One link to a directory and one to a file, at different depths. The links must be removed
    // along with the tree while what they point to stays.
    ASSERT_TRUE(QFile::link(outside, target + "/link-to-outside"));
    ASSERT_TRUE(QFile::link(outside + "/keep.txt", target + "/sub/link-to-file"));

    const auto result = FileOperationUtility::deleteDirectoryWithRetries(target, 5);
    EXPECT_TRUE(result.success);
    // Success at the first try gives 0, so the count covers failed tries only; the undeletable
    // folder further down reports 5 after five failures.
    EXPECT_EQ(result.attempts, 0);
    EXPECT_FALSE(result.lastError.has_value());
    EXPECT_FALSE(QFileInfo::exists(target));
    EXPECT_TRUE(QFileInfo::exists(outside + "/keep.txt"));
    const QString log = logText();
    EXPECT_TRUE(log.contains(QStringLiteral("Successfully deleted directory: ") + target));
    EXPECT_TRUE(log.contains(QStringLiteral("Refreshed parent directory listing (")));
    EXPECT_FALSE(log.contains(QStringLiteral("[WARNING]")));

    // Already gone counts as deleted; no attempts at all is a failure.
    EXPECT_TRUE(FileOperationUtility::deleteDirectoryWithRetries(target, 5).success);
    // With no attempts allowed nothing is tried, so the existing folder must survive and the
    // result must be a failure.
    const auto none = FileOperationUtility::deleteDirectoryWithRetries(outside, 0);
    EXPECT_FALSE(none.success);
    EXPECT_EQ(none.attempts, 0);
    EXPECT_TRUE(QFileInfo::exists(outside));
}

TEST_F(FileOpsTest, DeletionStopsAtAnotherFilesystemAndAtItsDepthLimit) {
    // A chain deeper than any test folder: everything from the limit down stays.
    const QString deep = folder + "/Vellumtide_Test_Data_2";
    QString path = deep;
    for (int level = 0; level < FileSystem::maxTreeDepth + 5; ++level) path += QStringLiteral("/d");
    ASSERT_TRUE(QDir().mkpath(path));
    // The depth limit is reported as ELOOP, and the deepest folder still existing shows that the
    // refusal left the far end of the chain in place.
    EXPECT_EQ(FileSystem::removeTreeNoFollow(deep), ELOOP);
    EXPECT_TRUE(QFileInfo::exists(path));
    EXPECT_FALSE(FileOperationUtility::deleteDirectoryWithRetries(deep, 1).success);
    // The chain is cleared with Qt's own recursive removal, since the one under test refuses it.
    EXPECT_TRUE(QDir(deep).removeRecursively());

    // The skip comes after the depth checks, so those run for any user and only the mount part
    // depends on root.
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to mount a tmpfs";
    const QString target = folder + "/Vellumtide_Test_Data_3";
    const QString mounted = target + "/mounted";
    ASSERT_TRUE(QDir().mkpath(mounted));
    makeFile("Vellumtide_Test_Data_3/own.dat", 10);
    if (QProcess::execute(QStringLiteral("mount"), {"-t", "tmpfs", "-o", "size=1m", "tmpfs", mounted}) != 0)
        GTEST_SKIP() << "cannot mount a tmpfs here";
    // Created only once the mount has succeeded, this unmounts on every way out of the test. If a
    // plain unmount fails, for instance because the mount is busy, the lazy one detaches it.
    const auto unmount = qScopeGuard([&] {
        if (QProcess::execute(QStringLiteral("umount"), {mounted}) != 0)
            QProcess::execute(QStringLiteral("umount"), {QStringLiteral("-l"), mounted});
    });
    // Written after mounting, so the file lands on the tmpfs and not in the folder hidden beneath
    // it.
    makeFile("Vellumtide_Test_Data_3/mounted/theirs.dat", 10);
    // EXDEV does not mean nothing was deleted: own.dat, on the target's own filesystem, is gone,
    // while the contents of the mount stay.
    EXPECT_EQ(FileSystem::removeTreeNoFollow(target), EXDEV);
    EXPECT_TRUE(QFileInfo::exists(mounted + "/theirs.dat"));
    EXPECT_FALSE(QFileInfo::exists(target + "/own.dat"));
}

TEST_F(FileOpsTest, VerificationThatTimesOutFailsEveryFile) {
    const QStringList paths{makeFile("a.dat", 10), makeFile("b.dat", 10), makeFile("c.dat", 10)};
    // One lock attempt takes 0.6 s against a bound of 0.1 s, so not even the first file can
    // finish. Returning within 0.5 s shows the caller does not wait for that attempt.
    DirectIO::testHooks().lockDelayMicroseconds = 600000;
    QElapsedTimer timer;
    timer.start();
    const auto result = FileOperationUtility::verifyHandlesClosed(paths, 0.1);
    EXPECT_LT(timer.elapsed(), 500);
    EXPECT_FALSE(result.allVerified);
    // A timeout gives no partial result: the failed list is the whole input in its original order,
    // and the count is 0.
    EXPECT_EQ(result.failedPaths, paths);
    EXPECT_EQ(result.verifiedCount, 0);
    const QString log = logText();
    EXPECT_TRUE(log.contains(QStringLiteral("[WARNING] Handle verification timed out after 0 seconds")));
    EXPECT_FALSE(log.contains(QStringLiteral("Handle verification complete")));
}

TEST_F(FileOpsTest, AFailedFsyncFallsBackToTheHandlesOwnSync) {
    const QStringList paths{makeFile("a.dat", 4096)};
    // The hook fails only the first way of syncing, so the handle's own synchronise can still
    // succeed and the fallback is seen to work.
    DirectIO::testHooks().failSyncWithErrno = EIO;
    for (const bool isRead : {false, true}) {
        clearLog();
        auto handles = FileOperationUtility::openFileHandles(paths, !isRead, false);
        FileOperationUtility::synchronizeFiles(handles, paths, isRead, 5);
        FileOperationUtility::closeFileHandles(handles, paths, isRead, 5);
        const QString kind = isRead ? QStringLiteral("read") : QStringLiteral("write");
        const QString log = logText();
        EXPECT_TRUE(log.contains(QStringLiteral("[WARNING] fsync failed for %1 file a.dat: Input/output error (errno: 5)").arg(kind)));
        EXPECT_TRUE(log.contains(QStringLiteral("[DEBUG] Fallback synchronize succeeded for %1 file: a.dat").arg(kind)));
    }
    // Both failing: a file that cannot be synchronised at all (a closed handle).
    clearLog();
    auto handles = FileOperationUtility::openFileHandles(paths, true, false);
    // A closed handle has no descriptor left for either way of syncing, so both fail and the
    // warning names the bad descriptor.
    ASSERT_EQ(handles[0]->close(), 0);
    FileOperationUtility::synchronizeFiles(handles, paths, false, 5);
    EXPECT_TRUE(logText().contains(QStringLiteral("[WARNING] Both fsync and synchronize failed for write file a.dat: Bad file descriptor")));
}

TEST_F(FileOpsTest, ParentListingCountsDotEntries) {
    const QString parent = folder + "/parent";
    ASSERT_TRUE(QDir().mkpath(parent + "/child"));
    makeFile("parent/one", 1);
    makeFile("parent/two", 1);
    // The path given is the child's, and its parent is what gets listed: child, one and two, plus
    // the "." and ".." entries, make 5.
    FileOperationUtility::refreshParentDirectoryListing(parent + "/child");
    EXPECT_TRUE(logText().contains(QStringLiteral("Refreshed parent directory listing (5 entries)")));
    FileOperationUtility::forceCloseLingeringHandles({});
    EXPECT_TRUE(logText().contains(QStringLiteral("Force-closing potential lingering handles for 0 files")));
}

TEST_F(FileOpsTest, UndeletableFolderIsRetriedWithGrowingWaits) {
    // Setting the immutable attribute needs root, and once it is set even root cannot delete the
    // file, which gives a deletion that fails each time.
    if (::geteuid() != 0) GTEST_SKIP() << "needs root for an immutable file";
    const QString target = folder + "/stuck";
    ASSERT_TRUE(QDir().mkpath(target));
    const QString pinned = makeFile("stuck/pinned.dat", 10);
    if (QProcess::execute(QStringLiteral("chattr"), {QStringLiteral("+i"), pinned}) != 0)
        GTEST_SKIP() << "filesystem without the immutable attribute";
    const auto result = FileOperationUtility::deleteDirectoryWithRetries(target, 5);
    // The attribute is cleared before any check, so the folder can be deleted again by the last
    // line here even when an expectation fails.
    QProcess::execute(QStringLiteral("chattr"), {QStringLiteral("-i"), pinned});
    EXPECT_FALSE(result.success);
    EXPECT_EQ(result.attempts, 5);
    EXPECT_EQ(result.lastError.value_or(""), QStringLiteral("FileManager deletion failed: Operation not permitted (code: 1)"));
    const QString log = logText();
    EXPECT_EQ(log.count(QStringLiteral("[WARNING] Deletion attempt ")), 5);
    // The waits double from 0.2 s, and five attempts have four waits between them: 0.2 + 0.4 + 0.8
    // + 1.6 makes 3 s, which is the least this test takes.
    for (const char* wait : {"Waiting 0.2 seconds before retry 2/5", "Waiting 0.4 seconds before retry 3/5",
                             "Waiting 0.8 seconds before retry 4/5", "Waiting 1.6 seconds before retry 5/5"})
        EXPECT_TRUE(log.contains(QString::fromUtf8(wait))) << wait;
    EXPECT_TRUE(FileOperationUtility::deleteDirectoryWithRetries(target, 1).success);
}

// A harness waiting for its run's folder to go: a slow share deleting file after file
// is waited for however long it takes; one that stops answering is not waited for.
TEST_F(FileOpsTest, ADeletionWatchWaitsWhileTheDeletionProgressesAndGivesUpWhenItStalls) {
    using State = TestFolder::DeletionWatch::State;
    // Fills the created folder with the given number of files and returns the result of the
    // creation unchecked, so callers assert on it before using its path.
    const auto runFolderWith = [this](const QString& name, int files) {
        auto made = TestFolder::create(folder + QLatin1Char('/') + name);
        for (int i = 0; i < files; ++i) makeFile(name + QStringLiteral("/f%1.dat").arg(i), 10);
        return made;
    };
    // Checks the watch until it says something other than `state` (or, with `orElse`,
    // than either): what it said and how long that took.
    const auto watchUntilNot = [](TestFolder::DeletionWatch& watch, State state, std::optional<State> orElse = {}) {
        QElapsedTimer waited;
        waited.start();
        State now = watch.check();
        // An empty orElse equals no state, so leaving it out waits on the one state alone. The 30
        // s cap turns a watch that never changes into a failed expectation instead of a hang.
        while ((now == state || now == orElse) && waited.elapsed() < 30000) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            now = watch.check();
        }
        return std::pair{now, waited.elapsed()};
    };

    // Eight entries at 0.25 s each: twice the stall limit in all, never a quarter of it at once.
    auto slow = runFolderWith(QStringLiteral("slow"), 7);
    ASSERT_TRUE(slow);
    FileSystem::testHooks().removeDelayMicroseconds = 250000;
    TestFolder::DeletionWatch slowWatch(slow->path, std::chrono::seconds(1));
    // The deletion is started before the first check, because a watch on a folder with no deletion
    // under way answers ended at once.
    TestFolder::deleteInBackground(*slow, {});
    const auto [slowEnd, slowWait] = watchUntilNot(slowWatch, State::underway);
    EXPECT_EQ(slowEnd, State::ended);
    // Lasting longer than the 1 s limit proves that the limit runs from the latest progress and
    // not from the start.
    EXPECT_GT(slowWait, 1000);
    EXPECT_FALSE(QFileInfo::exists(slow->path));

    // One entry that takes far longer than the limit: stalled, and the deletion goes on by itself.
    auto stuck = runFolderWith(QStringLiteral("stuck"), 1);
    ASSERT_TRUE(stuck);
    // A single removal now takes 2.5 s against a limit of 0.3 s, so the watch sees no progress for
    // long enough to call it stalled.
    FileSystem::testHooks().removeDelayMicroseconds = 2500000;
    TestFolder::DeletionWatch stuckWatch(stuck->path, std::chrono::milliseconds(300));
    TestFolder::deleteInBackground(*stuck, {});
    EXPECT_EQ(watchUntilNot(stuckWatch, State::underway).first, State::stalled);
    // Lifting the delay lets the entries after the one in hand go at once, so the end comes soon
    // after it.
    FileSystem::testHooks().removeDelayMicroseconds = 0;
    // Once the entry goes, the rest of the deletion counts as progress again.
    EXPECT_EQ(watchUntilNot(stuckWatch, State::stalled, State::underway).first, State::ended);
    EXPECT_FALSE(QFileInfo::exists(stuck->path));

    // A folder no deletion was started for has nothing to wait for.
    EXPECT_EQ(TestFolder::DeletionWatch(folder, std::chrono::seconds(1)).check(), State::ended);
}

TEST(StreamingPlan, WriteCountsFollowFilesAndChunks) {
    // Ten chunks over 4 files are expected to give 8 writes, two whole chunks for each file with
    // the remaining two not counted. Fewer chunks than files does not give zero: 3 over 8 gives 6.
    // No data gives no writes.
    struct Case {
        std::uint64_t chunks;
        std::size_t files;
        std::uint64_t writes;
    } cases[] = {{10, 4, 8}, {4, 4, 4}, {3, 8, 6}, {0, 4, 0}, {1, 1, 1}, {16, 4, 16}};
    // The function takes a total in bytes, so the chunk count is multiplied by the chunk size
    // first: 10 chunks become 655360 bytes.
    for (const Case& c : cases)
        EXPECT_EQ(plannedWriteCount(c.chunks * 65536, 65536, c.files), c.writes) << c.chunks << "/" << c.files;
}

}  // namespace
