/*
 * Supplies the system's wall and steady clocks through one shared object, created on first use.
 */
#include "interface_monitor/MonitorClock.h"

#include "core/WallClock.h"

namespace Corvidlink {

namespace {

class SystemMonitorClock final : public MonitorClock {
public:
    double wallSeconds() const override { return secondsSince1970(wallNow()); }
    std::chrono::steady_clock::time_point steadyNow() const override { return std::chrono::steady_clock::now(); }
};

}  // namespace

std::shared_ptr<MonitorClock> systemMonitorClock() {
    // Never deleted, so the clock outlives static objects that may still use it at exit.
    static const auto& clock = *new std::shared_ptr<MonitorClock>(std::make_shared<SystemMonitorClock>());
    return clock;
}

}  // namespace Corvidlink
