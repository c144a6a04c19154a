#pragma once

#include "core/JsonCodec.h"
#include "core/WallClock.h"
#include "engine/TestOptions.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

// One write or one read phase. Throughput in MB/s (1 MB = 1048576 bytes), duration in
// seconds, latencies in milliseconds.
struct PhaseResult {
    double throughput = 0;
    std::uint64_t bytes = 0;
    double duration = 0;
    double latencyIOToSync = 0;
    double latencySyncToClose = 0;
    double latencyTotal = 0;

    static PhaseResult fromJson(const JsonReader& in);
};

// One cycle, counted from 1; a phase is absent when the cycle did not run it or its
// result is missing.
struct CycleResult {
    std::int64_t cycleNumber = 0;
    std::optional<PhaseResult> writePhase;
    std::optional<PhaseResult> readPhase;

    static CycleResult fromJson(const JsonReader& in);
};

// The outcome of one test. `success` is false when the engine refused to start the
// run or an error ended it (the cycles done before it are kept); `isAutoStop` is true
// only when the run ended by itself after its last cycle.
// JSON "timestamp" is a plain number of seconds since 1970 (fraction kept).
struct PerformanceTestResult {
    PerformanceTestType testType = PerformanceTestType::throughputTest;
    WallTime timestamp;
    std::map<std::string, double> metrics;
    std::map<std::string, std::string> details;
    bool success = false;
    std::optional<std::string> errorMessage;
    bool isAutoStop = false;
    std::vector<CycleResult> cycleResults;

    static PerformanceTestResult fromJson(const JsonReader& in);
};

// The result every refused start reports: now, nothing measured, not successful.
PerformanceTestResult makeFailedResult(const std::string& message);

Json toJson(const PhaseResult& phase);
Json toJson(const CycleResult& cycle);
Json toJson(const PerformanceTestResult& result);
