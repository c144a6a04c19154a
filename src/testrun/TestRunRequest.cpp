#include "testrun/TestRunRequest.h"

RunRequest makeRunRequest(const TestConfiguration& config, const NetworkShare& share, const QString& location) {
    RunRequest request;
    request.location = location;
    request.share = {share.mountPath, share.shareName, share.freeStorageBytes};
    request.chunkSize = config.selectedFileSize;
    request.queueDepth = config.queueDepth;
    request.bytesPerCycle = config.selectedBytesPerCycle;
    request.customBytes = config.customBytesValue;
    request.totalCycles = config.totalCycles;
    request.writePhaseEnabled = config.writePhaseEnabled;
    request.readPhaseEnabled = config.readPhaseEnabled;
    request.disableCache = config.disableCache;
    return request;
}

ConfigurePayload makeConfigurePayload(const TestConfiguration& config, const QString& location, CoordinationMode mode) {
    ConfigurePayload payload;
    payload.chunkSize = rawValue(config.selectedFileSize);
    payload.queueDepth = config.queueDepth;
    payload.bytesPerCycle = config.resolvedBytesPerCycle();
    payload.totalCycles = config.totalCycles;
    payload.disableCache = config.disableCache;
    payload.testLocationPath = location;
    payload.mode = mode;
    payload.writePhaseEnabled = config.writePhaseEnabled;
    payload.readPhaseEnabled = config.readPhaseEnabled;
    return payload;
}

TestConfiguration configurationFromPayload(TestConfiguration config, const ConfigurePayload& payload) {
    config.selectedFileSize =
        fromRawValue<ThroughputTestOptions>(payload.chunkSize).value_or(ThroughputTestOptions::size1MB);
    config.queueDepth = payload.queueDepth;
    if (const auto option = fromRawValue<BytesPerCycleOptions>(payload.bytesPerCycle)) {
        config.selectedBytesPerCycle = *option;
    } else {
        config.selectedBytesPerCycle = BytesPerCycleOptions::custom;
        config.customBytesValue = payload.bytesPerCycle;
    }
    config.totalCycles = payload.totalCycles;
    config.disableCache = payload.disableCache;
    config.writePhaseEnabled = payload.writePhaseEnabled;
    config.readPhaseEnabled = payload.readPhaseEnabled;
    return config;
}
