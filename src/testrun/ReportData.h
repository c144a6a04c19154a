#pragma once

#include "core/WallClock.h"
#include "engine/TestResults.h"
#include "multiclient/Payloads.h"
#include "testrun/TestConfiguration.h"
#include "testrun/TestRecords.h"

#include <QString>
#include <QStringList>
#include <QUuid>

#include <map>
#include <optional>
#include <vector>

// Everything a report or a result summary draws, so that its views need nothing else.
struct ReportData {
    std::optional<PerformanceTestResult> testResult;
    TestConfiguration testConfig;
    WallTime testTimestamp;
    QString testLocation;
    bool isNetworkLocation = false;
    std::optional<QString> networkSpeed;
    std::optional<QString> networkProtocol;
    std::optional<QString> serverName;
    std::optional<QString> shareName;
    std::optional<QString> networkInterface;
    std::optional<std::int64_t> interfaceMTU;
    bool isSwarmTest = false;
    QString controllerHostname;
    std::optional<std::map<QUuid, FinalResultPayload>> clientResults;
    QStringList sortedClientHostnames;  // listing and colour order of the clients
    std::vector<TestData> chartData;
    std::map<QString, std::vector<TestData>> clientOverlayData;
    double maxY = 0;  // MB/s
    double timeWindow = 0;  // seconds
    WallTime referenceTime;  // the right end of the time axis
};

// Each client's samples as chart points on the controller's time axis: shifted by the
// clock offset measured for that client (none: unshifted).
std::map<QString, std::vector<TestData>> clientGraphData(
    const std::map<QString, std::vector<StreamResultEntry>>& clientStreamResults,
    const std::map<QString, double>& clientTimeOffsets);
