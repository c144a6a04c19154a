#pragma once

#include <cstdint>

// What follows each phase of a run: the engine's cycle and phase state machine as
// pure decisions, so the two end-of-phase handlers share one table.
//
//  after Write(n): cancel -> stop (no phase report); else report ("write", n);
//                  n == 1 and the caller's write switch off -> writing off from now;
//                  reading on -> Read(n); n + 1 > total -> finish; else Write(n + 1)
//  after Read(n):  report ("read", n) first; cancel -> stop; n >= total -> finish;
//                  writing on -> Write(n + 1); else Read(n + 1) on the same files
struct PhaseSwitches {
    bool writePhaseEnabled = true;         // the next cycle writes
    bool readPhaseEnabled = true;          // each cycle reads
    bool initialWritePhaseEnabled = true;  // the caller's write switch
};

enum class PhaseStep { stop, readSameCycle, writeNextCycle, readNextCycle, finish };

struct PhaseTransition {
    PhaseStep step = PhaseStep::stop;
    std::int64_t cycle = 0;               // current cycle count after the decision
    bool writePhaseEnabled = true;        // the write switch after the decision
    bool reportPhaseCompletion = false;   // emit phaseCompleted
    bool initialWritesDone = false;       // the forced first write of a read-only run ended
};

PhaseTransition afterWritePhase(std::int64_t cycle, std::int64_t totalCycles, PhaseSwitches switches,
                                bool cancelRequested);
PhaseTransition afterReadPhase(std::int64_t cycle, std::int64_t totalCycles, PhaseSwitches switches,
                               bool cancelRequested);
