/*
 * Converts test results to and from JSON level by level: a test result holds cycles, and a cycle
 * holds up to two phases. Each level handles its own fields and hands the nested ones to the level
 * below. The key texts are repeated in the reader and the writer of a type, so a renamed key has
 * to change in both.
 */
#include "engine/TestResults.h"

PhaseResult PhaseResult::fromJson(const JsonReader& in) {
    // Braced initializers are evaluated in order, so with several bad fields the first one in this
    // order is the one that fails the decode.
    return PhaseResult{
        .throughput = in.required<double>("throughput"),
        .bytes = in.required<std::uint64_t>("bytes"),
        .duration = in.required<double>("duration"),
        .latencyIOToSync = in.required<double>("latencyIOToSync"),
        .latencySyncToClose = in.required<double>("latencySyncToClose"),
        .latencyTotal = in.required<double>("latencyTotal"),
    };
}

CycleResult CycleResult::fromJson(const JsonReader& in) {
    CycleResult cycle;
    cycle.cycleNumber = in.required<std::int64_t>("cycleNumber");
    // A cycle without this key keeps an empty optional, which stays distinct from a phase that
    // measured 0. A phase that is there must have all six of its fields.
    if (auto phase = in.optionalField("writePhase")) cycle.writePhase = PhaseResult::fromJson(*phase);
    if (auto phase = in.optionalField("readPhase")) cycle.readPhase = PhaseResult::fromJson(*phase);
    return cycle;
}

PerformanceTestResult PerformanceTestResult::fromJson(const JsonReader& in) {
    PerformanceTestResult result;
    result.testType = performanceTestTypeFromJson(in.field("testType"));
    result.timestamp = fromSecondsSince1970(in.required<double>("timestamp"));
    result.metrics = in.field("metrics").mapOf<double>();
    result.details = in.field("details").mapOf<std::string>();
    result.success = in.required<bool>("success");
    result.errorMessage = in.optional<std::string>("errorMessage");
    result.isAutoStop = in.required<bool>("isAutoStop");
    result.cycleResults = in.field("cycleResults").arrayOf(CycleResult::fromJson);
    return result;
}

// testType keeps its default, throughputTest, and the metrics, details and cycles stay empty, so
// the result still has every field that toJson writes and fromJson requires.
PerformanceTestResult makeFailedResult(const std::string& message) {
    PerformanceTestResult result;
    result.timestamp = wallNow();
    result.success = false;
    result.errorMessage = message;
    result.isAutoStop = false;
    return result;
}

Json toJson(const PhaseResult& phase) {
    return Json{
        {"throughput", phase.throughput},
        {"bytes", phase.bytes},
        {"duration", phase.duration},
        {"latencyIOToSync", phase.latencyIOToSync},
        {"latencySyncToClose", phase.latencySyncToClose},
        {"latencyTotal", phase.latencyTotal},
    };
}

Json toJson(const CycleResult& cycle) {
    // The double braces make this an object with one key; single braces would make a two-element
    // array.
    Json out = {{"cycleNumber", cycle.cycleNumber}};
    putIfPresent(out, "writePhase", cycle.writePhase);
    putIfPresent(out, "readPhase", cycle.readPhase);
    return out;
}

Json toJson(const PerformanceTestResult& result) {
    // Starts as an array so that a result without cycles is written as [] and not as null.
    Json cycles = Json::array();
    for (const CycleResult& cycle : result.cycleResults) cycles.push_back(toJson(cycle));
    Json out = {
        {"testType", toJson(result.testType)},
        {"timestamp", secondsSince1970(result.timestamp)},
        {"metrics", result.metrics},
        {"details", result.details},
        {"success", result.success},
        {"isAutoStop", result.isAutoStop},
        {"cycleResults", std::move(cycles)},
    };
    // Without a message the key is left out, and fromJson reads that back as an empty optional.
    putIfPresent(out, "errorMessage", result.errorMessage);
    return out;
}
