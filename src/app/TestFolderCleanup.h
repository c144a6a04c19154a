#pragma once

#include "engine/TestFolder.h"
#include "platform/NoFollowFiles.h"

#include <QSet>
#include <QString>
#include <QStringList>
#include <QStringView>

#include <chrono>
#include <cstdint>
#include <functional>

// Deleting the test folders that runs may have left behind, at quit and at a reset.
// Only folders that are certainly a run's leftovers go: a real folder (never a link)
// named "Vellumtide_Test_Data" or "Vellumtide_Test_Data_" + digits (+ "_" + digits),
// holding nothing but the engine's test files, and not in use by another instance
// (nothing in it changed within TestFolder::inUseWindow, unless this process made it).
namespace TestFolderCleanup {

using TestFolder::inUseWindow;

bool isTestFolderName(QStringView name);
// "streaming_write_initial_<n>.dat" and "streaming_write_<cycle>_<n>.dat".
bool isEngineTestFileName(QStringView name);

enum class Verdict { remove, notARealFolder, foreignContents, inUse };

// Whether the listed folder may go. Pure.
Verdict judge(const NoFollowFiles::Folder& folder, std::int64_t nowNs, bool madeByThisProcess);

// The mount points of the mounted network shares, read from the mount table alone
// (no interface or route look-ups, which can wait on the network).
QStringList networkShareMountPoints();

// The top level of one location, with the log lines of each step. Blocks; worker
// threads only. `progressed`, when given, is called whenever a file or folder went.
void cleanLocationOnWorker(const QString& location, const QSet<QString>& madeByThisProcess,
                           const std::function<void()>& progressed = {});

// How long the clean-up is waited for. Deleting a run's gigabytes can take a disk that
// frees space slowly, or a share, many seconds, and a location left half-cleaned keeps
// them until some later quit; a location on a dead mount never gets on at all. So the
// wait lasts while the workers get on, up to `overall`, and ends once none of them has
// removed anything for `stall`.
struct WaitLimits {
    std::chrono::milliseconds stall{std::chrono::seconds(8)};
    std::chrono::milliseconds overall{std::chrono::seconds(60)};
};

// Every location, each on a detached worker of its own: a location on a dead mount is
// left to its worker, which never holds up quitting. True when all of them finished.
bool cleanLocations(const QStringList& locations, const QSet<QString>& madeByThisProcess, WaitLimits limits);

// The waiting of cleanLocations: `work` runs once per item, each on a detached worker,
// and calls the function it is given whenever it gets on. True when all finished.
using ProgressingWork = std::function<void(const QString& item, const std::function<void()>& progressed)>;
bool runWhileProgressing(const QStringList& items, const ProgressingWork& work, WaitLimits limits);

}  // namespace TestFolderCleanup
