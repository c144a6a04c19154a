#pragma once

#include "engine/StreamSample.h"
#include "engine/TestResults.h"
#include "engine/TimelineMarker.h"
#include "interface_monitor/NetworkInterfaceInfo.h"
#include "interface_monitor/TrafficHistory.h"
#include "storage/NetworkShare.h"
#include "testrun/ChartSmoothing.h"
#include "testrun/TestRecords.h"
#include "testrun/TestRunScheduler.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace Corvidlink {
class NetworkInterfaceMonitor;
}

// The five parts of what the main window shows of a test. Each announces every change
// of its fields through `changed()`, so a view that shows only one part is redrawn
// only for that part. Main thread only.

// Run flags and times.
class TestExecutionState : public QObject {
    Q_OBJECT
public:
    explicit TestExecutionState(WallTime created, QObject* parent = nullptr);

    bool isRunningTest() const { return m_isRunningTest; }
    bool isStoppingTest() const { return m_isStoppingTest; }
    bool isPostTestView() const { return m_isPostTestView; }
    bool isWaitingForClients() const { return m_isWaitingForClients; }
    double testRunTime() const { return m_testRunTime; }
    WallTime testStartTime() const { return m_testStartTime; }
    std::optional<WallTime> finalReferenceTime() const { return m_finalReferenceTime; }

    void setIsRunningTest(bool value);
    void setIsStoppingTest(bool value);
    void setIsPostTestView(bool value);
    void setIsWaitingForClients(bool value);
    void setTestRunTime(double value);
    void setTestStartTime(WallTime value);
    void setFinalReferenceTime(std::optional<WallTime> value);
    // The run-time timer's tick: one more second.
    void incrementRunTime();

    // The 1 s run-time timer, owned here while it runs.
    std::unique_ptr<TestRunScheduler::Timer> runTimeTimer;

signals:
    void changed();

private:
    bool m_isRunningTest = false;
    bool m_isStoppingTest = false;
    bool m_isPostTestView = false;
    bool m_isWaitingForClients = false;
    double m_testRunTime = 0;
    WallTime m_testStartTime;
    std::optional<WallTime> m_finalReferenceTime;
};

// Byte counts, live speeds, averages and the status text.
class TestProgress : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    QString progressMessage() const { return m_progressMessage; }
    double progressValue() const { return m_progressValue; }
    std::uint64_t totalWriteBytesProcessed() const { return m_totalWriteBytesProcessed; }
    std::uint64_t totalReadBytesProcessed() const { return m_totalReadBytesProcessed; }
    std::uint64_t totalTargetBytes() const { return m_totalTargetBytes; }
    double readValue() const { return m_readValue; }
    double writeValue() const { return m_writeValue; }
    double overallAverageRead() const { return m_overallAverageRead; }
    double overallAverageWrite() const { return m_overallAverageWrite; }
    // Share of the run's bytes done, 0 to 1.
    double overallProgress() const;

    void setProgressMessage(const QString& value);
    void setTotalWriteBytesProcessed(std::uint64_t value);
    void setTotalReadBytesProcessed(std::uint64_t value);
    void setTotalTargetBytes(std::uint64_t value);
    void setReadValue(double value);
    void setWriteValue(double value);
    void setOverallAverageRead(double value);
    void setOverallAverageWrite(double value);
    // Everything back to zero except the target.
    void reset();

signals:
    void changed();

private:
    QString m_progressMessage;
    double m_progressValue = 0;
    std::uint64_t m_totalWriteBytesProcessed = 0;
    std::uint64_t m_totalReadBytesProcessed = 0;
    std::uint64_t m_totalTargetBytes = 0;
    double m_readValue = 0;
    double m_writeValue = 0;
    double m_overallAverageRead = 0;
    double m_overallAverageWrite = 0;
};

// Chart series, timeline markers and graph settings, with the chart refresh timer.
class GraphState : public QObject {
    Q_OBJECT
public:
    explicit GraphState(std::shared_ptr<TestRunScheduler> scheduler, QObject* parent = nullptr);
    ~GraphState() override;

    const std::vector<TestData>& chartData() const { return m_chartData; }
    const StreamSamples& streamResults() const { return m_streamResults; }
    const TimelineMarkers& timelineMarkers() const { return m_timelineMarkers; }
    bool isGraphExpanded() const { return m_isGraphExpanded; }
    double graphHistoryDuration() const { return m_graphHistoryDuration; }
    double samplingRate() const { return m_samplingRate; }
    double graphRefreshRate() const { return m_graphRefreshRate; }
    // The smoothed chart, kept up to date with chartData at the cost of the new points only.
    const SmoothedSeriesCache& smoothedChart() const { return m_smoothed; }

    void setStreamResults(StreamSamples samples);
    void setTimelineMarkers(TimelineMarkers markers);
    void setIsGraphExpanded(bool value);
    void setGraphHistoryDuration(double value);
    void setSamplingRate(double value);
    void setGraphRefreshRate(double value);
    // Empties the series, the samples and the markers.
    void clearSeries();
    void clearTimelineMarkers();

