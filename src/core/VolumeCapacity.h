#pragma once

#include <QString>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

struct VolumeCapacity {
    std::int64_t total = 0;
    std::int64_t available = 0;
};

// Either both figures, or why there are none.
struct CapacityResult {
    std::optional<VolumeCapacity> capacity;
    QString error;  // set when the query failed, timed out or was already waiting
    bool timedOut = false;  // the volume did not answer (this time or an earlier time)
};

// statvfs of one path; blocks as long as the file system does.
CapacityResult statvfsCapacity(const QString& path);

// Asks for a volume's capacity on a worker thread and waits a bounded time, so a
// hung network volume never blocks the caller for long. At most one query per path is
// in flight: while one still hangs, the next ask for that path returns at once.
class CapacityProber {
public:
    using StatFunction = std::function<CapacityResult(const QString& path)>;

    explicit CapacityProber(StatFunction stat = statvfsCapacity,
                            std::chrono::milliseconds timeout = std::chrono::milliseconds(1500));

    // Blocks for at most the time-out: off the main thread, except where one short wait
    // stands in for an unbounded one (the start of a run, before it touches the volume).
    CapacityResult query(const QString& path);
    // Several volumes at once, in the order given, under one shared time-out.
    std::vector<CapacityResult> queryAll(const std::vector<QString>& paths);

    // The process-wide prober over statvfs.
    static CapacityProber& shared();

private:
    struct State;
    StatFunction m_stat;
    std::chrono::milliseconds m_timeout;
    std::shared_ptr<State> m_state;
};
