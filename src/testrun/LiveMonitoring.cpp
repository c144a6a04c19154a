/*
 * Ties the live network graph to the time its view is shown. Appearing restores the location,
 * creates a monitor for the chosen interface and starts graph updates; disappearing stops the
 * monitor and the graph timer. In between, a settings change restarts the graph updates, and
 * leaving a finished test restarts the existing monitor through followLiveTraffic(). The graph
 * object holds the sampling rate and history length, so copyGraphSettings() must run before a
 * monitor is configured from them.
 */
#include "testrun/LiveMonitoring.h"

#include "core/AppNotifications.h"
#include "core/Format.h"
#include "core/LogManager.h"
#include "core/PreferencesManager.h"
#include "interface_monitor/NetworkInterfaceMonitor.h"
#include "storage/ShareManager.h"
#include "testrun/LocationSelection.h"
#include "testrun/ViewModelContext.h"

#include <algorithm>

LiveMonitoring::LiveMonitoring(ViewModelContext& context, LocationSelection& location)
    : m_ctx(context), m_location(location) {}

// The observer's lambda captures this object, while its connection is bound to the model, so it
// has to be cut here.
LiveMonitoring::~LiveMonitoring() { QObject::disconnect(m_settingsObserver); }

void LiveMonitoring::applyGraphSettings() {
    copyGraphSettings();
    // The timer is stopped before updates are started again, so that they begin anew after the
    // settings have changed.
    m_ctx.graph->stopGraphUpdateTimer();
    bindNetworkSamples();
}

void LiveMonitoring::copyGraphSettings() {
    // Without preferences the graph keeps the values it has. A history of 172800 seconds is cut to
    // 86400, while shorter ones pass unchanged.
    if (const PreferencesManager* preferences = m_ctx.model.preferencesManager) {
        // The graph's widest window is a day (its zoom goes no further): a longer one
        // typed in the settings would only break the time axis.
        m_ctx.graph->setGraphHistoryDuration(std::min(preferences->graphHistoryDuration(), 86400.0));
        m_ctx.graph->setSamplingRate(preferences->graphSamplingRate());
        m_ctx.graph->setGraphRefreshRate(preferences->graphRefreshRate());
    }
}

void LiveMonitoring::onAppear() {
    m_shown = true;
    if (const PreferencesManager* preferences = m_ctx.model.preferencesManager)
        m_ctx.testConfig.disableCache = preferences->disableCacheEnabled();
    m_location.applyRecommendedSettings();
    m_location.refreshShares();
    m_location.restoreLastLocation();
    startNetworkMonitoring();
    bindNetworkSamples();
    m_ctx.deps.startVolumeMonitor();
    m_ctx.tellPeersTheLocation();
    // Dropping the earlier connection first keeps a second onAppear() without an onDisappear()
    // from applying each settings change twice.
    QObject::disconnect(m_settingsObserver);
    m_settingsObserver = QObject::connect(&AppNotifications::shared(), &AppNotifications::developerSettingsChanged,
                                          &m_ctx.model, [this] { applyGraphSettings(); });
    m_ctx.publish();
}

void LiveMonitoring::startNetworkMonitoring() {
    copyGraphSettings();
    NetworkMonitoringState& network = *m_ctx.network;
    // The old monitor is stopped before setNetworkMonitor() puts a new one in its place.
    if (auto* monitor = network.networkMonitor()) monitor->stopMonitoring();
    Corvidlink::NetworkMonitorConfiguration configuration;
    configuration.samplingInterval = m_ctx.graph->samplingRate();
    configuration.historyDuration = m_ctx.graph->graphHistoryDuration();
    configuration.tiers = Corvidlink::ConsolidationTiers::defaults();
    configuration.queueLabel = QStringLiteral("com.corvidlink.monitor");
    // The list first: the graph comes with the monitor, and a graph that first shows
    // without interfaces takes the location for one without a network.
    network.setAvailableInterfaces(m_ctx.shareManager->listNetworkInterfaces());
    network.setNetworkMonitor(m_ctx.deps.makeMonitor(m_ctx.shareManager, configuration));
    // An interface already selected is kept. Otherwise the default route decides, then the first
    // listed interface; with neither, the monitor exists but is not started.
    if (network.selectedMonitorInterface().isEmpty()) {
        if (const auto route = m_ctx.shareManager->defaultRouteInterface())
            network.setSelectedMonitorInterface(*route);
        else if (!network.availableInterfaces().empty())
            network.setSelectedMonitorInterface(network.availableInterfaces().front().first);
    }
    if (!network.selectedMonitorInterface().isEmpty())
        if (auto* monitor = network.networkMonitor()) monitor->startMonitoring(network.selectedMonitorInterface());
}

void LiveMonitoring::bindNetworkSamples() { m_ctx.startGraphUpdates(false); }

void LiveMonitoring::resumeNetworkMonitoring() {
    // Outside the post-test view this does nothing, so a live graph is not wiped by a stray call.
    if (!m_ctx.execution->isPostTestView()) return;
    m_ctx.execution->setIsPostTestView(false);
    m_ctx.execution->setFinalReferenceTime(std::nullopt);
    // The finished test's series, markers and progress go before live samples resume, so the two
    // do not share one graph.
    m_ctx.graph->clearSeries();
    m_ctx.graph->clearTimelineMarkers();
    m_ctx.progress->reset();
    followLiveTraffic();
}

void LiveMonitoring::returnToLive() {
    // Unlike resumeNetworkMonitoring(), this clears nothing, and a hidden view stays stopped.
    if (m_shown) followLiveTraffic();
}

void LiveMonitoring::followLiveTraffic() {
    copyGraphSettings();
    QString interface = m_ctx.network->selectedMonitorInterface();
    // With no selection, the interface recorded in networkInterface() is used. If that is missing
    // too, the configuration is still updated but the monitor is not restarted.
    if (interface.isEmpty()) interface = m_ctx.network->networkInterface().value_or(QString());
    if (auto* monitor = m_ctx.network->networkMonitor()) {
        // The new rate and history are handed over before the restart, so that sampling resumes
        // with them.
        monitor->updateConfiguration(m_ctx.graph->samplingRate(), m_ctx.graph->graphHistoryDuration());
        if (!interface.isEmpty()) monitor->restartMonitoring(interface);
    }
    bindNetworkSamples();
    logInfo(QStringLiteral("Resumed live network monitoring on ") + Format::forLog(interface));
}

void LiveMonitoring::onDisappear() {
    // Clearing the flag keeps a later returnToLive() from restarting the monitor behind a hidden
    // view. The monitor object itself stays until the next onAppear() replaces it.
    m_shown = false;
    if (auto* monitor = m_ctx.network->networkMonitor()) monitor->stopMonitoring();
    m_ctx.graph->stopGraphUpdateTimer();
    QObject::disconnect(m_settingsObserver);
    m_settingsObserver = {};
}
