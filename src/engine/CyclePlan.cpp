#include "engine/CyclePlan.h"

PhaseTransition afterWritePhase(std::int64_t cycle, std::int64_t totalCycles, PhaseSwitches switches,
                                bool cancelRequested) {
    PhaseTransition next;
    next.cycle = cycle;
    next.writePhaseEnabled = switches.writePhaseEnabled;
    if (cancelRequested) return next;
    next.reportPhaseCompletion = true;
    if (cycle == 1 && !switches.initialWritePhaseEnabled) {
        next.initialWritesDone = true;
        next.writePhaseEnabled = false;
    }
    if (switches.readPhaseEnabled) {
        next.step = PhaseStep::readSameCycle;
        return next;
    }
    next.cycle = cycle + 1;
    next.step = next.cycle > totalCycles ? PhaseStep::finish : PhaseStep::writeNextCycle;
    return next;
}

PhaseTransition afterReadPhase(std::int64_t cycle, std::int64_t totalCycles, PhaseSwitches switches,
                               bool cancelRequested) {
    PhaseTransition next;
    next.cycle = cycle;
    next.writePhaseEnabled = switches.writePhaseEnabled;
    next.reportPhaseCompletion = true;
    if (cancelRequested) return next;
    if (cycle >= totalCycles) {
        next.step = PhaseStep::finish;
        return next;
    }
    next.cycle = cycle + 1;
    next.step = switches.writePhaseEnabled ? PhaseStep::writeNextCycle : PhaseStep::readNextCycle;
    return next;
}
