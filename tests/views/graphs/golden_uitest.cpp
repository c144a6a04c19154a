/*
 * Renders the gauge panel and the combined graph offscreen in fixed states and checks each picture
 * against a stored PNG. Each test block builds a fresh widget, feeds it hand-set inputs or ones
 * derived from a saved run, and passes it to one helper that sizes, shows, optionally hovers,
 * grabs and compares it. The name given to that helper is also the image's file name, so it must
 * be unique across the tests.
 */
#include "testrun/SavedTestResult.h"
#include "views/graphs/CombinedGraphsView.h"
#include "views/graphs/GaugePanelView.h"
#include "views/graphs/SavedRunInputs.h"

#include <QApplication>
#include <QDir>
#include <QEnterEvent>

#include <gtest/gtest.h>

// A few whole renders per state, compared with checked-in images. A pixel counts as
// different when a channel moves by more than 24; at most 0.5 % may (anti-aliasing
// and font hinting differ a little between builds). VT_UPDATE_GOLDEN=1 rewrites them.
namespace {

// A file that fails to open marks the test failed but still yields an empty result, so the caller
// can go on without reading an empty optional.
SavedTestResult fixture(const char* name) {
    const auto opened = openResultFile(QStringLiteral(GRAPHS_FIXTURE_DIR "/") + QString::fromLatin1(name));
    EXPECT_TRUE(opened.record.has_value());
    return opened.record.value_or(SavedTestResult{});
}

// The ASSERT checks return from this helper only; the calling test goes on to its next state.
void compareWithGolden(QWidget& widget, QSize size, const QString& name, bool hovered = false) {
    widget.resize(size);
    // Must be set before show(), which then lays the widget out without putting a window on
    // screen.
    widget.setAttribute(Qt::WA_DontShowOnScreen);
    widget.show();
    if (hovered) {
        QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), widget.mapToGlobal(QPointF(5, 5)));
        QApplication::sendEvent(&widget, &enter);
    }
    QApplication::processEvents();
    // One 32-bit format on both sides lets the rows below be read as QRgb.
    const QImage actual = widget.grab().toImage().convertToFormat(QImage::Format_RGB32);
    const QString path = QStringLiteral(GRAPHS_GOLDEN_DIR "/") + name + QStringLiteral(".png");
    if (qEnvironmentVariableIsSet("VT_UPDATE_GOLDEN")) {
        QDir().mkpath(QStringLiteral(GRAPHS_GOLDEN_DIR));
        ASSERT_TRUE(actual.save(path));
        return;
    }
    const QImage golden = QImage(path).convertToFormat(QImage::Format_RGB32);
    ASSERT_FALSE(golden.isNull()) << "missing " << path.toStdString() << " (VT_UPDATE_GOLDEN=1 writes it)";
    // The loops index both images by the golden's size, so a mismatch has to stop here.
    ASSERT_EQ(golden.size(), actual.size());
    qint64 different = 0;
    for (int y = 0; y < golden.height(); ++y) {
        const QRgb* a = reinterpret_cast<const QRgb*>(actual.constScanLine(y));
        const QRgb* g = reinterpret_cast<const QRgb*>(golden.constScanLine(y));
        for (int x = 0; x < golden.width(); ++x) {
            if (std::abs(qRed(a[x]) - qRed(g[x])) > 24 || std::abs(qGreen(a[x]) - qGreen(g[x])) > 24 ||
                std::abs(qBlue(a[x]) - qBlue(g[x])) > 24)
                ++different;
        }
    }
    // For a 640x250 panel, 160000 pixels, up to 800 may differ; for a 640x380 graph, up to 1216.
    const double share = static_cast<double>(different) / (golden.width() * golden.height());
    if (share > 0.005) actual.save(QDir::tempPath() + QStringLiteral("/actual-") + name + QStringLiteral(".png"));
    EXPECT_LE(share, 0.005) << name.toStdString() << ": " << different << " pixels differ (actual saved in "
                            << QDir::tempPath().toStdString() << ")";
}

}  // namespace

TEST(Golden, GaugePanelStates) {
    {
        GaugePanelView idle;
        idle.setInputs({});
        compareWithGolden(idle, QSize(640, 250), QStringLiteral("panel-idle"));
    }
    {
        GaugePanelView running;
        GaugePanelView::Inputs in;
        in.isRunningTest = true;
        in.hasChartData = true;
        in.liveWrite = 608.3;
        in.liveRead = 20;
        in.networkMaxSpeedMbps = 10000;
        in.testRunTime = 125;
        running.setInputs(in);
        compareWithGolden(running, QSize(640, 250), QStringLiteral("panel-running-hover"), true);
    }
    {
        GaugePanelView finished;
        finished.setInputs(gaugePanelInputs(fixture("standalone.json")));
        compareWithGolden(finished, QSize(640, 250), QStringLiteral("panel-finished"));
    }
}

TEST(Golden, GraphOfAFinishedRun) {
    {
        CombinedGraphsView graph;
        graph.setInputs(graphInputs(fixture("standalone.json")));
        compareWithGolden(graph, QSize(640, 380), QStringLiteral("graph-standalone"));
    }
    {
        // A new view, so nothing from the render above carries into the hovered one.
        CombinedGraphsView graph;
        graph.setInputs(graphInputs(fixture("swarm.json")));
        compareWithGolden(graph, QSize(640, 380), QStringLiteral("graph-swarm-hover"), true);
    }
}