    // Chart points from the samples. The points of samples already shown are kept; only
    // new samples become new points, so a refresh costs the same early and late in a run.
    void refreshChartData();
    // Repeats every graphRefreshRate seconds (as read now): copies the monitor's samples
    // through `writeSamples` while it runs and, when a run was in progress at this call,
    // refreshes the chart. The monitor's readings are published at these ticks, so the
    // main thread wakes once per tick rather than once more for every reading.
    void startGraphUpdateTimer(Corvidlink::NetworkInterfaceMonitor* monitor,
                               std::function<void(const Corvidlink::TrafficHistory&)> writeSamples,
                               bool isRunningTest);
    void stopGraphUpdateTimer();
    bool isGraphUpdateTimerRunning() const { return m_graphUpdateTimer != nullptr; }

signals:
    void changed();

private:
    std::shared_ptr<TestRunScheduler> m_scheduler;
    std::vector<TestData> m_chartData;
    StreamSamples m_streamResults;
    TimelineMarkers m_timelineMarkers;
    bool m_isGraphExpanded = false;
    double m_graphHistoryDuration = 60.0;
    double m_samplingRate = 0.1;
    double m_graphRefreshRate = 0.1;
    SmoothedSeriesCache m_smoothed;
    std::unique_ptr<TestRunScheduler::Timer> m_graphUpdateTimer;
    // The monitor whose readings the timer publishes, while the timer runs.
    QPointer<Corvidlink::NetworkInterfaceMonitor> m_pacedMonitor;
};

// Live interface traffic and the details of the location's network path.
class NetworkMonitoringState : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    const Corvidlink::TrafficHistory& networkChartData() const { return m_networkChartData; }
    bool restartMonitoringTrigger() const { return m_restartMonitoringTrigger; }
    Corvidlink::NetworkInterfaceMonitor* networkMonitor() const { return m_networkMonitor.get(); }
    const std::vector<std::pair<QString, QString>>& availableInterfaces() const { return m_availableInterfaces; }
    QString selectedMonitorInterface() const { return m_selectedMonitorInterface; }
    bool showingInterfaceInfo() const { return m_showingInterfaceInfo; }
    const std::optional<Corvidlink::NetworkInterfaceInfo>& networkInterfaceInfo() const { return m_networkInterfaceInfo; }
    std::optional<QString> networkSpeed() const { return m_networkSpeed; }
    std::optional<QString> networkRawSpeed() const { return m_networkRawSpeed; }
    std::optional<std::int64_t> networkMaxSpeedMbps() const { return m_networkMaxSpeedMbps; }
    std::optional<QString> networkProtocol() const { return m_networkProtocol; }
    std::optional<QString> serverName() const { return m_serverName; }
    std::optional<QString> shareName() const { return m_shareName; }
    std::optional<QString> networkInterface() const { return m_networkInterface; }
    bool isNetworkLocation() const { return m_isNetworkLocation; }

    void setNetworkChartData(Corvidlink::TrafficHistory samples);
    void setRestartMonitoringTrigger(bool value);
    void setNetworkMonitor(std::shared_ptr<Corvidlink::NetworkInterfaceMonitor> monitor);
    void setAvailableInterfaces(std::vector<std::pair<QString, QString>> interfaces);
    void setSelectedMonitorInterface(const QString& value);
    void setShowingInterfaceInfo(bool value);
    void setIsNetworkLocation(bool value);

    // The interface and share details of a new location (either may be absent).
    void update(const std::optional<Corvidlink::NetworkInterfaceInfo>& interfaceInfo,
                const std::optional<NetworkShare>& share);

signals:
    void changed();
    // The traffic samples' own tick (ten a second while monitoring): kept apart from
    // `changed`, so only the views that draw the traffic wake up for it.
    void chartDataChanged();

private:
    Corvidlink::TrafficHistory m_networkChartData;
    bool m_restartMonitoringTrigger = false;
    std::shared_ptr<Corvidlink::NetworkInterfaceMonitor> m_networkMonitor;
    std::vector<std::pair<QString, QString>> m_availableInterfaces;
    QString m_selectedMonitorInterface;
    bool m_showingInterfaceInfo = false;
    std::optional<Corvidlink::NetworkInterfaceInfo> m_networkInterfaceInfo;
    std::optional<QString> m_networkSpeed;
    std::optional<QString> m_networkRawSpeed;
    std::optional<std::int64_t> m_networkMaxSpeedMbps;
    std::optional<QString> m_networkProtocol;
    std::optional<QString> m_serverName;
    std::optional<QString> m_shareName;
    std::optional<QString> m_networkInterface;
    bool m_isNetworkLocation = false;
};

// The result of the last finished run.
class TestResults : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    const std::optional<PerformanceTestResult>& latestResult() const { return m_latestResult; }
    void setLatestResult(std::optional<PerformanceTestResult> result);
    // Counts the results set: tells one result from the next, even an equal one.
    std::uint64_t revision() const { return m_revision; }

signals:
    void changed();

private:
    std::optional<PerformanceTestResult> m_latestResult;
    std::uint64_t m_revision = 0;
};
