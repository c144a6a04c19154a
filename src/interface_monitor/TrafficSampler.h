#pragma once

#include "interface_monitor/InterfaceCounterSource.h"
#include "interface_monitor/NetworkTrafficSample.h"

#include <QString>

#include <chrono>
#include <memory>
#include <optional>

namespace Corvidlink {

// The reading side of the monitor: turns successive counter readings into
// samples with rates. Lives on the monitor's sample thread and is used only there;
// the times come from the caller so tests can drive it reading by reading.
class TrafficSampler {
public:
    using SteadyTime = std::chrono::steady_clock::time_point;

    TrafficSampler(std::unique_ptr<InterfaceCounterSource> counterSource, SteadyTime created);

    // The reading the next sample is measured against. Unreadable counters keep
    // the earlier baseline.
    void takeBaseline(const QString& interfaceID, bool isVirtual, double wallNow, SteadyTime steadyNow);

    // One reading: a sample with the rates since the previous one, or nothing
    // when the counters cannot be read, there is no baseline yet, or less than
    // 1 ms has passed.
    std::optional<NetworkTrafficSample> takeSample(const QString& interfaceID, bool isVirtual, double wallNow,
                                                   SteadyTime steadyNow);

    // True, and the clock restarts, once at least `interval` seconds have passed
    // since the last consolidation (or since construction).
    bool consolidationDue(SteadyTime steadyNow, double interval);

    void forgetPreviousSample() { m_previous.reset(); }
    const std::optional<NetworkTrafficSample>& previousSample() const { return m_previous; }

private:
    // Whether the interface was there, and its last reading while it was.
    void noteReading(const InterfaceCounters& counters);

    std::unique_ptr<InterfaceCounterSource> m_counterSource;
    std::optional<NetworkTrafficSample> m_previous;
    SteadyTime m_previousSteady;
    bool m_previousMissing = false;
    std::optional<InterfaceCounters> m_lastPresent;  // the last reading of an interface that existed
    SteadyTime m_lastConsolidation;
};

}  // namespace Corvidlink
