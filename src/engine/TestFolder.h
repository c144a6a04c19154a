#pragma once

#include "platform/FileSystem.h"

#include <QSet>
#include <QString>
#include <QStringList>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

// The run's folder on the location under test and the test files in it: where it
// goes, its exclusive creation, the files of each cycle, and its deletion after the
// run. Main thread, except where a function says otherwise.
namespace TestFolder {

// prefix + "_" + Unix seconds, in the location, else the mount path, else the
// temporary folder (with a warning).
QString pathFor(const QString& prefix, const QString& location, const QString& mountPath);

// The run's folder as made: its path and the descriptor every test file is made and
// opened through, so nothing put in place of the folder or of a file is followed; the
// folder it was made in and its name there, by which it is deleted.
struct Made {
    QString path;
    std::shared_ptr<const FileSystem::OpenFolder> folder;
    std::shared_ptr<const FileSystem::OpenFolder> parent;
    QString name;
};

// Makes the folder, or "_1", "_2", ... beside it when the name is taken (instances
// that start in the same second on one share never share a folder). With a granted
// folder, the path must lie in it, and its missing folders are made and opened from
// it without following any link (nothing is made outside it); without one, the
// missing folders above the test folder are made as the path names them. The folder
// made, or none after the error is logged.
// The granted folder itself is opened through no link at all, and with
// `grantedIdentity` it must still be the folder seen then.
std::optional<Made> create(const QString& path, const QString& grantedFolder = {},
                           const std::optional<FileSystem::Identity>& grantedIdentity = std::nullopt);

// One new 1024-byte file of zeros per queue slot, made in the run's folder; a name
// that is already taken (by a file or a link someone else put there) is never
// opened. The paths made, in slot order (a failure is logged and left out). The first
// cycle's files are "streaming_write_initial_<slot>.dat", later cycles'
// "streaming_write_<cycle>_<slot>.dat". Once `stop` is set no further file is made: the
// run has ended and its folder is about to go. `failure`, when given, gets the error
// every file that could not be made failed with (a full disk, say), or 0 when all were
// made or they failed for different reasons.
QStringList createInitialFiles(const Made& made, std::int64_t slotCount, const std::atomic<bool>& stop,
                               int* failure = nullptr);
QStringList createCycleFiles(const Made& made, std::int64_t cycle, std::int64_t slotCount,
                             const std::atomic<bool>& stop, int* failure = nullptr);

// Another instance's quit or reset deletes a test folder it finds only once nothing in
// it has changed for `inUseWindow`. A read phase changes nothing in the run's folder, and
// on a slow share, or with many clients sharing one, it can outlast that window; so a
// run marks its folder as changed every `inUseMarkInterval`, and a running test is never
// taken for a leftover.
inline constexpr std::chrono::minutes inUseWindow{10};
inline constexpr std::chrono::minutes inUseMarkInterval{1};

// Sets the folder's times to now through its descriptor (the path may have been
// replaced). 0 or errno, logged as a warning when asked. Waits on the share: not the
// main thread.
int markInUse(const std::shared_ptr<const FileSystem::OpenFolder>& folder, bool logFailure);

// The run's error when the folder's path no longer names the folder the run holds:
// its location was unmounted (even lazily), removed or replaced, or the folder itself
// was, and the descriptor would go on working on something nobody sees; or the rights
// to follow the path were taken away, which the error says as such. With the
// location's open folder, an error that names the test folder while the location is
// still in place. None while the path names the folder; the error is logged. Any thread.
std::optional<QString> lostFrom(const QString& path, const std::shared_ptr<const FileSystem::OpenFolder>& folder,
                                const std::shared_ptr<const FileSystem::OpenFolder>& locationFolder = nullptr);

// Deletes the folder on a thread of its own: empties it through its descriptor (never
// following links), then removes its name from the folder it was made in only while
// that name still stands for it, so a folder of the same name put there since (a
// share mounted again, a folder swapped in) is left alone. When it stays, opens and
// closes the lingering files once so a server lets them go. A folder without a path
// was never made. `first`, when given, runs on that thread before anything is deleted.
void deleteInBackground(Made folder, const QStringList& lingeringFiles, std::function<void()> first = {});

// The folders whose deletion above has not ended yet. A run forgets its folder as soon
// as it hands it over, yet deleting many gigabytes takes seconds: a quit meanwhile must
// still count these as this process's own, or it would leave them half-deleted.
QSet<QString> deletionsUnderway();

// Watches the deletion above of the folder at a path for someone who must not leave
// before it ends (a harness about to exit). Deleting gigabytes on a slow share takes as
// long as it takes, so only a deletion that has removed nothing for `stallLimit` (a
// share that stopped answering) counts as stalled. Never waits; one thread at a time.
class DeletionWatch {
public:
    enum class State { underway, ended, stalled };
    explicit DeletionWatch(QString path, std::chrono::milliseconds stallLimit = std::chrono::seconds(30));
    // Ended also when no deletion of that folder was ever started.
    State check();
    // What to tell the user when leaving a stalled deletion behind.
    QString stalledNotice() const;

private:
    QString m_path;
    std::chrono::milliseconds m_stallLimit;
    std::uint64_t m_deleted = 0;
    std::chrono::steady_clock::time_point m_lastProgress;
};

}  // namespace TestFolder
