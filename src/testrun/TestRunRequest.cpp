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
