#pragma once

#include "interface_monitor/InterfaceCounterSource.h"
#include "interface_monitor/MonitorClock.h"
#include "interface_monitor/NetworkInterfaceInfo.h"
#include "interface_monitor/NetworkMonitorConfiguration.h"
#include "interface_monitor/NetworkTrafficSample.h"
#include "interface_monitor/TrafficHistory.h"
#include "interface_monitor/TrafficSampler.h"

#include <QObject>
#include <QString>
#include <QThread>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

class QTimer;

namespace Corvidlink {

// Watches the traffic of one network interface: reads its byte counters at a
// fixed interval on a thread of its own, publishes the newest rates and a bounded
// history on the main thread, and every consolidationInterval thins the older
// history into coarser buckets. Owners call it on the main thread only.
//
// Every change of the published fields passes through one queue, in the order it
// was made, and is applied on the main thread. Each reading wakes the main thread
// to apply it, unless a reader that looks at the samples at its own pace (the
// graph refresh) takes them: then readings wait for its next publishPending().
class NetworkInterfaceMonitor : public QObject {
    Q_OBJECT

public:
    NetworkInterfaceMonitor(std::shared_ptr<NetworkInterfaceInfoProvider> interfaceInfoProvider,
                            NetworkMonitorConfiguration configuration, QObject* parent = nullptr);
    // With another counter source or clock (other platforms, tests).
    NetworkInterfaceMonitor(std::shared_ptr<NetworkInterfaceInfoProvider> interfaceInfoProvider,
                            NetworkMonitorConfiguration configuration,
                            std::unique_ptr<InterfaceCounterSource> counterSource,
                            std::shared_ptr<MonitorClock> clock, QObject* parent = nullptr);
    ~NetworkInterfaceMonitor() override;

    // Published on the main thread; each write emits its change signal.
    TrafficHistory trafficSamples() const { return m_trafficSamples; }
    double currentThroughputIn() const { return m_currentThroughputIn; }
    double currentThroughputOut() const { return m_currentThroughputOut; }
    bool isMonitoring() const { return m_isMonitoring; }

    const std::shared_ptr<NetworkInterfaceInfoProvider>& interfaceInfoProvider() const { return m_interfaceInfoProvider; }
    const NetworkMonitorConfiguration& configuration() const { return m_configuration; }
    double samplingInterval() const { return m_samplingInterval; }
    double historyDuration() const { return m_historyDuration; }
    const std::optional<QString>& currentInterfaceID() const { return m_currentInterfaceID; }
    bool isCurrentInterfaceVirtual() const { return m_isCurrentInterfaceVirtual; }

    // Applies the positive values; a running monitor pauses and starts again with
    // a new baseline. The history is never trimmed by historyDuration.
    void updateConfiguration(std::optional<double> samplingInterval, std::optional<double> historyDuration);
    // History replaced by one zero sample, then a fresh start on the interface.
    void restartMonitoring(const QString& interfaceID);
    // History emptied and rates zeroed; sampling goes on.
    void clearAllTrafficData();
    void startMonitoring(const QString& interfaceID);
    // Sampling stops; history, rates and the last reading stay.
    void pauseSampling();
    // Sampling stops and all data is cleared.
    void stopMonitoring();

    // Applies, in order, every change queued since the last call: the readings
    // (rates, then the history, each with its signals), consolidations, starts and
    // stops. Main thread.
    void publishPending();
    // A reader that calls publishPending() at its own pace. While one or more are
    // registered a reading does not wake the main thread on its own. Main thread;
    // each add is matched by one remove.
    void addPacedReader();
    void removePacedReader();

    // History thinning (pure). Samples younger than rawMaxAge stay as they are;
    // older ones are merged into the buckets of their tier; the result is sorted
    // by timestamp and holds at most maximumHistorySamples, the newest.
    static std::vector<NetworkTrafficSample> consolidate(std::span<const NetworkTrafficSample> samples, double now,
                                                         const ConsolidationTiers& tiers);
    // One aggregated sample per bucket of `resolution` seconds; order not significant.
    static std::vector<NetworkTrafficSample> downsample(std::span<const NetworkTrafficSample> samples,
                                                        double resolution);
    // One non-empty bucket as one sample at the bucket's centre.
    static NetworkTrafficSample aggregate(std::span<const NetworkTrafficSample> bucket, double resolution);

    static constexpr std::size_t maximumHistorySamples = 15000;

signals:
    void trafficSamplesChanged();
    void currentThroughputInChanged(double value);
    void currentThroughputOutChanged(double value);
    void isMonitoringChanged(bool value);

private:
    // Makes the timer ticks, readings and publications of earlier starts inert
    // and stops the timer.
    void cancelSampling();

    // Queues a change of the published fields (from any thread) and, when `wake`,
    // makes sure the main thread comes to apply it.
    void queuePublication(std::function<void()> change, bool wake = true);
    // Posts one publishPending() to the main thread unless one is already on its way.
    void wakeMainThread();

    void setTrafficSamples(TrafficHistory samples);
    void setCurrentThroughputIn(double value);
    void setCurrentThroughputOut(double value);
    void setIsMonitoring(bool value);

    // Sample thread: one tick of the timer of start `generation`.
    void takeSampleOnSampleThread(const QString& interfaceID, bool isVirtual, std::uint64_t generation);
    // Sample thread: after each reading.
    void consolidateIfNeededOnSampleThread();

    std::shared_ptr<NetworkInterfaceInfoProvider> m_interfaceInfoProvider;
    NetworkMonitorConfiguration m_configuration;
    std::shared_ptr<MonitorClock> m_clock;

    // Main thread.
    TrafficHistory m_trafficSamples;
    double m_currentThroughputIn = 0;
    double m_currentThroughputOut = 0;
    bool m_isMonitoring = false;
    double m_samplingInterval;
    double m_historyDuration;
    std::optional<QString> m_currentInterfaceID;
    bool m_isCurrentInterfaceVirtual = false;
    // Whether sampling was started and not paused or stopped since, known at once
    // (isMonitoring follows only when the main thread has run the queued update).
    bool m_samplingRequested = false;

    // Bumped on the main thread by every start, pause and stop; a reading carries
    // the value of its start and is dropped when a later one was applied before it.
    std::atomic<std::uint64_t> m_generation{0};

    // The start whose readings the published history takes, as of the changes
    // applied so far. Main thread.
    std::uint64_t m_publishedGeneration = 0;
    // Changes of the published fields waiting for the main thread, oldest first.
    std::mutex m_pendingMutex;
    std::vector<std::function<void()>> m_pending;
    // A publishPending() is posted to the main thread and has not run yet.
    std::atomic<bool> m_publishPosted{false};
    std::atomic<int> m_pacedReaders{0};

    // Sample thread: everything below is touched only there after construction.
    QThread m_sampleThread;
    std::unique_ptr<QObject> m_sampleContext;
    QTimer* m_sampleTimer = nullptr;  // child of m_sampleContext
    TrafficSampler m_sampler;
    QString m_activeInterfaceID;
    bool m_activeInterfaceVirtual = false;
    std::uint64_t m_activeGeneration = 0;
};

}  // namespace Corvidlink
