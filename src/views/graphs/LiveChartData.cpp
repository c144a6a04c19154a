#include "views/graphs/LiveChartData.h"

#include "testrun/PerformanceTestViewModel.h"
#include "testrun/TestRunRules.h"

#include <cmath>

LiveChartData& LiveChartData::of(PerformanceTestViewModel& model) {
    if (auto* existing = model.findChild<LiveChartData*>(QString(), Qt::FindDirectChildrenOnly)) return *existing;
    return *new LiveChartData(model);
}

LiveChartData::LiveChartData(PerformanceTestViewModel& model) : QObject(&model), m_model(model) {
    m_series = std::make_shared<ChartLines::ChartSeries>();
    // Several sub-states change within one turn of the event loop: one refresh for all.
    auto queue = [this] {
        if (m_refreshQueued) return;
        m_refreshQueued = true;
        QMetaObject::invokeMethod(this, [this] { refresh(); }, Qt::QueuedConnection);
    };
    connect(&model, &PerformanceTestViewModel::changed, this, queue);
    connect(&model.graphState(), &GraphState::changed, this, queue);
    connect(&model.networkState(), &NetworkMonitoringState::changed, this, queue);
    connect(&model.executionState(), &TestExecutionState::changed, this, queue);
    // Client series arrive with final results only; they are looked at once a second
    // and whenever a run starts or ends.
    m_clientTimer.setSingleShot(true);
    m_clientTimer.setInterval(1000);
    connect(&m_clientTimer, &QTimer::timeout, this, [this] {
        refreshClients();
        emit updated();
    });
    connect(&model, &PerformanceTestViewModel::changed, this, [this] {
        if (!m_clientTimer.isActive()) m_clientTimer.start();
    });
    connect(&model.executionState(), &TestExecutionState::changed, this, [this] {
        const TestExecutionState& run = m_model.executionState();
        const int flags = (run.isRunningTest() ? 1 : 0) | (run.isPostTestView() ? 2 : 0) | (run.isWaitingForClients() ? 4 : 0);
        if (flags == m_runFlags) return;  // the run time ticks every second: nothing new for the clients
        m_runFlags = flags;
        refreshClients();
    });
    refreshClients();
    refresh();
}

void LiveChartData::refresh() {
    m_refreshQueued = false;
    const GraphState& graph = m_model.graphState();
    // Only the points added since the last refresh are taken: a tick costs the same
    // early and late in a run.
    if (m_live.update(graph.smoothedChart())) {
        m_series = m_live.series();
        // The smoothed rows are in time order: the newest point is the last one.
        const std::vector<TestData>& rows = graph.smoothedChart().series();
        m_newest = rows.empty() ? std::nullopt : std::optional<double>(secondsSince1970(rows.back().timestamp));
        m_liveWrite = graph.smoothedChart().latestThroughput(QStringLiteral("write"));
        m_liveRead = graph.smoothedChart().latestThroughput(QStringLiteral("read"));
        ++m_generation;
    }
    const double maxY = m_model.graphMaxThroughput();
    m_maxY = (std::isfinite(maxY) && maxY > 0) ? std::optional<double>(maxY) : std::nullopt;
    emit updated();
}

void LiveChartData::refreshClients() {
    const auto data = m_model.clientGraphData();
    std::vector<ClientSeries> clients;
    for (const QString& name : TestRunRules::sortedByScalars(data))
        clients.push_back({name, std::make_shared<ChartLines::ChartSeries>(ChartLines::ChartSeries::fromPoints(data.at(name)))});
    m_clients = std::move(clients);
}
