/*
 * Finds leftover test folders directly inside given locations, judges each one and deletes those
 * that pass, logging every outcome. cleanLocations hands each location to a worker through
 * runWhileProgressing, and the worker runs cleanLocationOnWorker, which calls cleanFolder for each
 * matching name. The progress callback travels down the same path, so the waiting thread can tell
 * slow work from stuck work. Workers may outlive the wait, so what they use is copied or shared
 * with them rather than borrowed from the caller.
 */
#include "app/TestFolderCleanup.h"

#include "core/ElasticExecutor.h"
#include "core/Format.h"
#include "core/LogManager.h"
#include "storage/MountInfo.h"

#include <QFile>
#include <QRegularExpression>

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>

namespace TestFolderCleanup {

namespace {

const QString kExactName = QStringLiteral("Vellumtide_Test_Data");

bool matchesWhole(const QRegularExpression& pattern, QStringView text) {
    return pattern.match(text.toString()).hasMatch();
}

QString reasonText(Verdict verdict) {
    switch (verdict) {
    case Verdict::notARealFolder: return QStringLiteral("not a folder");
    case Verdict::foreignContents: return QStringLiteral("holds more than test files");
    case Verdict::inUse: return QStringLiteral("changed in the last 10 minutes, another instance may be using it");
    case Verdict::remove: break;
    }
    return {};
}

// One folder: judged, then deleted with the log lines the clean-up has always written.
void cleanFolder(const QString& path, const QString& name, const QSet<QString>& madeByThisProcess,
                 const std::function<void()>& progressed) {
    // The folder may have vanished since its parent was listed; that is no error and is passed
    // over without a log line.
    const NoFollowFiles::Folder folder = NoFollowFiles::list(path);
    if (folder.kind == NoFollowFiles::Kind::missing) return;
    const std::int64_t now =
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    // The lookup compares text, so the set must hold paths spelled just as cleanLocationOnWorker
    // builds them: location, one slash, folder name.
    const Verdict verdict = judge(folder, now, madeByThisProcess.contains(path));
    if (verdict != Verdict::remove) {
        logDebug(QStringLiteral("Keeping test directory: ") + Format::forLog(path) + QStringLiteral(" - ") + reasonText(verdict));
        return;
    }
    logDebug((name == kExactName ? QStringLiteral("Deleting test directory: ") : QStringLiteral("Deleting timestamped directory: ")) +
             Format::forLog(path));
    // The name rule goes along to the removal as well, because the folder's contents can change
    // after judge has looked at the listing.
    const auto mayDelete = [](const QString& file) { return isEngineTestFileName(file); };
    if (const int error = NoFollowFiles::removeFolderOfFiles(path, mayDelete, progressed)) {
        logWarning(QStringLiteral("Error deleting: ") + Format::forLog(path) + QStringLiteral(" - ") + NoFollowFiles::errorText(error));
    } else if (NoFollowFiles::kindOf(path) != NoFollowFiles::Kind::missing) {
        logWarning(QStringLiteral("Failed to delete: ") + Format::forLog(path) + QStringLiteral(" - still exists"));
    } else {
        logInfo(QStringLiteral("Successfully deleted: ") + Format::forLog(path));
    }
}

}  // namespace

bool isTestFolderName(QStringView name) {
    // Allocated once and never freed, so an abandoned worker still running at process exit cannot
    // meet a destroyed pattern.
    static const QRegularExpression& pattern = *new QRegularExpression(
        QRegularExpression::anchoredPattern(QStringLiteral("Vellumtide_Test_Data(?:_[0-9]+(?:_[0-9]+)?)?")));
    return matchesWhole(pattern, name);
}

bool isEngineTestFileName(QStringView name) {
    static const QRegularExpression& pattern = *new QRegularExpression(
        QRegularExpression::anchoredPattern(QStringLiteral("streaming_write_(?:initial|[0-9]+)_[0-9]+\\.dat")));
    return matchesWhole(pattern, name);
}

// The checks run from what the folder is, to what it holds, to how recent it is. madeByThisProcess
// lifts only the last one: even a folder of our own stays if it holds a subfolder, a link or a
// file with another name.
Verdict judge(const NoFollowFiles::Folder& folder, std::int64_t nowNs, bool madeByThisProcess) {
    if (folder.kind != NoFollowFiles::Kind::directory || folder.error != 0) return Verdict::notARealFolder;
    // Starting from the folder's own time gives an empty folder an age too, and lets a recent
    // change to the folder count when its files are old.
    std::int64_t newest = folder.modifiedNs;
    for (const NoFollowFiles::Entry& entry : folder.entries) {
        if (entry.kind != NoFollowFiles::Kind::file || !isEngineTestFileName(entry.name)) return Verdict::foreignContents;
        newest = std::max(newest, entry.modifiedNs);
    }
    // With a window of 10 minutes, a newest change 9 minutes ago gives inUse, while one 11 minutes
    // ago gives remove.
    const std::int64_t window = std::chrono::duration_cast<std::chrono::nanoseconds>(inUseWindow).count();
    // A time in the future (a share's clock ahead of ours) counts as recent too.
    if (!madeByThisProcess && newest > nowNs - window) return Verdict::inUse;
    return Verdict::remove;
}

QStringList networkShareMountPoints() {
    QFile table(QStringLiteral("/proc/self/mountinfo"));
    if (!table.open(QIODevice::ReadOnly)) return {};
    QStringList mountPoints;
    for (const MountInfo::Entry& entry : MountInfo::parse(table.readAll())) {
        const MountedVolume volume = MountInfo::classify(entry);
        // A mount point that is not valid text is left out, since a QString path could not name it
        // reliably.
        if (!volume.isLocal && volume.remountURL && entry.mountPointIsText) mountPoints.append(entry.mountPoint);
    }
    return mountPoints;
}

void cleanLocationOnWorker(const QString& location, const QSet<QString>& madeByThisProcess,
                           const std::function<void()>& progressed) {
    logDebug(QStringLiteral("Cleaning up test directories for location: ") + Format::forLog(location));
    const NoFollowFiles::Folder top = NoFollowFiles::list(location);
    if (top.error != 0 || top.kind != NoFollowFiles::Kind::directory) {
        // A listing can succeed without an error code and still not be a directory; ENOTDIR then
        // gives the log line a reason.
        const int error = top.error ? top.error : ENOTDIR;
        logWarning(QStringLiteral("Error scanning directory: ") + Format::forLog(location) + QStringLiteral(" - ") +
                   NoFollowFiles::errorText(error));
        return;
    }
    // The exact name first, then the timestamped ones in listing order.
    std::vector<QString> names;
    for (const NoFollowFiles::Entry& entry : top.entries)
        if (isTestFolderName(entry.name)) names.push_back(entry.name);
    // Stable, so the timestamped names keep their listing order behind the exact one.
    std::stable_partition(names.begin(), names.end(), [](const QString& name) { return name == kExactName; });
    for (const QString& name : names) {
        cleanFolder(location + QLatin1Char('/') + name, name, madeByThisProcess, progressed);
        // Reported for kept folders too, so a long run of folders that are judged but not deleted
        // does not look like a stall.
        if (progressed) progressed();
    }
}

// The lambda copies the set of paths, because a worker may still read it after this call has
// returned.
bool cleanLocations(const QStringList& locations, const QSet<QString>& madeByThisProcess, WaitLimits limits) {
    return runWhileProgressing(
        locations,
        [madeByThisProcess](const QString& location, const std::function<void()>& progressed) {
            cleanLocationOnWorker(location, madeByThisProcess, progressed);
        },
        limits);
}

bool runWhileProgressing(const QStringList& items, const ProgressingWork& work, WaitLimits limits) {
    using Clock = std::chrono::steady_clock;
    // Shared by the waiting thread and all workers; mutex guards both remaining and lastProgress.
    struct Progress {
        std::mutex mutex;
        std::condition_variable changed;
        qsizetype remaining = 0;
        Clock::time_point lastProgress;
    };
    const Clock::time_point start = Clock::now();
    // Shared ownership keeps the state alive for workers that finish after the wait was given up.
    auto progress = std::make_shared<Progress>();
    // The full count is set before any worker starts, so a quick first worker cannot bring it to
    // zero while others are still to be launched.
    progress->remaining = items.size();
    progress->lastProgress = start;
    for (const QString& item : items) {
        // A worker stuck on a dead mount is abandoned, never joined.
        runOnElasticThread([progress, item, work] {
            // Progress only moves the timestamp and wakes nobody; the waiting loop notices it when
            // its current deadline expires.
            work(item, [progress] {
                std::lock_guard lock(progress->mutex);
                progress->lastProgress = Clock::now();
            });
            std::lock_guard lock(progress->mutex);
            --progress->remaining;
            progress->changed.notify_all();
        });
    }
    const Clock::time_point overallEnd = start + limits.overall;
    std::unique_lock lock(progress->mutex);
    while (progress->remaining > 0) {
        // Worked out afresh on each turn. With a stall limit of 8 seconds and progress at second
        // 5, the wait wakes at second 8, finds the deadline moved to 13 and goes on waiting.
        const Clock::time_point stallEnd = progress->lastProgress + limits.stall;
        const Clock::time_point now = Clock::now();
        // Tested before the stall, so when both limits have passed the overall one is reported.
        // Steady progress does not extend this limit.
        if (now >= overallEnd) {
            logWarning(QStringLiteral("Test directory clean-up did not finish within %1 seconds; %2 location(s) left")
                           .arg(QString::number(static_cast<double>(limits.overall.count()) / 1000))
                           .arg(progress->remaining));
            return false;
        }
        if (now >= stallEnd) {
            logWarning(QStringLiteral("Test directory clean-up made no progress for %1 seconds; %2 location(s) left")
                           .arg(QString::number(static_cast<double>(limits.stall.count()) / 1000))
                           .arg(progress->remaining));
            return false;
        }
        // Releases the mutex while sleeping, which lets workers record progress. Spurious wake-ups
        // do no harm, as the loop checks everything again.
        progress->changed.wait_until(lock, std::min(stallEnd, overallEnd));
    }
    // Also reached at once for an empty list, where nothing was started.
    return true;
}

}  // namespace TestFolderCleanup
