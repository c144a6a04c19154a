#include "views/graphs/LiveChartData.h"

#include "testrun/PerformanceTestViewModel.h"
#include "testrun/TestRunPorts.h"
#include "testrun/TestRunRules.h"

#include <algorithm>
#include <cmath>
#include <map>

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
    connect(&model.networkState(), &NetworkMonitoringState::chartDataChanged, this, queue);
    connect(&model.executionState(), &TestExecutionState::changed, this, queue);
    // Client series arrive with final results only; they are looked at once a second
    // and whenever a run starts or ends.
    m_clientTimer.setSingleShot(true);
    m_clientTimer.setInterval(1000);
    connect(&m_clientTimer, &QTimer::timeout, this, [this] {
        refreshClients();
        emit updated();
    });
    const auto lookAtClientsSoon = [this] {
        if (!m_clientTimer.isActive()) m_clientTimer.start();
    };
    connect(&model, &PerformanceTestViewModel::changed, this, lookAtClientsSoon);
    // A result after the deadline changes nothing else about the run.
    if (MultiClientPort* port = model.multiClient)
        connect(port, &MultiClientPort::clientResultsChanged, this, lookAtClientsSoon);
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

namespace {

// The same chart points, whatever ids they were given when they were copied out.
bool samePoints(const std::vector<TestData>& a, const std::vector<TestData>& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const TestData& x, const TestData& y) {
        return x.timestamp == y.timestamp && x.phaseId == y.phaseId && x.throughput == y.throughput &&
               x.seconds == y.seconds && x.operation == y.operation;
    });
}

}  // namespace

void LiveChartData::refreshClients() {
    // Other clients' series belong to the coordinated run on show. The manager keeps them
    // for that run's report until the next start; live monitoring before or after a run
    // shows none of them.
    const TestExecutionState& run = m_model.executionState();
    const bool runOnShow = run.isRunningTest() || run.isPostTestView() || run.isWaitingForClients();
    auto data = runOnShow ? m_model.clientGraphData() : std::map<QString, std::vector<TestData>>{};
    std::vector<ClientSeries> clients;
    std::map<QString, std::vector<TestData>> points;
    for (const QString& name : TestRunRules::sortedByScalars(data)) {
        std::vector<TestData>& now = data.at(name);
        // Smoothing a long run's series costs far more than comparing it: a client whose
        // points did not change keeps the series it has.
        const auto before = m_clientPoints.find(name);
        const auto kept = std::find_if(m_clients.begin(), m_clients.end(), [&](const ClientSeries& c) { return c.name == name; });
        if (before != m_clientPoints.end() && kept != m_clients.end() && samePoints(before->second, now))
            clients.push_back(*kept);
        else
            clients.push_back({name, std::make_shared<ChartLines::ChartSeries>(ChartLines::ChartSeries::fromPoints(now))});
        points.emplace(name, std::move(now));
    }
    m_clients = std::move(clients);
    m_clientPoints = std::move(points);
}
