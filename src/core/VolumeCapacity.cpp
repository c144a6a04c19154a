#include "core/VolumeCapacity.h"

#include "core/ElasticExecutor.h"
#include "core/SystemErrors.h"
#include "platform/FileSystem.h"

#include <condition_variable>
#include <mutex>
#include <map>

CapacityResult statvfsCapacity(const QString& path) {
    const FileSystem::VolumeSpaceResult result = FileSystem::volumeSpace(path);
    if (!result.space) return {std::nullopt, errnoText(result.error)};
    return {VolumeCapacity{result.space->total, result.space->available}, {}};
}

namespace {

struct Slot {
    std::mutex mutex;
    std::condition_variable done;
    std::optional<CapacityResult> result;
    std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();
};

}  // namespace

struct CapacityProber::State {
    std::mutex mutex;
    std::map<QString, std::shared_ptr<Slot>> inFlight;
};

CapacityProber::CapacityProber(StatFunction stat, std::chrono::milliseconds timeout)
    : m_stat(std::move(stat)), m_timeout(timeout), m_state(std::make_shared<State>()) {}

CapacityProber& CapacityProber::shared() {
    static CapacityProber& prober = *new CapacityProber;
    return prober;
}

CapacityResult CapacityProber::query(const QString& path) { return queryAll({path}).front(); }

std::vector<CapacityResult> CapacityProber::queryAll(const std::vector<QString>& paths) {
    std::vector<std::shared_ptr<Slot>> pending(paths.size());
    std::vector<CapacityResult> results(paths.size());
    for (std::size_t i = 0; i < paths.size(); ++i) {
        std::lock_guard lock(m_state->mutex);
        if (auto running = m_state->inFlight.find(paths[i]); running != m_state->inFlight.end()) {
            // Someone asked a moment ago: share that answer. One that has outlasted a
            // whole time-out is stuck, and nobody waits for it again.
            if (std::chrono::steady_clock::now() - running->second->started < m_timeout)
                pending[i] = running->second;
            else
                results[i] = {std::nullopt, QStringLiteral("the volume has not answered an earlier capacity query"), true};
            continue;
        }
        auto slot = std::make_shared<Slot>();
        pending[i] = slot;
        m_state->inFlight.emplace(paths[i], slot);
        // On a worker: a stat stuck on a dead server holds only that worker.
        runOnElasticThread([state = m_state, slot, stat = m_stat, path = paths[i]] {
            CapacityResult result = stat(path);
            {
                std::lock_guard lock(slot->mutex);
                slot->result = std::move(result);
            }
            slot->done.notify_all();
            std::lock_guard lock(state->mutex);
            state->inFlight.erase(path);
        });
    }
    const auto deadline = std::chrono::steady_clock::now() + m_timeout;
    for (std::size_t i = 0; i < paths.size(); ++i) {
        if (!pending[i]) continue;
        std::unique_lock lock(pending[i]->mutex);
        if (pending[i]->done.wait_until(lock, deadline, [&] { return pending[i]->result.has_value(); }))
            results[i] = *pending[i]->result;
        else
            results[i] = {std::nullopt, QStringLiteral("the volume did not answer within %1 ms").arg(m_timeout.count()), true};
    }
    return results;
}
