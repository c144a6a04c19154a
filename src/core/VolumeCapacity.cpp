#include "core/VolumeCapacity.h"

#include "core/SharedCalls.h"
#include "core/SystemErrors.h"
#include "platform/FileSystem.h"

CapacityResult statvfsCapacity(const QString& path) {
    const FileSystem::VolumeSpaceResult result = FileSystem::volumeSpace(path);
    if (!result.space) return {std::nullopt, errnoText(result.error)};
    return {VolumeCapacity{result.space->total, result.space->available}, {}};
}

struct CapacityProber::State {
    SharedCalls<CapacityResult> queries;
};

CapacityProber::CapacityProber(StatFunction stat, std::chrono::milliseconds timeout)
    : m_stat(std::move(stat)), m_timeout(timeout), m_state(std::make_shared<State>()) {}

CapacityProber& CapacityProber::shared() {
    static CapacityProber& prober = *new CapacityProber;
    return prober;
}

CapacityResult CapacityProber::query(const QString& path) { return queryAll({path}).front(); }

std::vector<CapacityResult> CapacityProber::queryAll(const std::vector<QString>& paths) {
    using Query = SharedCalls<CapacityResult>::Call;
    std::vector<std::shared_ptr<Query>> pending(paths.size());
    std::vector<CapacityResult> results(paths.size());
    for (std::size_t i = 0; i < paths.size(); ++i) {
        // On a worker: a stat stuck on a dead server holds only that worker. Someone
        // who asked a moment ago shares that answer; a query that has outlasted a whole
        // time-out is stuck, and nobody waits for it again.
        pending[i] = m_state->queries.join(paths[i], [stat = m_stat, path = paths[i]] { return stat(path); }, m_timeout);
        if (!pending[i])
            results[i] = {std::nullopt, QStringLiteral("the volume has not answered an earlier capacity query"), true};
    }
    const auto deadline = std::chrono::steady_clock::now() + m_timeout;
    for (std::size_t i = 0; i < paths.size(); ++i) {
        if (!pending[i]) continue;
        if (std::optional<CapacityResult> result = pending[i]->waitUntil(deadline))
            results[i] = std::move(*result);
        else
            results[i] = {std::nullopt, QStringLiteral("the volume did not answer within %1 ms").arg(m_timeout.count()), true};
    }
    return results;
}
