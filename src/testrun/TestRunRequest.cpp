/*
 * Translates the user's settings into an engine request or a configuration for clients, and a
 * received configuration back into settings. The engine request carries the size option and the
 * custom value separately, while the client payload carries one resolved byte count. The way back
 * goes through the engine request made from the payload, which splits that count into option and
 * custom value again.
 */
#include "testrun/TestRunRequest.h"

#include "multiclient/PayloadRunRequest.h"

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
    // Resolved here, so a preset and a custom value of the same size look alike to the client.
    payload.bytesPerCycle = config.resolvedBytesPerCycle();
    payload.totalCycles = config.totalCycles;
    payload.disableCache = config.disableCache;
    payload.testLocationPath = location;
    payload.mode = mode;
    payload.writePhaseEnabled = config.writePhaseEnabled;
    payload.readPhaseEnabled = config.readPhaseEnabled;
    return payload;
}

// Works on its own copy of the settings and overlays the payload's options. The payload's location
// and mode are not part of the settings, so callers must take them from the payload.
TestConfiguration configurationFromPayload(TestConfiguration config, const ConfigurePayload& payload) {
    // The client runs exactly what the engine would be asked for this payload.
    const RunRequest asked = makeRunRequest(payload);
    config.selectedFileSize = asked.chunkSize;
    config.queueDepth = asked.queueDepth;
    config.selectedBytesPerCycle = asked.bytesPerCycle;
    // A preset (or a zero count) keeps the custom size this computer had.
    if (asked.customBytes != 0) config.customBytesValue = asked.customBytes;
    config.totalCycles = asked.totalCycles;
    config.disableCache = asked.disableCache;
    config.writePhaseEnabled = asked.writePhaseEnabled;
    config.readPhaseEnabled = asked.readPhaseEnabled;
    return config;
}
