/*
 * Holds the observable state behind the test window: execution flags, progress figures, graph
 * series, network details and the latest result. Most setters go through assign and signal only a
 * real change, while the bulk series and the result signal on every call. During a run, the graph
 * timer drives the data: each tick hands traffic samples to a callback and extends the chart from
 * the stored stream samples. The timer also registers with the monitor as a paced reader, so
 * starting and stopping must stay paired.
 */
#include "testrun/ViewModelStates.h"

#include "interface_monitor/NetworkInterfaceMonitor.h"

#include <algorithm>

namespace {

// Stores the value and tells whether it differed, so setters can skip needless signals. A NaN
// never equals itself and would therefore signal on every call.
template <typename T>
bool assign(T& field, const T& value) {
    if (field == value) return false;
    field = value;
    return true;
}

}  // namespace

// ---- TestExecutionState ----

TestExecutionState::TestExecutionState(WallTime created, QObject* parent) : QObject(parent), m_testStartTime(created) {}

void TestExecutionState::setIsRunningTest(bool value) { if (assign(m_isRunningTest, value)) emit changed(); }
void TestExecutionState::setIsStoppingTest(bool value) { if (assign(m_isStoppingTest, value)) emit changed(); }
void TestExecutionState::setIsPostTestView(bool value) { if (assign(m_isPostTestView, value)) emit changed(); }
void TestExecutionState::setIsWaitingForClients(bool value) { if (assign(m_isWaitingForClients, value)) emit changed(); }
void TestExecutionState::setTestRunTime(double value) { if (assign(m_testRunTime, value)) emit changed(); }
void TestExecutionState::setTestStartTime(WallTime value) { if (assign(m_testStartTime, value)) emit changed(); }
void TestExecutionState::setFinalReferenceTime(std::optional<WallTime> value) {
    if (assign(m_finalReferenceTime, value)) emit changed();
}
// Counts calls rather than measuring time: the result is in seconds only if the caller ticks once
// per second.
void TestExecutionState::incrementRunTime() { setTestRunTime(m_testRunTime + 1.0); }

// ---- TestProgress ----

double TestProgress::overallProgress() const {
    // Before a target is set there is nothing to divide by.
    if (m_totalTargetBytes == 0) return 0;
    const std::uint64_t done = m_totalWriteBytesProcessed + m_totalReadBytesProcessed;
    // Writes and reads share one target, so 2 GB written and 1 GB read of 4 GB give 0.75. The cap
    // holds the bar at full if the counts pass the target.
    return std::min(1.0, static_cast<double>(done) / static_cast<double>(m_totalTargetBytes));
}

void TestProgress::setProgressMessage(const QString& value) { if (assign(m_progressMessage, value)) emit changed(); }
void TestProgress::setTotalWriteBytesProcessed(std::uint64_t value) {
    if (assign(m_totalWriteBytesProcessed, value)) emit changed();
}
void TestProgress::setTotalReadBytesProcessed(std::uint64_t value) {
    if (assign(m_totalReadBytesProcessed, value)) emit changed();
}
void TestProgress::setTotalTargetBytes(std::uint64_t value) { if (assign(m_totalTargetBytes, value)) emit changed(); }
void TestProgress::setReadValue(double value) { if (assign(m_readValue, value)) emit changed(); }
void TestProgress::setWriteValue(double value) { if (assign(m_writeValue, value)) emit changed(); }
void TestProgress::setOverallAverageRead(double value) { if (assign(m_overallAverageRead, value)) emit changed(); }
void TestProgress::setOverallAverageWrite(double value) { if (assign(m_overallAverageWrite, value)) emit changed(); }

// The target bytes stay as they are; overallProgress still returns 0 because both processed counts
// are cleared. Each value that changes signals separately, so listeners can see a half-reset state
// in between.
void TestProgress::reset() {
    setOverallAverageRead(0);
    setOverallAverageWrite(0);
    setReadValue(0);
    setWriteValue(0);
    setTotalWriteBytesProcessed(0);
    setTotalReadBytesProcessed(0);
    setProgressMessage(QString());
    if (assign(m_progressValue, 0.0)) emit changed();
}

// ---- GraphState ----

GraphState::GraphState(std::shared_ptr<TestRunScheduler> scheduler, QObject* parent)
    : QObject(parent), m_scheduler(std::move(scheduler)) {}

// Gives back the paced reader on the monitor, which may outlive this object.
GraphState::~GraphState() { stopGraphUpdateTimer(); }

void GraphState::setStreamResults(StreamSamples samples) {
    // Replaces only the raw samples; the chart points follow at the next refreshChartData.
    m_streamResults = std::move(samples);
    emit changed();
}
void GraphState::setTimelineMarkers(TimelineMarkers markers) {
    m_timelineMarkers = std::move(markers);
    emit changed();
}
void GraphState::setIsGraphExpanded(bool value) { if (assign(m_isGraphExpanded, value)) emit changed(); }
void GraphState::setGraphHistoryDuration(double value) { if (assign(m_graphHistoryDuration, value)) emit changed(); }
void GraphState::setSamplingRate(double value) { if (assign(m_samplingRate, value)) emit changed(); }
void GraphState::setGraphRefreshRate(double value) { if (assign(m_graphRefreshRate, value)) emit changed(); }

// Raw samples, chart points and smoothed values are emptied together, because each is derived from
// the one before.
void GraphState::clearSeries() {
    m_streamResults = {};
    m_chartData.clear();
    m_smoothed.clear();
    emit changed();
}

void GraphState::clearTimelineMarkers() {
    m_timelineMarkers = {};
    emit changed();
}

