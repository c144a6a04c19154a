#pragma once

#include <chrono>
#include <memory>

namespace Corvidlink {

// The monitor's two clocks: wall time for the timestamps it stores and shows,
// steady time for every elapsed interval. Read from the sample thread and the
// main thread.
class MonitorClock {
public:
    virtual ~MonitorClock() = default;
    virtual double wallSeconds() const = 0;  // since 1970-01-01 00:00:00 UTC
    virtual std::chrono::steady_clock::time_point steadyNow() const = 0;
};

std::shared_ptr<MonitorClock> systemMonitorClock();

}  // namespace Corvidlink
