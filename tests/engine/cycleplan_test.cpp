#include "engine/CyclePlan.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Walks a whole run through the two decisions: "W1 R1 W2 ..." then "finish".
std::string walk(bool write, bool read, std::int64_t cycles) {
    PhaseSwitches switches{write || read, read, write};  // a read-only run writes cycle 1 first
    std::int64_t cycle = 1;
    std::string trace = "W1";
    bool afterWrite = true;
    for (int guard = 0; guard < 20; ++guard) {
        const PhaseTransition next = afterWrite ? afterWritePhase(cycle, cycles, switches, false)
                                                : afterReadPhase(cycle, cycles, switches, false);
        switches.writePhaseEnabled = next.writePhaseEnabled;
        cycle = next.cycle;
        switch (next.step) {
        case PhaseStep::finish:
            return trace + " finish@" + std::to_string(cycle);
        case PhaseStep::stop:
            return trace + " stop";
        case PhaseStep::readSameCycle:
        case PhaseStep::readNextCycle:
            trace += " R" + std::to_string(cycle);
            afterWrite = false;
            break;
        case PhaseStep::writeNextCycle:
            trace += " W" + std::to_string(cycle);
            afterWrite = true;
            break;
        }
    }
    return trace + " (no end)";
}

TEST(CyclePlan, WholeRunsForEachSwitchSetting) {
    struct Case {
        bool write, read;
        std::int64_t cycles;
        const char* trace;
    } cases[] = {
        {true, true, 1, "W1 R1 finish@1"},
        {true, true, 3, "W1 R1 W2 R2 W3 R3 finish@3"},
        {false, true, 1, "W1 R1 finish@1"},
        {false, true, 3, "W1 R1 R2 R3 finish@3"},
        {true, false, 1, "W1 finish@2"},
        {true, false, 3, "W1 W2 W3 finish@4"},
        // Both off: reading off means every cycle writes, whatever the write switch says.
        {false, false, 1, "W1 finish@2"},
        {false, false, 3, "W1 W2 W3 finish@4"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(walk(c.write, c.read, c.cycles), c.trace) << c.write << c.read << c.cycles;
}

TEST(CyclePlan, StopsAndPhaseReports) {
    const PhaseSwitches both{true, true, true};
    // A stopped write phase reports nothing; a stopped read phase still reports.
    const PhaseTransition afterWrite = afterWritePhase(2, 3, both, true);
    EXPECT_EQ(afterWrite.step, PhaseStep::stop);
    EXPECT_FALSE(afterWrite.reportPhaseCompletion);
    const PhaseTransition afterRead = afterReadPhase(2, 3, both, true);
    EXPECT_EQ(afterRead.step, PhaseStep::stop);
    EXPECT_TRUE(afterRead.reportPhaseCompletion);
    EXPECT_EQ(afterRead.cycle, 2);

    // The forced first write of a read-only run turns writing off for good.
    const PhaseTransition first = afterWritePhase(1, 3, {true, true, false}, false);
    EXPECT_TRUE(first.initialWritesDone);
    EXPECT_FALSE(first.writePhaseEnabled);
    EXPECT_EQ(first.step, PhaseStep::readSameCycle);
    EXPECT_FALSE(afterWritePhase(2, 3, {true, true, false}, false).initialWritesDone);
}

}  // namespace
