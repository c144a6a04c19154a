// bench-graphs-repaint: what one repaint of the expanded live graph costs for a run of
// N samples per series (writes and reads, each phase 10 minutes) with 8 client series,
// against the same graph over 100 samples. Goals: under 8 ms for a 10-hour run (36 000
// samples per series), and within 1.5 times the repaint at 100 samples.
//
//   bench-graphs-repaint [--samples N] [--size WxH] [--rounds R] [--only N]
//
// Prints, per sample count: the repaint alone (data unchanged: a hover, a bubble, a
// fade), the first repaint after a data change (the live path: at every tick of a run the
// smoothing rewrites the newest point in place and the window follows the run), and the
// rebuild of the smoothed series that loading a whole run costs once. The goals
// are judged on the repaint after a data change. Other work on the machine shows in the
// figures: the load average is printed with them. `--only N` measures one sample count
// and judges nothing, for an instruction count of the live path:
//
//   valgrind --tool=callgrind --toggle-collect='*redrawAfterChange*' bench-graphs-repaint --only 36000
#include "views/graphs/CombinedGraphsView.h"
#include "views/graphs/GraphsAppearance.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QPainter>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

namespace {

// A run of 10 hours: phases of `perPhase` samples (0: 600, or half the run when shorter),
// writes and reads taking turns.
std::vector<TestData> runPoints(int samplesPerSeries, double start, double level, int seed, int perPhase) {
    std::vector<TestData> points;
    points.reserve(static_cast<std::size_t>(samplesPerSeries) * 2);
    if (perPhase <= 0) perPhase = std::max(1, std::min(600, samplesPerSeries / 2));
    const double step = 36000.0 / samplesPerSeries / 2;  // both directions share the 10 hours
    std::int64_t phase = 0;
    double t = start;
    for (int written = 0, read = 0; written < samplesPerSeries || read < samplesPerSeries;) {
        for (const char* op : {"write", "read"}) {
            int& done = op[0] == 'w' ? written : read;
            ++phase;
            for (int i = 0; i < perPhase && done < samplesPerSeries; ++i, ++done) {
                const double value = level + 20 * std::sin((i + seed) / 7.0) + (i < 2 ? -level : 0);
                points.push_back({QUuid::createUuid(), fromSecondsSince1970(t), op, std::max(0.0, value), i * step, phase});
                t += step;
            }
        }
    }
    return points;
}

struct Figures {
    double repaintMs;   // data unchanged
    double redrawMs;    // the first repaint after the data changed
    double rebuildMs;   // smoothing and splitting the series, once per data change
};

// One repaint of a new data generation; kept out of line so an instruction counter can
// collect exactly this.
[[gnu::noinline]] double redrawAfterChange(CombinedGraphsView& view, CombinedGraphsView::Inputs& in,
                                           const std::shared_ptr<ChartLines::ChartSeries>& own, QImage& target) {
    // A tick of the live run: the series changes in place and counts a new revision, as
    // the live graph's series does, and the window moves with the run.
    auto& writes = own->writes.phases.back();
    auto& reads = own->reads.phases.back();
    auto& newest = writes.times.back() > reads.times.back() ? writes : reads;
    newest.setValue(newest.values.size() - 1, newest.values.back() + 1);
    ++own->revision;
    in.series = own;
    in.referenceTime = *in.referenceTime + 0.1;
    QElapsedTimer timer;
    timer.start();
    view.setInputs(in);
    QPainter painter(&target);
    view.render(&painter);
    painter.end();
    return timer.nsecsElapsed() / 1e6;
}

Figures measure(int samples, QSize size, int rounds, int perPhase = 0) {
    const double start = 1741010700.0;
    CombinedGraphsView::Inputs in;
    QElapsedTimer build;
    build.start();
    auto own = std::make_shared<ChartLines::ChartSeries>(ChartLines::ChartSeries::fromPoints(runPoints(samples, start, 600, 0, perPhase)));
    const double ownMs = build.nsecsElapsed() / 1e6;
    std::vector<std::vector<TestData>> clientPoints;
    for (int c = 0; c < 8; ++c) clientPoints.push_back(runPoints(samples, start + 0.3 * c, 300 + 30 * c, c * 5, perPhase));
    build.restart();
    for (int c = 0; c < 8; ++c)
        in.clients.push_back({QStringLiteral("client-%1").arg(c),
                              std::make_shared<ChartLines::ChartSeries>(ChartLines::ChartSeries::fromPoints(clientPoints[static_cast<std::size_t>(c)]))});
    const double clientsMs = build.nsecsElapsed() / 1e6;
    in.series = own;
    in.referenceTime = start + 36000;
    in.timeWindow = 36002;
    in.maxY = 1000;
    in.isPostTestView = true;
    in.isGraphExpanded = true;
    in.hasResumeLive = true;

    CombinedGraphsView view;
    view.setInputs(in);
    view.resize(size);
    view.setAttribute(Qt::WA_DontShowOnScreen);
    view.show();
    QApplication::processEvents();
    QImage target(size, QImage::Format_ARGB32_Premultiplied);
    std::vector<double> times;
    for (int r = 0; r < rounds + 3; ++r) {
        QElapsedTimer timer;
        timer.start();
        QPainter painter(&target);
        view.render(&painter);
        painter.end();
        if (r >= 3) times.push_back(timer.nsecsElapsed() / 1e6);  // the first rounds warm caches
    }
    std::sort(times.begin(), times.end());
    std::vector<double> redraws;
    for (int r = 0; r < std::max(3, rounds); ++r) redraws.push_back(redrawAfterChange(view, in, own, target));
    std::sort(redraws.begin(), redraws.end());
    return {times[times.size() / 2], redraws[redraws.size() / 2], ownMs + clientsMs};
}

QString loadAverage() {
    QFile file(QStringLiteral("/proc/loadavg"));
    return file.open(QIODevice::ReadOnly) ? QString::fromLatin1(file.readAll()) : QStringLiteral("unknown\n");
}

}  // namespace

