/*
 * Runs a sampling timer on its own thread and carries the results to the main thread as a queue of
 * closures. Calls from the owner post timer work to the sample thread and queue field changes;
 * each tick queues its reading, and sometimes a consolidation, and publishPending() applies them
 * in order. A generation number ties the two threads together: cancelSampling() raises it, after
 * which both the ticks and the late readings of the earlier start are dropped.
 */
#include "interface_monitor/NetworkInterfaceMonitor.h"

#include "core/Format.h"
#include "core/MainThread.h"
#include "core/TimerInterval.h"
#include "interface_monitor/SysfsCounterSource.h"

#include <QTimer>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace Corvidlink {

namespace {

// The monitor reports its own actions on standard output, not in the log file.
void printLine(const QString& text) {
    const QByteArray line = QStringLiteral("NetworkInterfaceMonitor: %1\n").arg(text).toUtf8();
    // One write carries the text and its newline, and the flush makes the line appear at once even
    // when standard output is a pipe or a file.
    std::fwrite(line.constData(), 1, static_cast<std::size_t>(line.size()), stdout);
    std::fflush(stdout);
}

QString boolText(bool value) { return value ? QStringLiteral("true") : QStringLiteral("false"); }

}  // namespace

NetworkInterfaceMonitor::NetworkInterfaceMonitor(std::shared_ptr<NetworkInterfaceInfoProvider> interfaceInfoProvider,
                                                 NetworkMonitorConfiguration configuration, QObject* parent)
    : NetworkInterfaceMonitor(std::move(interfaceInfoProvider), std::move(configuration),
                              std::make_unique<SysfsCounterSource>(), systemMonitorClock(), parent) {}

// Members are initialized in the order of their declaration, so m_configuration and m_clock are
// ready when the intervals and m_sampler read from them.
NetworkInterfaceMonitor::NetworkInterfaceMonitor(std::shared_ptr<NetworkInterfaceInfoProvider> interfaceInfoProvider,
                                                 NetworkMonitorConfiguration configuration,
                                                 std::unique_ptr<InterfaceCounterSource> counterSource,
                                                 std::shared_ptr<MonitorClock> clock, QObject* parent)
    : QObject(parent),
      m_interfaceInfoProvider(std::move(interfaceInfoProvider)),
      m_configuration(std::move(configuration)),
      m_clock(std::move(clock)),
      m_samplingInterval(m_configuration.samplingInterval),
      m_historyDuration(m_configuration.historyDuration),
      m_sampleContext(std::make_unique<QObject>()),
      m_sampler(std::move(counterSource), m_clock->steadyNow()) {
    // A child of the context object, so the moveToThread() below takes the timer along.
    m_sampleTimer = new QTimer(m_sampleContext.get());
    m_sampleTimer->setTimerType(Qt::PreciseTimer);
    connect(m_sampleTimer, &QTimer::timeout, m_sampleContext.get(), [this] {
        // The main thread may have raised the generation while this timeout was on its way; the
        // tick then takes no reading.
        if (m_activeGeneration != m_generation.load()) return;
        takeSampleOnSampleThread(m_activeInterfaceID, m_activeInterfaceVirtual, m_activeGeneration);
    });
    m_sampleContext->moveToThread(&m_sampleThread);
    m_sampleThread.setObjectName(m_configuration.sampleQueueLabel());
    m_sampleThread.start();
}

NetworkInterfaceMonitor::~NetworkInterfaceMonitor() {
    ++m_generation;
    // The timer belongs to the sample thread and must be stopped there.
    QMetaObject::invokeMethod(m_sampleContext.get(), [this] { m_sampleTimer->stop(); }, Qt::BlockingQueuedConnection);
    m_sampleThread.quit();
    // The lambdas on the sample thread use this object's members, so the thread has to end before
    // they are destroyed.
    m_sampleThread.wait();
}

void NetworkInterfaceMonitor::updateConfiguration(std::optional<double> samplingInterval,
                                                  std::optional<double> historyDuration) {
    const bool wasMonitoring = m_samplingRequested;
    const std::optional<QString> interfaceID = m_currentInterfaceID;
    // The timer takes its interval only when it starts, so a new one needs a pause and a restart.
    if (wasMonitoring) pauseSampling();
    // A missing, zero, negative or NaN value fails this test and leaves the setting as it was.
    if (samplingInterval && *samplingInterval > 0) {
        m_samplingInterval = *samplingInterval;
        printLine(QStringLiteral("Updated sampling interval to %1s").arg(Format::shortestDecimal(m_samplingInterval)));
    }
    if (historyDuration && *historyDuration > 0) {
        m_historyDuration = *historyDuration;
        printLine(QStringLiteral("Updated history duration to %1s").arg(Format::shortestDecimal(m_historyDuration)));
    }
    if (wasMonitoring && interfaceID) {
        printLine(QStringLiteral("Restarting monitoring for %1").arg(Format::forLog(*interfaceID)));
        startMonitoring(*interfaceID);
    }
}

