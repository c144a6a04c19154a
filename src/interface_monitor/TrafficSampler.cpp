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
    // What another interface (or this one, long ago) read says nothing of this one.
    m_lastPresent.reset();
    noteReading(*counters);
}

void TrafficSampler::noteReading(const InterfaceCounters& counters) {
    m_previousMissing = counters.missing;
    if (!counters.missing) m_lastPresent = counters;
}

std::optional<NetworkTrafficSample> TrafficSampler::takeSample(const QString& interfaceID, bool isVirtual,
                                                               double wallNow, SteadyTime steadyNow) {
    const auto counters = m_counterSource->readInterfaceCounters(interfaceID);
    if (!counters || !m_previous) return std::nullopt;
    const double elapsed = std::chrono::duration<double>(steadyNow - m_previousSteady).count();
    if (elapsed <= 0.001) return std::nullopt;

    // The device that was missing and is back (renamed or moved back) reads its lifetime
    // counters again: against the missing one's zeros they would be one burst of all it
    // ever carried, so its first reading back is a fresh start. A new device under the
    // name counts from zero as before; one that was there already when the name went
    // missing is another device to the source. One never read present since the
    // baseline may be either: a fresh start, as a burst of a lifetime is the worse mistake.
    const bool sameDeviceBack = m_previousMissing && !counters->missing &&
                                (!m_lastPresent || (counters->bytesIn >= m_lastPresent->bytesIn &&
                                                    counters->bytesOut >= m_lastPresent->bytesOut));
    // Another device that took the name (names swapped, or renamed to it while it was
    // missing) brings its own lifetime, whether above or below the counters read before:
    // a fresh start too.
    const bool freshStart = sameDeviceBack || counters->anotherDevice;
    noteReading(*counters);
    const CounterWidth width = m_counterSource->counterWidth();
    const std::uint64_t received =
        freshStart ? 0 : counterDifference(m_previous->bytesIn, counters->bytesIn, width);
    std::uint64_t sent = freshStart ? 0 : counterDifference(m_previous->bytesOut, counters->bytesOut, width);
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
