#pragma once

#include "core/WallClock.h"
#include "engine/TestResults.h"
#include "testrun/TestConfiguration.h"

#include <QString>

#include <cstdint>

// The texts of the report, as pure functions of the record. Numbers never follow the
// user's locale: a point as decimal separator, no grouping.
namespace ReportText {

// "Write + Read", "Write", "Read" or "" from the enabled phases.
QString phasesText(const TestConfiguration& config);

// The fixed label of a bytes-per-cycle option ("4GB"); a custom size as a 1024-based
// byte count.
QString bytesPerCycleText(const TestConfiguration& config);

// A byte count in 1024-based units; counts beyond the signed 64-bit range keep their
// exact number of bytes.
QString byteCountText(std::uint64_t bytes);

// One phase's detail line: "W: 1 GB in 2.0s (latencies: I/O→Sync: 0.5ms,
// Sync→Close: 12.3ms, Total: 12.8ms)".
QString phaseDetailLine(const QString& prefix, const PhaseResult& phase);

// "0 cycles", "1 cycle", "2 cycles".
QString cycleCountText(std::size_t count);

// Local "yyyy-MM-dd HH:mm:ss" of the banner; instants outside years 1-9999 are held
// at the nearest end of that range.
QString reportDateText(WallTime time);

// "Vellumtide-Report-" + local "yyyy-MM-dd_HHmmss" of the test's time + ".pdf".
QString defaultPdfFileName(WallTime testTime);

}  // namespace ReportText