void NetworkInterfaceMonitor::restartMonitoring(const QString& interfaceID) {
    // Read before startMonitoring() replaces it, so the zero sample carries the flag of the
    // interface watched until now.
    const bool wasVirtual = m_isCurrentInterfaceVirtual;
    // Comes before the reset is queued: readings already in the queue are applied first and then
    // wiped, and later ones of the old start are dropped, so none can follow the zero sample.
    cancelSampling();
    const double now = m_clock->wallSeconds();
    queuePublication([this, now, wasVirtual] {
        setCurrentThroughputIn(0);
        setCurrentThroughputOut(0);
        setTrafficSamples(TrafficHistory({NetworkTrafficSample(now, 0, 0, wasVirtual)}));
    });
    startMonitoring(interfaceID);
}

void NetworkInterfaceMonitor::clearAllTrafficData() {
    // The generation stays the same, so readings queued after this point are appended to the
    // emptied history.
    queuePublication([this] {
        setTrafficSamples(TrafficHistory());
        setCurrentThroughputIn(0);
        setCurrentThroughputOut(0);
    });
    printLine(QStringLiteral("Cleared all traffic data for interface %1")
                  .arg(m_currentInterfaceID ? Format::forLog(*m_currentInterfaceID) : QStringLiteral("unknown")));
}

void NetworkInterfaceMonitor::startMonitoring(const QString& interfaceID) {
    const QString shownID = Format::forLog(interfaceID);
    printLine(QStringLiteral("Starting monitoring for %1").arg(shownID));
    m_currentInterfaceID = interfaceID;

    // A null provider and one that knows nothing about the interface both lead to the guess by
    // name. Sampling that is already running goes on during this call, which may block, since it
    // is cancelled only afterwards.
    const std::optional<NetworkInterfaceInfo> info =
        m_interfaceInfoProvider ? m_interfaceInfoProvider->interfaceInfo(interfaceID) : std::nullopt;
    if (info) {
        m_isCurrentInterfaceVirtual = info->isVirtual;
        printLine(QStringLiteral("Interface %1 is virtual: %2").arg(shownID, boolText(m_isCurrentInterfaceVirtual)));
    } else {
        // "bridge0" and "utun3" count as virtual, "eth0" does not.
        m_isCurrentInterfaceVirtual = interfaceID.startsWith(u"bridge") || interfaceID.startsWith(u"utun");
        printLine(QStringLiteral("Couldn't get interface info, assuming virtual: %1").arg(boolText(m_isCurrentInterfaceVirtual)));
    }

    cancelSampling();
    // Read after cancelSampling() has raised it; only the main thread changes it, so this is the
    // number of the new start.
    const std::uint64_t generation = m_generation.load();
    const bool isVirtual = m_isCurrentInterfaceVirtual;
    const auto interval = timerInterval(m_samplingInterval);
    // The baseline is queued before the timer starts, so it always precedes the first reading.
    postTo(m_sampleContext.get(), [this, interfaceID, isVirtual, generation, interval] {
        m_sampler.takeBaseline(interfaceID, isVirtual, m_clock->wallSeconds(), m_clock->steadyNow());
        // Written here and read by the tick on the same thread, so these fields need no lock.
        m_activeInterfaceID = interfaceID;
        m_activeInterfaceVirtual = isVirtual;
        m_activeGeneration = generation;
        m_sampleTimer->start(interval);
    });
    m_samplingRequested = true;
    queuePublication([this] { setIsMonitoring(true); });
    printLine(QStringLiteral("Monitoring started successfully"));
}

void NetworkInterfaceMonitor::pauseSampling() {
    cancelSampling();
    m_samplingRequested = false;
    queuePublication([this] { setIsMonitoring(false); });
}

void NetworkInterfaceMonitor::stopMonitoring() {
    printLine(QStringLiteral("Stopping monitoring"));
    cancelSampling();
    m_samplingRequested = false;
    // Posted after the timer stop from cancelSampling(), so no tick of the stopped run can store a
    // reading again afterwards.
    postTo(m_sampleContext.get(), [this] { m_sampler.forgetPreviousSample(); });
    queuePublication([this] {
        setIsMonitoring(false);
        setTrafficSamples(TrafficHistory());
        setCurrentThroughputIn(0);
        setCurrentThroughputOut(0);
    });
}