int main(int argc, char** argv) {
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addHelpOption();
    parser.addOption({QStringLiteral("samples"), QStringLiteral("Samples per series."), QStringLiteral("N"), QStringLiteral("36000")});
    parser.addOption({QStringLiteral("size"), QStringLiteral("Graph size."), QStringLiteral("WxH"), QStringLiteral("1200x800")});
    parser.addOption({QStringLiteral("rounds"), QStringLiteral("Repaints measured."), QStringLiteral("R"), QStringLiteral("50")});
    parser.addOption({QStringLiteral("only"), QStringLiteral("Measure only this many samples per series."), QStringLiteral("N")});
    parser.process(app);
    GraphsAppearance::applyFixedLook(Appearance::light);
    GraphsAppearance::setAnimationsEnabled(false);
    const QStringList size = parser.value(QStringLiteral("size")).split(u'x');
    const QSize graphSize(size.value(0).toInt(), size.value(1).toInt());
    const int rounds = std::max(1, parser.value(QStringLiteral("rounds")).toInt());
    const int samples = std::max(1, parser.value(QStringLiteral("samples")).toInt());

    if (parser.isSet(QStringLiteral("only"))) {
        const int only = std::max(1, parser.value(QStringLiteral("only")).toInt());
        const Figures figures = measure(only, graphSize, rounds);
        std::printf("%d samples: repaint %.2f ms, redraw after change %.2f ms\n", only, figures.repaintMs, figures.redrawMs);
        return 0;
    }
    const Figures small = measure(100, graphSize, rounds);
    const Figures large = measure(samples, graphSize, rounds);
    std::printf("graph %dx%d, 8 client series, medians of %d repaints\n", graphSize.width(), graphSize.height(), rounds);
    std::printf("%8s  %12s  %22s  %14s\n", "samples", "repaint ms", "redraw after change ms", "rebuild ms");
    std::printf("%8d  %12.2f  %22.2f  %14.2f\n", 100, small.repaintMs, small.redrawMs, small.rebuildMs);
    std::printf("%8d  %12.2f  %22.2f  %14.2f\n", samples, large.repaintMs, large.redrawMs, large.rebuildMs);
    // The same run shape as the 100-sample run (two phases per direction): what the sample
    // count alone costs, apart from the ink of more phases' edges.
    const Figures sameShape = measure(samples, graphSize, rounds, std::max(1, samples / 2));
    std::printf("%8d  %12.2f  %22.2f  %14.2f  (two phases per direction, as at 100)\n", samples, sameShape.repaintMs,
                sameShape.redrawMs, sameShape.rebuildMs);
    std::printf("load average while measuring: %s", qPrintable(loadAverage()));
    std::printf("same run shape: ratio %.2f\n", sameShape.redrawMs / small.redrawMs);
    const double ratio = large.redrawMs / small.redrawMs;
    const bool met = large.redrawMs < 8 && ratio <= 1.5;
    std::printf("redraw after change: %.2f ms, ratio %.2f (goals: under 8 ms, ratio <= 1.5); %s\n", large.redrawMs, ratio,
                met ? "goals met" : "GOALS MISSED");
    return met ? 0 : 1;
}
