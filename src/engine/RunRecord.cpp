/*
 * Files each phase under its cycle number and adds it to the totals of its direction.
 */
#include "engine/RunRecord.h"

std::size_t RunRecord::record(PhaseDirection direction, std::int64_t cycle, const PhaseResult& phase, WallTime end) {
    // Creates the entry on the cycle's first phase; the other direction then fills the same one.
    CycleResult& entry = m_cycles[cycle];
    entry.cycleNumber = cycle;
    const bool reading = direction == PhaseDirection::read;
    (reading ? entry.readPhase : entry.writePhase) = phase;
    (reading ? m_totals.readTotalBytes : m_totals.writeTotalBytes) += phase.bytes;
    (reading ? m_totals.readTotalDuration : m_totals.writeTotalDuration) += phase.duration;
    (reading ? m_totals.cumulativeReadTime : m_totals.cumulativeWriteTime) += phase.duration;
    (reading ? m_totals.lastReadEndTime : m_totals.lastWriteEndTime) = end;
    // Counted afresh: one full cycle plus a lone write gives 3.
    std::size_t phases = 0;
    for (const auto& [number, stored] : m_cycles) phases += (stored.writePhase ? 1 : 0) + (stored.readPhase ? 1 : 0);
    return phases;
}

std::vector<CycleResult> RunRecord::cycleResults() const {
    std::vector<CycleResult> list;
    list.reserve(m_cycles.size());
    // The map iterates by ascending key, so no sort is needed.
    for (const auto& [number, cycle] : m_cycles) list.push_back(cycle);
    return list;
}