void NetworkInterfaceMonitor::cancelSampling() {
    // Two checks use this number. With start 5 running, a cancel makes it 6: ticks of 5 stop
    // taking readings at once, while m_publishedGeneration becomes 6 only when the queue reaches
    // the change below. Readings of 5 ahead of that change are applied, and one queued behind it
    // is dropped.
    const std::uint64_t generation = ++m_generation;
    // Readings queued before this point were taken before it and still land.
    queuePublication([this, generation] { m_publishedGeneration = generation; });
    postTo(m_sampleContext.get(), [this] { m_sampleTimer->stop(); });
}

void NetworkInterfaceMonitor::takeSampleOnSampleThread(const QString& interfaceID, bool isVirtual,
                                                       std::uint64_t generation) {
    const auto sample = m_sampler.takeSample(interfaceID, isVirtual, m_clock->wallSeconds(), m_clock->steadyNow());
    // A tick without a sample publishes nothing and skips the consolidation check too.
    if (!sample) return;
    queuePublication(
        [this, sample = *sample, generation] {
            // A reading of an earlier start must not land after a restart, pause or stop.
            if (generation != m_publishedGeneration) return;
            setCurrentThroughputIn(sample.throughputIn);
            setCurrentThroughputOut(sample.throughputOut);
            // Set last, so a slot on trafficSamplesChanged already sees the rates of the same
            // reading.
            setTrafficSamples(m_trafficSamples.appended(sample));
        },
        m_pacedReaders.load() == 0);
    // Runs after the reading is queued, so a consolidation includes it.
    consolidateIfNeededOnSampleThread();
}

void NetworkInterfaceMonitor::consolidateIfNeededOnSampleThread() {
    const ConsolidationTiers& tiers = m_configuration.tiers;
    if (!m_sampler.consolidationDue(m_clock->steadyNow(), tiers.consolidationInterval)) return;
    const double now = m_clock->wallSeconds();
    // The history is read when the change runs on the main thread, so it holds every reading
    // applied before it, while ages count from the time of queuing. It needs no generation check
    // because it only thins whatever history is published by then.
    queuePublication(
        [this, now, tiers] { setTrafficSamples(TrafficHistory(consolidate(m_trafficSamples.samples(), now, tiers))); },
        m_pacedReaders.load() == 0);
}

void NetworkInterfaceMonitor::queuePublication(std::function<void()> change, bool wake) {
    {
        const std::lock_guard lock(m_pendingMutex);
        m_pending.push_back(std::move(change));
    }
    if (wake) wakeMainThread();
}

void NetworkInterfaceMonitor::wakeMainThread() {
    // Only the first of several quick changes posts a call; the others are picked up by that same
    // call.
    if (m_publishPosted.exchange(true)) return;
    postTo(this, [this] {
        // Cleared before the queue is emptied. If it were cleared afterwards, a change added in
        // between would find the flag still set, post nothing and stay in the queue until some
        // later wake.
        m_publishPosted = false;
        publishPending();
    });
}

void NetworkInterfaceMonitor::publishPending() {
    std::vector<std::function<void()>> changes;
    {
        const std::lock_guard lock(m_pendingMutex);
        // Takes the whole batch and releases the lock before any change runs. Slots called by a
        // change can then queue more without deadlock; those wait for the next call.
        changes.swap(m_pending);
    }
    for (const auto& change : changes) change();
}

void NetworkInterfaceMonitor::addPacedReader() { ++m_pacedReaders; }

void NetworkInterfaceMonitor::removePacedReader() {
    // With two readers the count drops to 1, and the remaining reader goes on applying the queue.
    if (--m_pacedReaders > 0) return;
    // Readings taken while the last reader was away still reach the other observers.
    bool waiting = false;
    {
        const std::lock_guard lock(m_pendingMutex);
        waiting = !m_pending.empty();
    }
    if (waiting) wakeMainThread();
}

// Like the setters below, stores the value before it emits, so slots that call the getter see the
// new one, and emits even when the value is unchanged.
void NetworkInterfaceMonitor::setTrafficSamples(TrafficHistory samples) {
    m_trafficSamples = std::move(samples);
    emit trafficSamplesChanged();
}

void NetworkInterfaceMonitor::setCurrentThroughputIn(double value) {
    m_currentThroughputIn = value;
    emit currentThroughputInChanged(value);
}

void NetworkInterfaceMonitor::setCurrentThroughputOut(double value) {
    m_currentThroughputOut = value;
    emit currentThroughputOutChanged(value);
}

// Called only from queued changes, so m_isMonitoring can lag behind m_samplingRequested.
void NetworkInterfaceMonitor::setIsMonitoring(bool value) {
    m_isMonitoring = value;
    emit isMonitoringChanged(value);
}

}  // namespace Corvidlink
