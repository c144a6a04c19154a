// bench-gauge-repaint: what one frame of the control panel costs while a run moves its
// gauges. During a run the active gauge's ring animates towards every new value, so the
// panel is redrawn at the display's frame rate for as long as the run lasts; whatever a
// frame costs is taken from the machine under test.
//
//   bench-gauge-repaint [--frames N]
//
// Redraws the write gauge's part of the panel N times (default 600), as a frame of the
// window does, each with a new write value, and prints the mean cost of a frame: the main thread's CPU time, the whole process's (Qt's raster
// engine may hand large shapes to its thread pool), and the wall time.
#include "views/graphs/GaugePanelView.h"
#include "views/graphs/GraphsAppearance.h"
#include "views/graphs/ThroughputGaugeView.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QElapsedTimer>
#include <QImage>
#include <QPainter>

#include <sys/resource.h>

#include <cstdio>
#include <ctime>

namespace {

double threadCpuMicros() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return ts.tv_sec * 1e6 + ts.tv_nsec / 1e3;
}

double processCpuMicros() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto micros = [](const timeval& tv) { return tv.tv_sec * 1e6 + tv.tv_usec; };
    return micros(usage.ru_utime) + micros(usage.ru_stime);
}

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addOption({"frames", "frames to render", "N", "600"});
    parser.process(app);
    const int frames = std::max(1, parser.value("frames").toInt());

    GraphsAppearance::setAnimationsEnabled(false);  // each frame draws its value at once
    GaugePanelView panel;
    GaugePanelView::Inputs in;
    in.isRunningTest = true;
    in.hasChartData = true;
    in.networkMaxSpeedMbps = 10000;
    in.interfaceMTU = 1500;
    in.readValue = 900;
    panel.resize(panel.sizeHint());
    panel.setInputs(in);
    QImage target(panel.size(), QImage::Format_ARGB32_Premultiplied);
    {
        QPainter warm(&target);
        panel.render(&warm);
    }

    const double thread0 = threadCpuMicros();
    const double process0 = processCpuMicros();
    QElapsedTimer wall;
    wall.start();
    const QRegion gauge(panel.writeGauge()->geometry());
    for (int i = 0; i < frames; ++i) {
        in.writeValue = 400 + (i % 100) * 7;
        in.liveWrite = in.writeValue;
        panel.setInputs(in);
        QPainter painter(&target);
        panel.render(&painter, gauge.boundingRect().topLeft(), gauge);
    }
    const double wallMicros = static_cast<double>(wall.nsecsElapsed()) / 1e3;
    const double threadMicros = threadCpuMicros() - thread0;
    const double processMicros = processCpuMicros() - process0;
    std::printf("write gauge of a %dx%d panel, %d frames\n", panel.width(), panel.height(), frames);
    std::printf("per frame: main thread %.0f us CPU, process %.0f us CPU, wall %.0f us\n", threadMicros / frames,
                processMicros / frames, wallMicros / frames);
    std::printf("at 60 frames a second: %.1f %% of one core\n", processMicros / frames * 60 / 1e4);
    return 0;
}
