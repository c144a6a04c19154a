#include "interface_monitor/CounterFixture.h"
#include "interface_monitor/NetworkInterfaceMonitor.h"
#include "interface_monitor/SysfsCounterSource.h"
#include "testrun/SavedTestResult.h"
#include "views/graphs/CombinedGraphsView.h"
#include "views/graphs/GraphControls.h"
#include "views/graphs/chart/ChartAxes.h"
#include "views/graphs/chart/NamedColors.h"

#include "views/graphs/SavedRunInputs.h"
#include "support/Pointer.h"

#include <QApplication>
#include <QComboBox>
#include <QEnterEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

using namespace Corvidlink;

namespace {

class NoInfo final : public NetworkInterfaceInfoProvider {
public:
    std::optional<NetworkInterfaceInfo> interfaceInfo(const QString&) override { return std::nullopt; }
};

// A monitor on a counter tree of the test's own (never the machine's interfaces).
struct MonitorRig {
    MonitorRig() {
        tree.set("eth0", 0, 0);
        tree.set("eth1", 0, 0);
        NetworkMonitorConfiguration configuration;
        configuration.samplingInterval = 0.05;
        monitor = std::make_unique<NetworkInterfaceMonitor>(std::make_shared<NoInfo>(), configuration,
                                                            std::make_unique<SysfsCounterSource>(tree.root()),
                                                            std::make_shared<ManualClock>());
    }
    bool waitMonitoring(bool on) { return QTest::qWaitFor([&] { return monitor->isMonitoring() == on; }, 5000); }
    // The view watching this monitor sampling eth0; the inputs it was given.
    CombinedGraphsView::Inputs watch(CombinedGraphsView& view) {
        monitor->startMonitoring("eth0");
        EXPECT_TRUE(waitMonitoring(true));
        view.setMonitor(monitor.get());
        CombinedGraphsView::Inputs in;
        in.interfaceID = "eth0";
        return in;
    }
    CounterTree tree;
    std::unique_ptr<NetworkInterfaceMonitor> monitor;
};

SavedTestResult fixture(const char* name) {
    const auto opened = openResultFile(QStringLiteral(GRAPHS_FIXTURE_DIR "/") + QString::fromLatin1(name));
    EXPECT_TRUE(opened.record.has_value());
    return *opened.record;
}

QImage render(QWidget& widget, QSize size) {
    widget.resize(size);
    widget.setAttribute(Qt::WA_DontShowOnScreen);
    widget.show();
    QApplication::processEvents();
    return widget.grab().toImage().convertToFormat(QImage::Format_RGB32);
}

void moveMouse(QWidget* widget, QPoint at) {
    QMouseEvent move(QEvent::MouseMove, at, widget->mapToGlobal(at), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(widget, &move);
}

bool isWarmish(QColor c) { return c.red() > c.blue() + 40 && c.red() > c.green() + 20; }

}  // namespace

TEST(CombinedGraphsView, FixtureRunIsDrawnMirroredOnTheGrid) {
    CombinedGraphsView view;
    view.setInputs(graphInputs(fixture("standalone.json")));
    const QImage image = render(view, QSize(640, 380));
    GraphPlotView* plot = view.plot();
    const QPoint origin = plot->mapTo(&view, QPoint(0, 0));
    const QRectF area = plot->plotRect();
    const double centre = origin.y() + std::floor(area.height() / 2);
    const auto& in = plot->inputs();
    auto xOf = [&](double t) { return origin.x() + area.width() * (1 - (in.referenceTime - t) / in.timeWindow); };
    const double t0 = 1741010700.0;

    // Under a write point of the first phase (5 s in, ~96 MB/s): warm fill above the centre.
    const QColor under = image.pixelColor(static_cast<int>(xOf(t0 + 5)), static_cast<int>(centre - 20));
    EXPECT_TRUE(isWarmish(under)) << under.name().toStdString();
    // Between the phases (write ends at +10 s, read starts at +11 s) nothing is filled.
    const QColor gap = image.pixelColor(static_cast<int>(xOf(t0 + 10.5)), static_cast<int>(centre - 20));
    EXPECT_FALSE(isWarmish(gap)) << gap.name().toStdString();
    // Nothing warm anywhere below the centre line inside the plot (dots excluded: rows
    // more than 8 pixels below the line).
    for (int y = static_cast<int>(centre) + 8; y < origin.y() + area.height(); ++y)
        for (int x = origin.x(); x < origin.x() + area.width(); x += 2)
            ASSERT_FALSE(isWarmish(image.pixelColor(x, y))) << x << "," << y;
    // Grid columns where the grid rule puts them: each column is darker than its neighbour
    // halfway to the next column (probed in an empty band near the top).
    const auto columns = ChartAxes::verticalGridLines(area.width(), 60);
    const int probeY = origin.y() + 4;
    for (std::size_t i = 1; i + 1 < columns.size(); ++i) {
        const int x = origin.x() + static_cast<int>(std::round(columns[i]));
        const int between = origin.x() + static_cast<int>((columns[i] + columns[i + 1]) / 2);
        EXPECT_LT(image.pixelColor(x, probeY).lightness(), image.pixelColor(between, probeY).lightness()) << x;
    }
}

TEST(CombinedGraphsView, ZoomStopsAtBothLimits) {
    CombinedGraphsView view;
    CombinedGraphsView::Inputs in;
    in.timeWindow = 6;
    view.setInputs(in);
    render(view, QSize(640, 380));
    hover(view, true);
    QSignalSpy requested(&view, &CombinedGraphsView::timeWindowChangeRequested);
    GraphPlotView* plot = view.plot();
    QTest::mouseClick(plot->zoomInButton(), Qt::LeftButton);
    ASSERT_EQ(requested.count(), 1);
    EXPECT_EQ(requested.at(0).at(0).toDouble(), 5);
    EXPECT_FALSE(plot->zoomInButton()->isEnabled());
    EXPECT_EQ(plot->windowLabel()->text(), "5s");
    QTest::mouseClick(plot->zoomInButton(), Qt::LeftButton);
    EXPECT_EQ(requested.count(), 1);

    in.timeWindow = 80000;
    view.setInputs(in);
    QTest::mouseClick(plot->zoomOutButton(), Qt::LeftButton);
    ASSERT_EQ(requested.count(), 2);
    EXPECT_EQ(requested.at(1).at(0).toDouble(), 86400);
    EXPECT_FALSE(plot->zoomOutButton()->isEnabled());
    QTest::mouseClick(plot->zoomOutButton(), Qt::LeftButton);
    EXPECT_EQ(requested.count(), 2);
    QTest::mouseClick(plot->zoomInButton(), Qt::LeftButton);
    EXPECT_EQ(requested.at(2).at(0).toDouble(), 57600);
    EXPECT_EQ(plot->displayedWindow(), 57600);
}

TEST(CombinedGraphsView, MonitorHistoryFollowsTheWindowOnlyWhileLive) {
    MonitorRig rig;
    CombinedGraphsView view;
    CombinedGraphsView::Inputs in = rig.watch(view);
    in.samplingRate = 0.05;
    view.setInputs(in);
    render(view, QSize(640, 380));
    hover(view, true);
    QTest::mouseClick(view.plot()->zoomOutButton(), Qt::LeftButton);
    EXPECT_EQ(rig.monitor->historyDuration(), 90);
    QTest::qWait(200);  // the monitor pauses and starts again with the new values
    ASSERT_TRUE(rig.waitMonitoring(true));

    // A finished run on show: only the drawing changes.
    in.timeWindow = 90;
    in.isPostTestView = true;
    view.setInputs(in);
    QTest::mouseClick(view.plot()->zoomOutButton(), Qt::LeftButton);
    EXPECT_EQ(rig.monitor->historyDuration(), 90);
    // A monitor that does not sample is left alone as well.
    in.isPostTestView = false;
    in.timeWindow = 202.5;
    view.setInputs(in);
    EXPECT_EQ(rig.monitor->historyDuration(), 202.5);
    QTest::qWait(200);
    rig.monitor->pauseSampling();
    ASSERT_TRUE(rig.waitMonitoring(false));
    in.timeWindow = 300;
    view.setInputs(in);
    EXPECT_EQ(rig.monitor->historyDuration(), 202.5);
}

TEST(CombinedGraphsView, RestartRequestActsOnceAndIsCleared) {
    MonitorRig rig;
    CombinedGraphsView view;
    view.setMonitor(rig.monitor.get());
    QSignalSpy handled(&view, &CombinedGraphsView::restartMonitoringHandled);
    CombinedGraphsView::Inputs in;
    in.interfaceID = "eth1";
    in.restartMonitoring = true;
    view.setInputs(in);
    EXPECT_EQ(handled.count(), 0);  // still true for the rest of this update
    QApplication::processEvents();
    EXPECT_EQ(handled.count(), 1);
    ASSERT_TRUE(rig.waitMonitoring(true));
    EXPECT_EQ(rig.monitor->currentInterfaceID(), QString("eth1"));
    // The owner has not cleared it yet and refreshes with it still true: no second restart.
    rig.monitor->pauseSampling();
    ASSERT_TRUE(rig.waitMonitoring(false));
    view.setInputs(in);
    QApplication::processEvents();
    EXPECT_FALSE(rig.monitor->isMonitoring());
    // Cleared and asked again: restarts again. A change to false does nothing.
    in.restartMonitoring = false;
    view.setInputs(in);
    EXPECT_FALSE(rig.monitor->isMonitoring());
    in.restartMonitoring = true;
    view.setInputs(in);
    EXPECT_TRUE(rig.waitMonitoring(true));
}

TEST(CombinedGraphsView, InterfaceChoiceIsReportedOnlyWhenItChanges) {
    CombinedGraphsView view;
    CombinedGraphsView::Inputs in;
    in.interfaceID = "en0";
    in.availableInterfaces = {{"en0", "Wi-Fi"}, {"en1", "Ethernet (USB)"}};
    view.setInputs(in);
    render(view, QSize(640, 380));
    EXPECT_EQ(view.interfaceLabel()->text(), "Wi-Fi (en0)");
    hover(view, true);
    EXPECT_TRUE(view.interfaceSelector()->isVisibleTo(&view));
    EXPECT_FALSE(view.interfaceLabel()->isVisibleTo(&view));
    QSignalSpy chosen(&view, &CombinedGraphsView::interfaceSelected);
    QComboBox* selector = view.interfaceSelector();
    ASSERT_EQ(selector->count(), 2);
    emit selector->activated(0);  // the one already in use
    EXPECT_EQ(chosen.count(), 0);
    emit selector->activated(1);
    ASSERT_EQ(chosen.count(), 1);
    EXPECT_EQ(chosen.at(0).at(0).toString(), "en1");
    EXPECT_EQ(view.interfaceLabel()->text(), "Ethernet (en1)");
    // The monitored interface goes away: the local choice follows it, nothing is reported.
    in.interfaceID = "";
    view.setInputs(in);
    EXPECT_EQ(view.localSelectedInterface(), "");
    EXPECT_EQ(chosen.count(), 1);
    EXPECT_EQ(selector->itemText(0), "Select Interface");
}

TEST(CombinedGraphsView, ResumeLiveOnlyAfterARunAndNotOnAClient) {
    CombinedGraphsView view;
    CombinedGraphsView::Inputs in;
    in.isPostTestView = true;
    in.hasResumeLive = true;
    view.setInputs(in);
    render(view, QSize(640, 380));
    SymbolButton* resume = view.plot()->resumeButton();
    EXPECT_FALSE(resume->isVisibleTo(&view));  // invisible until the pointer is over the graph
    hover(view, true);
    EXPECT_TRUE(resume->isVisibleTo(&view));
    QSignalSpy resumed(&view, &CombinedGraphsView::resumeLiveRequested);
    QTest::mouseClick(resume, Qt::LeftButton);
    EXPECT_EQ(resumed.count(), 1);
    hover(view, false);
    EXPECT_FALSE(resume->isVisibleTo(&view));

    struct Case { bool post, running, client, callback; };
    const Case hidden[] = {{false, false, false, true}, {true, true, false, true}, {true, false, true, true},
                           {true, false, false, false}};
    for (const Case& c : hidden) {
        in.isPostTestView = c.post;
        in.isRunningTest = c.running;
        in.hasResumeLive = c.callback;
        view.setClientMode(c.client);
        view.setInputs(in);
        hover(view, true);
        EXPECT_FALSE(resume->isVisibleTo(&view)) << c.post << c.running << c.client << c.callback;
        hover(view, false);
    }
}

namespace {

// A finished run's graph ("Resume Live" among its controls), shown, with an interface
// selector when `interfaces` are given.
void showFinishedRun(CombinedGraphsView& view, std::vector<std::pair<QString, QString>> interfaces = {}) {
    CombinedGraphsView::Inputs in;
    in.isPostTestView = true;
    in.hasResumeLive = true;
    in.availableInterfaces = std::move(interfaces);
    view.setInputs(in);
    view.resize(640, 380);
    view.show();
    QApplication::processEvents();
}

}  // namespace

TEST(CombinedGraphsView, APointerGoneFromTheWindowEndsTheHover) {
    // As for the panel: with the pointer's last known position still on the graph (as on
    // Wayland once it has left the window), the interface selector fading out must not
    // bring the controls back.
    CombinedGraphsView view;
    showFinishedRun(view, {{"en0", "Wi-Fi"}, {"en1", "Ethernet (USB)"}});
    const StalePointerOn stale(view);
    SymbolButton* resume = view.plot()->resumeButton();
    hover(view, true);
    ASSERT_TRUE(resume->isVisibleTo(&view));
    ASSERT_TRUE(view.interfaceSelector()->isVisibleTo(&view));
    hover(view, false);
    QTRY_VERIFY_WITH_TIMEOUT(!view.interfaceSelector()->isVisibleTo(&view), 2000);
    QApplication::processEvents();
    EXPECT_FALSE(resume->isVisibleTo(&view));
    EXPECT_FALSE(view.interfaceSelector()->isVisibleTo(&view));
}

TEST(CombinedGraphsView, ExpandingUnderTheStillPointerKeepsTheControls) {
    // The expand button is clicked with the pointer on the graph; the new layout moves the
    // graph's widgets under it, which sends a leave and at once an enter again. The
    // controls (the collapse button among them) must stay.
    CombinedGraphsView view;
    showFinishedRun(view);
    SymbolButton* expand = view.plot()->expandButton();
    hover(view, true);
    ASSERT_TRUE(expand->isVisibleTo(&view));
    leaveAndEnterAgain(view);
    EXPECT_TRUE(expand->isVisibleTo(&view));
    EXPECT_TRUE(view.plot()->resumeButton()->isVisibleTo(&view));
}

TEST(CombinedGraphsView, AnotherViewsPopupDoesNotHoldTheHover) {
    // From the graph straight to a menu elsewhere: the leave comes as that menu opens,
    // and the overlay controls must not stay up once the pointer is gone.
    CombinedGraphsView view;
    showFinishedRun(view);
    const std::unique_ptr<QComboBox> elsewhere = menuElsewhere();
    SymbolButton* resume = view.plot()->resumeButton();
    for (const bool leaveFirst : {true, false}) {
        hover(view, true);
        ASSERT_TRUE(resume->isVisibleTo(&view));
        leaveIntoAnotherMenu(view, *elsewhere, leaveFirst);
        ASSERT_NE(QApplication::activePopupWidget(), nullptr);
        EXPECT_FALSE(resume->isVisibleTo(&view)) << leaveFirst;
        elsewhere->hidePopup();
        QApplication::processEvents();
    }
}

// The overlay controls show only while the pointer is over the graph; the footer's
// switch, which Tab always finds, shows them for the keyboard, and Tab then visits them.
TEST(CombinedGraphsView, TheKeyboardShowsTheControlsItReaches) {
    auto* view = new CombinedGraphsView;
    view->setFixedSize(640, 380);
    CombinedGraphsView::Inputs in;
    in.isPostTestView = true;
    in.hasResumeLive = true;
    in.interfaceID = "en0";
    in.availableInterfaces = {{"en0", "Wi-Fi"}, {"en1", "Ethernet (USB)"}};
    view->setInputs(in);
    KeyboardWindow keyboard(view);
    ASSERT_TRUE(keyboard.active);
    GraphPlotView* plot = view->plot();
    ASSERT_FALSE(plot->resumeButton()->isVisibleTo(view));

    EXPECT_EQ(pressTab(), view->networkOverlaySwitch());
    EXPECT_TRUE(plot->resumeButton()->isVisibleTo(view));
    const QWidget* expected[] = {plot->resumeButton(), plot->expandButton(), plot->zoomOutButton(), plot->zoomInButton(),
                                 view->interfaceSelector(), view->infoButton()};
    for (const QWidget* next : expected) EXPECT_EQ(pressTab(), next) << next->metaObject()->className();
    QSignalSpy zoomed(view, &CombinedGraphsView::timeWindowChangeRequested);
    EXPECT_EQ(pressTab(true), view->interfaceSelector());
    EXPECT_EQ(pressTab(true), plot->zoomInButton());
    QTest::keyClick(plot->zoomInButton(), Qt::Key_Space);
    EXPECT_EQ(zoomed.count(), 1);

    keyboard.before->setFocus(Qt::TabFocusReason);
    QApplication::processEvents();
    EXPECT_FALSE(plot->resumeButton()->isVisibleTo(view));
}

// The client legend keeps to the top-right corner beside the expand button, which
// shows over the plot whenever the pointer is and must not cover the names.
TEST(CombinedGraphsView, TheClientLegendStaysClearOfTheExpandButton) {
    CombinedGraphsView view;
    view.setInputs(graphInputs(fixture("swarm.json")));
    render(view, QSize(640, 380));
    hover(view, true);
    GraphPlotView* plot = view.plot();
    const QRectF legend = plot->clientLegendRect();
    ASSERT_FALSE(legend.isEmpty());
    const QRectF button = plot->expandButton()->geometry();
    ASSERT_TRUE(plot->expandButton()->isVisibleTo(&view));
    EXPECT_FALSE(legend.intersects(button)) << legend.right() << " " << button.left();
    EXPECT_EQ(legend.top(), 6);
    EXPECT_LE(button.left() - legend.right(), 8);  // still in the corner, just beside it
}

// Host names come from peers and result files: a mark that reverses text or a line
// break must not change what the legend shows, and a very long name is cut.
TEST(CombinedGraphsView, TheLegendShowsHostNamesAsTheReportDoes) {
    const auto legendWidth = [](const QString& name) {
        CombinedGraphsView view;
        CombinedGraphsView::Inputs in = graphInputs(fixture("swarm.json"));
        for (auto& client : in.clients) client.name = name;
        view.setInputs(in);
        render(view, QSize(640, 380));
        return view.plot()->clientLegendRect().width();
    };
    const double plain = legendWidth("render-01hidden");
    EXPECT_EQ(legendWidth(QChar(0x202E) + QStringLiteral("render-01\nhidden")), plain);
    EXPECT_LT(legendWidth(QString(300, QLatin1Char('w'))), legendWidth(QString(65, QLatin1Char('w'))) + 1);
}

TEST(CombinedGraphsView, OverlayAndIndicatorsFollowTheFooterAndTheMonitor) {
    MonitorRig rig;
    CombinedGraphsView view;
    CombinedGraphsView::Inputs in = rig.watch(view);
    in.isNetworkLocation = true;
    view.setInputs(in);
    render(view, QSize(640, 380));
    EXPECT_TRUE(view.uploadIndicator()->isShown());
    EXPECT_EQ(view.interfaceStatus()->text(), "eth0");  // no list: the status line
    // Post-test: blank spaces instead of the speeds.
    in.isPostTestView = true;
    view.setInputs(in);
    EXPECT_FALSE(view.downloadIndicator()->isShown());
    // A local drive without interfaces: the overlay goes off and stays off.
    in.isPostTestView = false;
    in.isNetworkLocation = false;
    view.setInputs(in);
    EXPECT_FALSE(view.showNetworkOverlay());
    EXPECT_FALSE(view.uploadIndicator()->isShown());
    in.availableInterfaces = {{"eth0", "Ethernet"}};
    view.setInputs(in);
    EXPECT_FALSE(view.showNetworkOverlay());
    QTest::mouseClick(view.networkOverlaySwitch(), Qt::LeftButton);
    EXPECT_TRUE(view.showNetworkOverlay());
    EXPECT_TRUE(view.uploadIndicator()->isShown());
}

namespace {

// The standalone run's finished graph, and where a moment of that run lies across it.
struct StandaloneGraph {
    StandaloneGraph() {
        view.setInputs(graphInputs(fixture("standalone.json")));
        render(view, QSize(640, 380));
        area = plot->plotRect();
    }
    double xAt(double timestamp) const {
        const auto& in = plot->inputs();
        return area.left() + area.width() * (1 - (in.referenceTime - timestamp) / in.timeWindow);
    }
    CombinedGraphsView view;
    GraphPlotView* plot = view.plot();
    QRectF area;
};

}  // namespace

TEST(CombinedGraphsView, MarkerDotShowsItsMessageUnderThePointer) {
    StandaloneGraph graph;
    GraphPlotView* plot = graph.plot;
    // The "Read phase 1 started" marker at +11 s lies on the centre line.
    const QPoint dot(static_cast<int>(graph.xAt(1741010700.0 + 11)), static_cast<int>(graph.area.center().y()));
    ASSERT_TRUE(plot->markerAt(dot).has_value());
    moveMouse(plot, dot);
    EXPECT_EQ(plot->hoveredMarker(), plot->markerAt(dot));
    EXPECT_EQ(plot->cursor().shape(), Qt::PointingHandCursor);
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);  // never pushed application-wide
    moveMouse(plot, QPoint(5, 5));
    EXPECT_FALSE(plot->hoveredMarker().has_value());
    EXPECT_EQ(plot->cursor().shape(), Qt::ArrowCursor);
}