// Brings the chart up to date by appending the new samples where possible. Points already shown
// then keep their ids; a rebuild gives every point a new one.
void GraphState::refreshChartData() {
    const std::size_t shown = m_chartData.size();
    // The stream counts as a continuation when it is at least as long as the chart and the last
    // shown point matches the sample at its index. With 3 points shown and 5 samples, point 2 is
    // compared with sample 2, then samples 3 and 4 are appended. Only that one point is checked,
    // so earlier samples must not change in place.
    const bool grew = m_streamResults.size() >= shown &&
                      (shown == 0 || (m_chartData.back().timestamp == m_streamResults[shown - 1].timestamp &&
                                      m_chartData.back().phaseId == m_streamResults[shown - 1].phaseId));
    if (!grew) {
        m_chartData.clear();
        m_smoothed.clear();
        m_chartData.reserve(m_streamResults.size());
    }
    for (std::size_t i = m_chartData.size(); i < m_streamResults.size(); ++i) {
        const StreamSample& s = m_streamResults[i];
        m_chartData.push_back({QUuid::createUuid(), s.timestamp, s.operation, s.throughput, s.seconds, s.phaseId});
    }
    m_smoothed.update(m_chartData);
    // With fewer than two points the previous smoothing window stays in force.
    if (m_chartData.size() >= 2) currentSmoothingWindow = m_smoothed.window();
    emit changed();
}

void GraphState::startGraphUpdateTimer(Corvidlink::NetworkInterfaceMonitor* monitor,
                                       std::function<void(const Corvidlink::TrafficHistory&)> writeSamples,
                                       bool isRunningTest) {
    // Must come first: it releases the reader held on the previous monitor before m_pacedMonitor
    // is overwritten.
    stopGraphUpdateTimer();
    QPointer<Corvidlink::NetworkInterfaceMonitor> watched(monitor);
    if (monitor) {
        monitor->addPacedReader();
        m_pacedMonitor = monitor;
    }
    // The refresh rate is read once here, so a later setGraphRefreshRate takes effect only at the
    // next start. The tick may hold a plain `this` because the timer handle is a member, and the
    // guarded pointer turns null if the monitor is destroyed.
    m_graphUpdateTimer = m_scheduler->every(m_graphRefreshRate, [this, watched, writeSamples, isRunningTest] {
        if (watched) {
            // Pending samples are published before the history is read, so that this tick can
            // already show them.
            watched->publishPending();
            if (watched->isMonitoring() && writeSamples) writeSamples(watched->trafficSamples());
        }
        // Independent of the monitor: the test series grows even when there is none.
        if (isRunningTest) refreshChartData();
    });
}

void GraphState::stopGraphUpdateTimer() {
    m_graphUpdateTimer.reset();
    if (m_pacedMonitor) m_pacedMonitor->removePacedReader();
    // Clearing the pointer makes a second stop harmless; otherwise the reader would be removed
    // twice.
    m_pacedMonitor = nullptr;
}

// ---- NetworkMonitoringState ----

void NetworkMonitoringState::setNetworkChartData(Corvidlink::TrafficHistory samples) {
    m_networkChartData = std::move(samples);
    // Has a signal of its own, so listeners to changed() are not woken by every new set of
    // samples.
    emit chartDataChanged();
}
void NetworkMonitoringState::setRestartMonitoringTrigger(bool value) {
    if (assign(m_restartMonitoringTrigger, value)) emit changed();
}
void NetworkMonitoringState::setNetworkMonitor(std::shared_ptr<Corvidlink::NetworkInterfaceMonitor> monitor) {
    m_networkMonitor = std::move(monitor);
    emit changed();
}
void NetworkMonitoringState::setAvailableInterfaces(std::vector<std::pair<QString, QString>> interfaces) {
    if (assign(m_availableInterfaces, interfaces)) emit changed();
}
void NetworkMonitoringState::setSelectedMonitorInterface(const QString& value) {
    if (assign(m_selectedMonitorInterface, value)) emit changed();
}
void NetworkMonitoringState::setShowingInterfaceInfo(bool value) {
    if (assign(m_showingInterfaceInfo, value)) emit changed();
}
void NetworkMonitoringState::setIsNetworkLocation(bool value) {
    if (assign(m_isNetworkLocation, value)) emit changed();
}

// Replaces the interface and share details as a whole: an absent argument clears its group, so
// nothing of the previous location remains. One signal follows after both groups are set.
void NetworkMonitoringState::update(const std::optional<Corvidlink::NetworkInterfaceInfo>& interfaceInfo,
                                    const std::optional<NetworkShare>& share) {
    m_networkInterfaceInfo = interfaceInfo;
    if (interfaceInfo) {
        m_networkInterface = interfaceInfo->interfaceID;
        // On Wi-Fi the label replaces the speed text, while the raw speed and the Mbps figure are
        // still taken over.
        m_networkSpeed = interfaceInfo->isWifi ? std::optional<QString>(QStringLiteral("Wi-Fi")) : interfaceInfo->speed;
        m_networkRawSpeed = interfaceInfo->rawSpeed;
        m_networkMaxSpeedMbps = interfaceInfo->speedMbps;
    } else {
        m_networkInterface.reset();
        m_networkSpeed.reset();
        m_networkRawSpeed.reset();
        m_networkMaxSpeedMbps.reset();
    }
    if (share) {
        m_networkProtocol = rawValue(share->shareProtocol);
        m_serverName = share->hostname;
        m_shareName = share->shareName;
    } else {
        m_networkProtocol.reset();
        m_serverName.reset();
        m_shareName.reset();
    }
    emit changed();
}

// ---- TestResults ----

void TestResults::setLatestResult(std::optional<PerformanceTestResult> result) {
    m_latestResult = std::move(result);
    // Advances on every call, also when the result is cleared or equal to the last, so a reader
    // can notice a replacement without comparing results.
    ++m_revision;
    emit changed();
}
