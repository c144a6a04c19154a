#pragma once

#include "core/JsonCodec.h"
#include "engine/TestOptions.h"

#include <cstdint>

// What the user chose to run.
struct TestConfiguration {
    ThroughputTestOptions selectedFileSize = ThroughputTestOptions::size1MB;
    std::int64_t queueDepth = 4;
    BytesPerCycleOptions selectedBytesPerCycle = BytesPerCycleOptions::size512MB;
    std::uint64_t customBytesValue = 1073741824;
    std::int64_t totalCycles = 1;
    bool disableCache = true;
    bool writePhaseEnabled = true;
    bool readPhaseEnabled = true;
    // Whether the control panel's custom size input is open: neither stored nor compared.
    bool showingCustomBytesPopover = false;

    // The bytes one cycle writes: the custom value for `custom`, else the option's size.
    std::uint64_t resolvedBytesPerCycle() const;

    friend bool operator==(const TestConfiguration& a, const TestConfiguration& b) {
        return a.selectedFileSize == b.selectedFileSize && a.queueDepth == b.queueDepth &&
               a.selectedBytesPerCycle == b.selectedBytesPerCycle && a.customBytesValue == b.customBytesValue &&
               a.totalCycles == b.totalCycles && a.disableCache == b.disableCache &&
               a.writePhaseEnabled == b.writePhaseEnabled && a.readPhaseEnabled == b.readPhaseEnabled;
    }

    static TestConfiguration fromJson(const JsonReader& in);
};

Json toJson(const TestConfiguration& config);
