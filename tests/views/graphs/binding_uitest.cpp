#include "testrun/ViewModelFakes.h"
#include "views/graphs/CombinedGraphsView.h"
#include "views/graphs/GaugePanelView.h"
#include "views/graphs/GraphControls.h"
#include "views/graphs/LiveChartData.h"
#include "views/graphs/ThroughputGaugeView.h"

#include <QApplication>
#include <QComboBox>
#include <QEnterEvent>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

// The views bound to a real view model (with a scripted engine and clock): edits and
// requests reach the model, and the model's state reaches the views.
namespace {

struct Bound {
    std::shared_ptr<ManualScheduler> clock = std::make_shared<ManualScheduler>();
    std::shared_ptr<FakeEngine> engine = std::make_shared<FakeEngine>();
    FakeMultiClient multi;
    std::unique_ptr<PerformanceTestViewModel> model;
    Bound() {
        PerformanceTestViewModel::Dependencies deps;
        deps.scheduler = clock;
        deps.engine = engine;
        deps.makeControllerEngine = [] { return std::make_shared<FakeEngine>(); };
        deps.makeMonitor = [](auto, auto) { return std::shared_ptr<Corvidlink::NetworkInterfaceMonitor>(); };
        deps.startVolumeMonitor = [] {};
        deps.isNetworkVolume = [](const QString&) { return false; };
        deps.hostName = [] { return QStringLiteral("render-07"); };
        model = std::make_unique<PerformanceTestViewModel>(deps);
        model->multiClient = &multi;
    }
};

void show(QWidget& widget, QSize size) {
    widget.resize(size);
    widget.setAttribute(Qt::WA_DontShowOnScreen);
    widget.show();
    QApplication::processEvents();
}

}  // namespace

TEST(BoundViews, PanelEditsTheModelsConfiguration) {
    Bound bound;
    GaugePanelView panel(*bound.model);
    show(panel, QSize(640, 250));
    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
    QApplication::sendEvent(&panel, &enter);
    QComboBox* streams = panel.picker(2);
    const int eight = streams->findText(QStringLiteral("8"));
    emit streams->activated(eight);
    EXPECT_EQ(bound.model->testConfig().queueDepth, 8);
    QTest::mouseClick(panel.readGauge()->phaseSwitch(), Qt::LeftButton);
    EXPECT_FALSE(bound.model->testConfig().readPhaseEnabled);
    EXPECT_TRUE(bound.model->testConfig().writePhaseEnabled);
    // The model's values come back: a gauge scale from the graph's maximum (137.5 MB/s
    // without data or link speed).
    EXPECT_EQ(panel.inputs().dynamicMaxY, 137.5);
    EXPECT_EQ(LiveChartData::of(*bound.model).maxY(), bound.model->graphMaxThroughput());
}

// While a controller's start waits for its clients the configuration is locked, but the
// switches are still there to click: a refused toggle must not stay shown.
// A coordinated start waiting for its clients shows no run: a switch clicked then is
// taken (the waiting start gives way), and the switch shows it.
TEST(BoundViews, ASwitchClickedWhileAStartWaitsIsTaken) {
    Bound bound;
    bound.multi.currentRole = MultiClientPort::Role::controller;
    bound.multi.clients = 1;
    bound.multi.rows = {{"alpha", false, true, {}}};
    GaugePanelView panel(*bound.model);
    show(panel, QSize(640, 250));
    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
    QApplication::sendEvent(&panel, &enter);
    bound.model->runs().startTest();
    ASSERT_EQ(bound.multi.requested.size(), 1u);
    QApplication::processEvents();
    auto* writeSwitch = panel.writeGauge()->phaseSwitch();
    ASSERT_TRUE(writeSwitch->isEnabled());
    QTest::mouseClick(writeSwitch, Qt::LeftButton);
    EXPECT_FALSE(bound.model->testConfig().writePhaseEnabled);
    EXPECT_FALSE(writeSwitch->isChecked());
    EXPECT_EQ(bound.multi.resets, 1);
}

TEST(BoundViews, GraphWritesWindowExpansionAndClearsTheRestartRequest) {
    Bound bound;
    CombinedGraphsView graph(*bound.model);
    show(graph, QSize(640, 380));
    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
    QApplication::sendEvent(&graph, &enter);
    QTest::mouseClick(graph.plot()->zoomOutButton(), Qt::LeftButton);
    EXPECT_EQ(bound.model->graphState().graphHistoryDuration(), 90);
    QTest::mouseClick(graph.plot()->expandButton(), Qt::LeftButton);
    EXPECT_TRUE(bound.model->graphState().isGraphExpanded());
    QApplication::processEvents();
    EXPECT_EQ(graph.plot()->expandButton()->toolTip(), "Collapse graph");

    bound.model->networkState().setRestartMonitoringTrigger(true);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !bound.model->networkState().restartMonitoringTrigger(); }, 2000));
}