// The newest marker sits at the right edge: its message moves aside to be read whole
// rather than run past the view's edge.
TEST(CombinedGraphsView, AMarkerMessageAtTheEdgeIsShownWhole) {
    StandaloneGraph graph;
    GraphPlotView* plot = graph.plot;
    const QRectF& area = graph.area;
    // "Test completed" ends the run, at the right edge of the finished run's window.
    const double x = graph.xAt(1741010743.0);
    std::optional<QPoint> dot;
    for (int y = static_cast<int>(area.top()); y < area.bottom() && !dot; ++y)
        if (plot->markerAt(QPointF(x, y))) dot = QPoint(static_cast<int>(x), y);
    ASSERT_TRUE(dot.has_value());
    ASSERT_GT(x, area.right() - 40);
    moveMouse(plot, *dot);
    const auto bubble = plot->hoveredBubbleRect();
    ASSERT_TRUE(bubble.has_value());
    EXPECT_GE(bubble->left(), 0);
    EXPECT_LE(bubble->right(), plot->width());
    EXPECT_GE(bubble->width(), QFontMetricsF(ChartPainters::captionFont()).horizontalAdvance("Test completed"));
    EXPECT_LT(bubble->bottom(), dot->y());  // above its dot
}

TEST(CombinedGraphsView, ThePlotRepaintsForAHoverChangeNotForTheSameState) {
    // The view applies its hover state at every refresh (ten a second while live): the
    // plot must not take each as a reason for a frame.
    GraphPlotView plot;
    plot.resize(640, 300);
    plot.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&plot));
    struct PaintCounter : QObject {
        int paints = 0;
        bool eventFilter(QObject*, QEvent* event) override {
            if (event->type() == QEvent::Paint) ++paints;
            return false;
        }
    } counter;
    plot.installEventFilter(&counter);
    QApplication::processEvents();
    counter.paints = 0;
    for (int i = 0; i < 3; ++i) plot.setOverlayOpacity(plot.overlayOpacity());
    QApplication::processEvents();
    EXPECT_EQ(counter.paints, 0);
    plot.setOverlayOpacity(0.5);
    EXPECT_TRUE(QTest::qWaitFor([&] { return counter.paints > 0; }, 2000));
}

