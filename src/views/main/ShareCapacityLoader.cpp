/*
 * Decides for each mount point whether to take the sizes from the share record, read the volume or
 * do nothing, and remembers the outcome. A volume read goes from load() through the runner to a
 * job that works on its own copies, and comes back by postToMain() to deliver(). That method
 * accepts the answer only if the entry still carries the generation the read was started with.
 */
#include "views/main/ShareCapacityLoader.h"

#include "core/ElasticExecutor.h"
#include "core/MainThread.h"

#include <QPointer>

namespace CapacityLoadRules {

// The interval is tested first, so it holds back even a record that has both sizes: a load 400 ms
// after the last one gives none, one at 1000 ms goes on.
Action nextAction(const RowState& row, std::optional<std::int64_t> recordTotal, std::optional<std::int64_t> recordFree,
                  std::chrono::steady_clock::time_point now) {
    if (row.lastLoad && now - *row.lastLoad < minimumInterval) return Action::none;
    if (row.hasStorageInfo && row.total) return Action::none;
    if (recordTotal && recordFree) return Action::copyFromRecord;
    return Action::queryVolume;
}

}  // namespace CapacityLoadRules

namespace {

std::optional<VolumeCapacity> readShareCapacityOffMain(const NetworkShare& share) {
    NetworkShare copy = share;
    // The update writes into the share, hence the copy; one size without the other counts as a
    // failed read.
    if (!copy.updateStorageCapacity() || !copy.totalStorageBytes || !copy.freeStorageBytes) return std::nullopt;
    return VolumeCapacity{*copy.totalStorageBytes, *copy.freeStorageBytes};
}

}  // namespace

ShareCapacityLoader::ShareCapacityLoader(Query query, Runner runner, QObject* parent)
    : QObject(parent), m_query(query ? std::move(query) : Query(readShareCapacityOffMain)),
      m_runner(runner ? std::move(runner) : Runner(runOnElasticThread)) {}

void ShareCapacityLoader::load(const NetworkShare& share) {
    using namespace CapacityLoadRules;
    const QString key = share.mountPath;
    Entry& entry = m_entries[key];
    const auto now = std::chrono::steady_clock::now();
    switch (nextAction(entry.row, share.totalStorageBytes, share.freeStorageBytes, now)) {
    case Action::none:
        return;
    case Action::copyFromRecord:
        entry.row.total = share.totalStorageBytes;
        entry.row.free = share.freeStorageBytes;
        entry.row.hasStorageInfo = true;
        entry.row.lastLoad = now;
        // Sent last, because a slot may call load() or reset() and so change the hash that `entry`
        // refers into.
        emit capacityChanged(key);
        return;
    case Action::queryVolume:
        break;
    }
    // Stamped before the read starts, so the interval also holds back rows whose read is still
    // under way or has failed.
    entry.row.lastLoad = now;
    // One counter serves all entries. If read 1 is followed by reset() and a new load(), the new
    // entry gets 2, and the late answer 1 no longer matches.
    entry.generation = m_nextGeneration++;
    ++m_queriesStarted;
    const std::uint64_t generation = entry.generation;
    QPointer<ShareCapacityLoader> self(this);
    m_runner([self, query = m_query, share, key, generation] {
        std::optional<VolumeCapacity> capacity = query(share);
        postToMain(self, [key, generation, capacity](ShareCapacityLoader& loader) { loader.deliver(key, generation, capacity); });
    });
}

void ShareCapacityLoader::deliver(const QString& mountPath, std::uint64_t generation, std::optional<VolumeCapacity> capacity) {
    const auto found = m_entries.find(mountPath);
    // A failed read leaves the row without sizes and sends no signal; a load() after the interval
    // tries again.
    if (found == m_entries.end() || found->generation != generation || !capacity) return;
    found->row.total = capacity->total;
    found->row.free = capacity->available;
    found->row.hasStorageInfo = true;
    emit capacityChanged(mountPath);
}

void ShareCapacityLoader::reset(const QString& mountPath) {
    if (m_entries.remove(mountPath) > 0) emit capacityChanged(mountPath);
}

CapacityLoadRules::RowState ShareCapacityLoader::state(const QString& mountPath) const {
    return m_entries.value(mountPath).row;
}
