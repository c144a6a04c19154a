/*
 * Carries a received configuration over to the engine's request. No range is checked here, so
 * unsuitable counts pass through unchanged.
 */
#include "multiclient/PayloadRunRequest.h"

RunRequest makeRunRequest(const ConfigurePayload& config) {
    RunRequest request;
    request.location = config.testLocationPath;
    request.share = {config.testLocationPath, QStringLiteral("test"), std::nullopt};
    // A chunk size that matches no option falls back to size1MB.
    request.chunkSize = fromRawValue<ThroughputTestOptions>(config.chunkSize).value_or(ThroughputTestOptions::size1MB);
    // A count equal to the raw value of `custom` itself is not taken as a named size; it goes the
    // custom way, with the number in customBytes.
    if (const auto option = fromRawValue<BytesPerCycleOptions>(config.bytesPerCycle);
        option && *option != BytesPerCycleOptions::custom) {
        request.bytesPerCycle = *option;
    } else {
        request.bytesPerCycle = BytesPerCycleOptions::custom;
        request.customBytes = config.bytesPerCycle;
    }
    request.queueDepth = config.queueDepth;
    request.totalCycles = config.totalCycles;
    request.writePhaseEnabled = config.writePhaseEnabled;
    request.readPhaseEnabled = config.readPhaseEnabled;
    request.disableCache = config.disableCache;
    return request;
}