TEST(CombinedGraphsView, ChartLayerFollowsEveryChangeOfItsInputs) {
    // The plot keeps its chart layer between frames: after each change it must show what a
    // new plot given the same inputs shows.
    std::vector<TestData> own, client;
    for (int i = 0; i < 40; ++i) {
        const std::int64_t phase = 1 + i / 10;
        const char* op = phase % 2 ? "write" : "read";
        own.push_back({QUuid::createUuid(), fromSecondsSince1970(1000 + i), op, 300.0 + 20 * (i % 7), 0, phase});
        client.push_back({QUuid::createUuid(), fromSecondsSince1970(1000.3 + i), op, 200.0 + 30 * (i % 5), 0, phase});
    }
    auto series = std::make_shared<ChartLines::ChartSeries>(ChartLines::ChartSeries::fromPoints(own));
    GraphPlotView::Inputs in;
    in.series = series;
    in.clients = {{"alpha", std::make_shared<ChartLines::ChartSeries>(ChartLines::ChartSeries::fromPoints(client))},
                  {"beta", std::make_shared<ChartLines::ChartSeries>(ChartLines::ChartSeries::fromPoints(own))}};
    in.referenceTime = 1041;
    in.timeWindow = 45;
    in.maxY = 500.0;
    const QSize size(500, 300);
    GraphPlotView plot;
    const auto expectAsNew = [&](const char* step) {
        plot.setInputs(in);
        GraphPlotView fresh;
        fresh.setInputs(in);
        EXPECT_EQ(render(plot, size), render(fresh, size)) << step;
    };
    expectAsNew("first frame");
    auto& newest = series->reads.phases.back();  // phase 4, a read
    newest.setValue(newest.values.size() - 1, 480);
    ++series->revision;
    expectAsNew("the run's series changed in place");
    client[5].throughput = 490;
    in.clients[0].series = std::make_shared<ChartLines::ChartSeries>(ChartLines::ChartSeries::fromPoints(client));
    expectAsNew("a client's series changed");
    in.clients.pop_back();
    expectAsNew("a client left");
    in.timeWindow = 30;
    expectAsNew("the window changed");
    newest.setValue(newest.values.size() - 1, 120);
    ++series->revision;
    expectAsNew("the run's series changed under the new window");
    in.maxY = 800.0;
    expectAsNew("the scale changed");
    in.maxY = 801.0;
    expectAsNew("the scale changed again");
    in.maxY = 801.9;  // the top label stays "801"; the three-quarter one goes from 600 to 601
    expectAsNew("the scale changed below its top label");
    in.clients.clear();
    expectAsNew("no clients");
}
