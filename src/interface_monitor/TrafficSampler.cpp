#include "interface_monitor/TrafficSampler.h"

#include "interface_monitor/TrafficRates.h"

namespace Corvidlink {

TrafficSampler::TrafficSampler(std::unique_ptr<InterfaceCounterSource> counterSource, SteadyTime created)
    : m_counterSource(std::move(counterSource)), m_lastConsolidation(created) {}

void TrafficSampler::takeBaseline(const QString& interfaceID, bool isVirtual, double wallNow, SteadyTime steadyNow) {
    const auto counters = m_counterSource->readInterfaceCounters(interfaceID);
    if (!counters) return;
    m_previous.emplace(wallNow, counters->bytesIn, counters->bytesOut, isVirtual);
    m_previousSteady = steadyNow;
}

std::optional<NetworkTrafficSample> TrafficSampler::takeSample(const QString& interfaceID, bool isVirtual,
                                                               double wallNow, SteadyTime steadyNow) {
    const auto counters = m_counterSource->readInterfaceCounters(interfaceID);
    if (!counters || !m_previous) return std::nullopt;
    const double elapsed = std::chrono::duration<double>(steadyNow - m_previousSteady).count();
    if (elapsed <= 0.001) return std::nullopt;

    const CounterWidth width = m_counterSource->counterWidth();
    const std::uint64_t received = counterDifference(m_previous->bytesIn, counters->bytesIn, width);
    std::uint64_t sent = counterDifference(m_previous->bytesOut, counters->bytesOut, width);
    if (m_counterSource->countsBridgeSendsTwice() && halvesSentBytes(interfaceID, isVirtual)) sent >>= 1;

    m_previous.emplace(wallNow, counters->bytesIn, counters->bytesOut, isVirtual, throughputMBps(received, elapsed),
                       throughputMBps(sent, elapsed));
    m_previousSteady = steadyNow;
    return m_previous;
}

bool TrafficSampler::consolidationDue(SteadyTime steadyNow, double interval) {
    if (std::chrono::duration<double>(steadyNow - m_lastConsolidation).count() < interval) return false;
    m_lastConsolidation = steadyNow;
    return true;
}

}  // namespace Corvidlink
