/*
 * Reads a volume's total and available bytes with statvfs, and bounds the wait for volumes that
 * may hang. Each accepted query starts a detached thread that runs the stat function and hands its
 * result back through a Slot shared with the caller. The set of paths in flight is shared in the
 * same way, so a thread that outlasts its caller, or the prober itself, still writes to live
 * memory.
 */
#include "storage/VolumeCapacity.h"

#include "storage/SystemErrors.h"

#include <QFile>

#include <condition_variable>
#include <limits>
#include <mutex>
#include <set>
#include <thread>

#include <sys/statvfs.h>

CapacityResult statvfsCapacity(const QString& path) {
    struct statvfs info {};
    if (::statvfs(QFile::encodeName(path).constData(), &info) != 0) return {std::nullopt, errnoText(errno)};
    const auto bytes = [&](unsigned long long blocks) {
        // Block counts are in units of f_frsize, with f_bsize standing in when that is zero: 1000
        // blocks of 4096 give 4,096,000 bytes. A product beyond the signed 64-bit range is capped
        // at its maximum.
        const unsigned long long unit = info.f_frsize ? info.f_frsize : info.f_bsize;
        unsigned long long total = 0;
        if (__builtin_mul_overflow(blocks, unit, &total) || total > static_cast<unsigned long long>(INT64_MAX))
            return std::numeric_limits<std::int64_t>::max();
        return static_cast<std::int64_t>(total);
    };
    return {VolumeCapacity{bytes(info.f_blocks), bytes(info.f_bavail)}, {}};
}

struct CapacityProber::State {
    std::mutex mutex;
    std::set<QString> inFlight;
};

namespace {
struct Slot {
    std::mutex mutex;
    std::condition_variable done;
    std::optional<CapacityResult> result;
};
}  // namespace

CapacityProber::CapacityProber(StatFunction stat, std::chrono::milliseconds timeout)
    : m_stat(std::move(stat)), m_timeout(timeout), m_state(std::make_shared<State>()) {}

CapacityProber& CapacityProber::shared() {
    static CapacityProber prober;
    return prober;
}

CapacityResult CapacityProber::query(const QString& path) {
    {
        std::lock_guard lock(m_state->mutex);
        // A path stays in the set until its stat call returns, even after the caller has timed
        // out, so repeated queries of a hung volume fail at once instead of piling up threads.
        if (!m_state->inFlight.insert(path).second)
            return {std::nullopt, QStringLiteral("the volume has not answered an earlier capacity query")};
    }
    auto slot = std::make_shared<Slot>();
    // Detached on purpose: a thread stuck in statvfs on a dead server must not hold up
    // the caller or the end of the process.
    std::thread([state = m_state, slot, stat = m_stat, path] {
        CapacityResult result = stat(path);
        {
            std::lock_guard lock(slot->mutex);
            slot->result = std::move(result);
        }
        slot->done.notify_all();
        std::lock_guard lock(state->mutex);
        state->inFlight.erase(path);
    }).detach();

    std::unique_lock lock(slot->mutex);
    // The predicate catches a result stored before the wait began and ignores spurious wake-ups.
    if (!slot->done.wait_for(lock, m_timeout, [&] { return slot->result.has_value(); }))
        return {std::nullopt, QStringLiteral("the volume did not answer within %1 ms").arg(m_timeout.count())};
    return *slot->result;
}
