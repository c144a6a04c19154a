/*
 * Converts a test configuration to and from JSON and turns its cycle-size choice into a byte
 * count. toJson and fromJson mirror each other: the keys one writes are exactly the keys the other
 * reads, so a setting added to one must be added to the other.
 */
#include "testrun/TestConfiguration.h"

#include "engine/PerformanceTestManager.h"

std::uint64_t TestConfiguration::resolvedBytesPerCycle() const {
    // The engine's own rule, so progress, peers and the run agree on the size (a custom 0 is 1 GB).
    return PerformanceTestManager::bytesPerCycle(selectedBytesPerCycle, customBytesValue);
}

TestConfiguration TestConfiguration::fromJson(const JsonReader& in) {
    // Starts from the struct's defaults, so showingCustomBytesPopover, which has no key, is false
    // after a load.
    TestConfiguration config;
    config.selectedFileSize = throughputTestOptionsFromJson(in.field("selectedFileSize"));
    config.queueDepth = in.required<std::int64_t>("queueDepth");
    config.selectedBytesPerCycle = bytesPerCycleOptionsFromJson(in.field("selectedBytesPerCycle"));
    config.customBytesValue = in.required<std::uint64_t>("customBytesValue");
    config.totalCycles = in.required<std::int64_t>("totalCycles");
    config.disableCache = in.required<bool>("disableCache");
    config.writePhaseEnabled = in.required<bool>("writePhaseEnabled");
    config.readPhaseEnabled = in.required<bool>("readPhaseEnabled");
    return config;
}

// The custom size is written even while a preset is selected, so a save and load does not lose it.
Json toJson(const TestConfiguration& config) {
    return Json{{"selectedFileSize", toJson(config.selectedFileSize)},
                {"queueDepth", config.queueDepth},
                {"selectedBytesPerCycle", toJson(config.selectedBytesPerCycle)},
                {"customBytesValue", config.customBytesValue},
                {"totalCycles", config.totalCycles},
                {"disableCache", config.disableCache},
                {"writePhaseEnabled", config.writePhaseEnabled},
                {"readPhaseEnabled", config.readPhaseEnabled}};
}