TEST(BoundViews, ClientSeriesAreSmoothedAgainOnlyWhenTheirPointsChange) {
    // Client series are looked at again whenever the run's state changes; a long run's
    // smoothing must not be paid again for points that stayed the same.
    Bound bound;
    LiveChartData& live = LiveChartData::of(*bound.model);
    const auto entry = [](double t, double throughput) { return StreamResultEntry{t, "write", throughput, 1, 1}; };
    bound.multi.streams = {{"beta", {entry(100, 10), entry(101, 20)}}, {"alpha", {entry(100, 5)}}};
    TestExecutionState& run = bound.model->executionState();
    run.setIsPostTestView(true);
    ASSERT_EQ(live.clients().size(), 2u);
    EXPECT_EQ(live.clients()[0].name, "alpha");
    const auto alpha = live.clients()[0].series;
    const auto beta = live.clients()[1].series;
    EXPECT_EQ(beta->pointCount, 2u);

    bound.multi.streams["beta"].push_back(entry(102, 30));
    run.setIsWaitingForClients(true);
    ASSERT_EQ(live.clients().size(), 2u);
    EXPECT_EQ(live.clients()[0].series, alpha) << "unchanged points keep their series";
    EXPECT_NE(live.clients()[1].series, beta);
    EXPECT_EQ(live.clients()[1].series->pointCount, 3u);

    bound.multi.streams.erase("alpha");
    run.setIsWaitingForClients(false);
    ASSERT_EQ(live.clients().size(), 1u);
    EXPECT_EQ(live.clients()[0].name, "beta");
}

// A client's result that comes after the deadline changes nothing else about the run:
// its series still joins the finished run's graph.
TEST(BoundViews, AClientResultAfterTheDeadlineJoinsTheGraph) {
    Bound bound;
    LiveChartData& live = LiveChartData::of(*bound.model);
    bound.multi.streams = {{"edit-bay-1", {StreamResultEntry{100, "write", 500, 1, 1}}}};
    bound.model->executionState().setIsPostTestView(true);
    ASSERT_EQ(live.clients().size(), 1u);
    QTest::qWait(1500);  // what the end of the run set going has run its course

    bound.multi.streams["edit-bay-2"] = {StreamResultEntry{100, "write", 300, 1, 1}};
    emit bound.multi.clientResultsChanged();
    ASSERT_TRUE(QTest::qWaitFor([&] { return live.clients().size() == 2; }, 3000));
    EXPECT_EQ(live.clients()[1].name, "edit-bay-2");
}

// Other clients' series belong to the coordinated run on show. The manager keeps them
// for that run's report until the next start, but once live monitoring resumes the graph
// has neither their legend nor their flat lines along the centre.
TEST(BoundViews, ResumingLiveLeavesTheLastRunsClientsOutOfTheGraph) {
    Bound bound;
    LiveChartData& live = LiveChartData::of(*bound.model);
    bound.multi.streams = {{"edit-bay-1", {StreamResultEntry{100, "write", 500, 1, 1}}}};
    TestExecutionState& run = bound.model->executionState();
    run.setIsPostTestView(true);
    ASSERT_EQ(live.clients().size(), 1u);
    bound.model->resumeNetworkMonitoring();
    ASSERT_FALSE(run.isPostTestView());
    QApplication::processEvents();
    EXPECT_TRUE(live.clients().empty());
}

TEST(BoundViews, ATrafficTickReachesTheGraphAloneNotTheWholeModel) {
    // Ten traffic ticks a second while monitoring: the graph and the gauges' scale follow
    // them, the views of the rest of the model are not woken for them.
    Bound bound;
    CombinedGraphsView graph(*bound.model);
    show(graph, QSize(640, 380));
    QSignalSpy modelChanges(bound.model.get(), &PerformanceTestViewModel::changed);
    QSignalSpy liveUpdates(&LiveChartData::of(*bound.model), &LiveChartData::updated);
    const double now = secondsSince1970(wallNow());
    bound.model->networkState().setNetworkChartData(
        Corvidlink::TrafficHistory({Corvidlink::NetworkTrafficSample(now - 1, 0, 0, false, 400, 20),
                                    Corvidlink::NetworkTrafficSample(now, 0, 0, false, 500, 30)}));
    EXPECT_TRUE(QTest::qWaitFor([&] { return liveUpdates.count() > 0; }, 2000));
    EXPECT_EQ(modelChanges.count(), 0);
    EXPECT_EQ(graph.plot()->inputs().traffic.size(), 2u);
    EXPECT_EQ(LiveChartData::of(*bound.model).maxY(), bound.model->graphMaxThroughput());
}
