/*
 * Decides what follows a finished write or read phase by walking one ordered table of rules. Both
 * public functions pack their arguments into a Situation and pass it to decide(), which starts
 * from the current cycle and write switch and lets matching rows change the result until a final
 * row ends the walk. Nothing is kept between calls, so the caller has to carry the returned cycle
 * and write switch into its next call.
 */
#include "engine/CyclePlan.h"

#include <array>

namespace {

enum class Ended { write, read };

struct Situation {
    Ended ended;
    std::int64_t cycle;
    std::int64_t totalCycles;
    PhaseSwitches switches;
    bool cancelRequested;
};

// One row: when `applies` holds, `act` changes the decision; rows with `final`
// end the walk. Rows are tried in order, exactly as the transition table reads.
struct Rule {
    Ended ended;
    bool (*applies)(const Situation&);
    void (*act)(const Situation&, PhaseTransition&);
    bool final;
};

// The last row for either kind of phase applies unconditionally and is final, so a walk cannot run
// off the table without a chosen step. A new row has to stand before it to have an effect.
constexpr std::array rules{
    // After a write phase.
    Rule{Ended::write, [](const Situation& s) { return s.cancelRequested; },
         [](const Situation&, PhaseTransition& t) { t.step = PhaseStep::stop; }, true},
    Rule{Ended::write, [](const Situation&) { return true; },
         [](const Situation&, PhaseTransition& t) { t.reportPhaseCompletion = true; }, false},
    Rule{Ended::write, [](const Situation& s) { return s.cycle == 1 && !s.switches.initialWritePhaseEnabled; },
         [](const Situation&, PhaseTransition& t) {
             // Not final, so the walk goes on to pick the step. Once the caller stores the
             // switched-off value, the read rows choose readNextCycle instead of writeNextCycle.
             t.initialWritesDone = true;
             t.writePhaseEnabled = false;
         },
         false},
    Rule{Ended::write, [](const Situation& s) { return s.switches.readPhaseEnabled; },
         [](const Situation&, PhaseTransition& t) { t.step = PhaseStep::readSameCycle; }, true},
    Rule{Ended::write, [](const Situation& s) { return s.cycle + 1 > s.totalCycles; },
         [](const Situation& s, PhaseTransition& t) {
             // With 3 cycles in all, the end of write 3 gives 3 + 1 > 3, so the run finishes with
             // the cycle at 4. A finish after read 3 leaves it at 3.
             t.cycle = s.cycle + 1;
             t.step = PhaseStep::finish;
         },
         true},
    Rule{Ended::write, [](const Situation&) { return true; },
         [](const Situation& s, PhaseTransition& t) {
             t.cycle = s.cycle + 1;
             t.step = PhaseStep::writeNextCycle;
         },
         true},
    // After a read phase.
    Rule{Ended::read, [](const Situation&) { return true; },
         [](const Situation&, PhaseTransition& t) { t.reportPhaseCompletion = true; }, false},
    Rule{Ended::read, [](const Situation& s) { return s.cancelRequested; },
         [](const Situation&, PhaseTransition& t) { t.step = PhaseStep::stop; }, true},
    Rule{Ended::read, [](const Situation& s) { return s.cycle >= s.totalCycles; },
         [](const Situation&, PhaseTransition& t) { t.step = PhaseStep::finish; }, true},
    Rule{Ended::read, [](const Situation& s) { return s.switches.writePhaseEnabled; },
         [](const Situation& s, PhaseTransition& t) {
             t.cycle = s.cycle + 1;
             t.step = PhaseStep::writeNextCycle;
         },
         true},
    Rule{Ended::read, [](const Situation&) { return true; },
         [](const Situation& s, PhaseTransition& t) {
             t.cycle = s.cycle + 1;
             t.step = PhaseStep::readNextCycle;
         },
         true},
};

PhaseTransition decide(const Situation& situation) {
    PhaseTransition next;
    next.cycle = situation.cycle;
    next.writePhaseEnabled = situation.switches.writePhaseEnabled;
    for (const Rule& rule : rules) {
        // Conditions look at the situation as it came in, so a change made by an earlier row is
        // not seen by later rows of the same walk.
        if (rule.ended != situation.ended || !rule.applies(situation)) continue;
        rule.act(situation, next);
        if (rule.final) break;
    }
    return next;
}

}  // namespace

PhaseTransition afterWritePhase(std::int64_t cycle, std::int64_t totalCycles, PhaseSwitches switches,
                                bool cancelRequested) {
    return decide({Ended::write, cycle, totalCycles, switches, cancelRequested});
}

PhaseTransition afterReadPhase(std::int64_t cycle, std::int64_t totalCycles, PhaseSwitches switches,
                               bool cancelRequested) {
    return decide({Ended::read, cycle, totalCycles, switches, cancelRequested});
}
