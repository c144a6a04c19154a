// vellumtide-render: draws one view of a saved result file offscreen into a PNG, with
// the fixed look of the tests (Fusion, DejaVu Sans, animations at their end).
//
//   vellumtide-render --result FILE.json --view gauge-panel|graph --out OUT.png
//                     [--size WxH] [--appearance light|dark]
//   vellumtide-render --result FILE.json --view report --out OUT.pdf|OUT.png
//
// The report as PDF is written by the exporter the window uses; as PNG it is the whole
// report in one picture of one pixel per point (cut into OUT-1.png, OUT-2.png, ... when
// taller than a picture can be; OUT-1, OUT-2, ... for a name without an extension).
//
// A file that cannot be read or decoded ends with one line on standard error and
// exit status 1.
//
//   vellumtide-render --live [--appearance light|dark]
//
// shows the panel, the graph and the progress section of the running system, live, in
// a window of their own (for looking at them on a display, and for measuring what an
// idle window costs), until the window is closed.
#include "app/Application.h"
#include "views/graphs/CombinedGraphsView.h"
#include "views/graphs/GaugePanelView.h"
#include "views/graphs/ProgressSectionView.h"
#include "views/graphs/SavedRunInputs.h"

#include "views/graphs/GraphsAppearance.h"

#include "report/LoadedResultData.h"
#include "report/PDFReportContentView.h"
#include "report/PDFReportExporter.h"

#include "core/SaveFiles.h"

#include <QApplication>
#include <QBuffer>
#include <QCommandLineParser>
#include <QImage>
#include <QPainter>
#include <QRegularExpression>
#include <QSaveFile>
#include <QTextStream>
#include <QVBoxLayout>

#include <cmath>
#include <cstdio>
#include <memory>
#include <optional>

namespace {

int fail(const QString& message) {
    QTextStream(stderr) << "vellumtide-render: " << message << '\n';
    return 1;
}

// Encoded in memory and written as the application saves its files: a disk that fills
// part-way leaves the earlier picture in place and ends with an error, not exit 0.
int writePng(const QImage& image, const QString& path) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    if (!image.save(&buffer, "PNG")) return fail(QStringLiteral("cannot encode \"%1\"").arg(path));
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return fail(QStringLiteral("cannot write \"%1\": %2").arg(path, file.errorString()));
    if (const std::optional<QString> failure = writeAndCommitSaveFile(file, bytes))
        return fail(QStringLiteral("cannot write \"%1\": %2").arg(path, *failure));
    return 0;
}

std::optional<QSize> parseSize(const QString& text) {
    static const QRegularExpression form(QStringLiteral("^([1-9][0-9]{0,4})x([1-9][0-9]{0,4})$"));
    const auto match = form.match(text);
    if (!match.hasMatch()) return std::nullopt;
    const QSize size(match.captured(1).toInt(), match.captured(2).toInt());
    if (size.width() > 8000 || size.height() > 8000) return std::nullopt;
    return size;
}

// The report of `record` as a PDF or as PNG pictures at `out`.
int renderReport(const SavedTestResult& record, const QString& out) {
    const ReportData data = reportDataFromSaved(record, wallNow());
    if (out.endsWith(QStringLiteral(".pdf"), Qt::CaseInsensitive)) {
        const PdfExportOutcome outcome = PDFReportExporter(data).writeReport(out);
        return outcome.path ? 0 : fail(outcome.error);
    }
    const PDFReportContentView report(data, 540);
    constexpr int sliceHeight = 16000;  // well inside the largest picture Qt can paint
    const int total = static_cast<int>(std::ceil(report.height()));
    const int slices = (total + sliceHeight - 1) / sliceHeight;
    for (int i = 0; i < slices; ++i) {
        const int height = std::min(sliceHeight, total - i * sliceHeight);
        QImage image(540, height, QImage::Format_RGB32);
        image.setDotsPerMeterX(2835);  // 72 dpi, as the report measures
        image.setDotsPerMeterY(2835);
        image.fill(Qt::white);
        QPainter painter(&image);
        painter.setClipRect(QRect(0, 0, 540, height));
        report.paint(painter, i * sliceHeight, height);
        painter.end();
        QString path = out;
        if (slices > 1) {
            // The number goes before the file name's extension, or after a name without
            // one: never into a dotted folder name, nor onto one file that every slice
            // would overwrite.
            const qsizetype nameStart = path.lastIndexOf(QLatin1Char('/')) + 1;
            const qsizetype dot = path.lastIndexOf(QLatin1Char('.'));
            path.insert(dot > nameStart ? dot : path.size(), QStringLiteral("-%1").arg(i + 1));
        }
        if (const int status = writePng(image, path)) return status;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("vellumtide-render"));
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Renders a view of a saved result file into a PNG."));
    parser.addHelpOption();
    parser.addOption({QStringLiteral("result"), QStringLiteral("Saved result file."), QStringLiteral("FILE")});
    parser.addOption({QStringLiteral("view"), QStringLiteral("gauge-panel, graph or report."), QStringLiteral("VIEW")});
    parser.addOption({QStringLiteral("out"), QStringLiteral("PNG (or, for the report, PDF) to write."), QStringLiteral("OUT")});
    parser.addOption({QStringLiteral("size"), QStringLiteral("Width x height in pixels."), QStringLiteral("WxH")});
    parser.addOption({QStringLiteral("appearance"), QStringLiteral("light or dark."), QStringLiteral("MODE"), QStringLiteral("light")});
    parser.addOption({QStringLiteral("live"), QStringLiteral("Show the live views of the running system in a window.")});
    parser.process(app);

    if (parser.isSet(QStringLiteral("live"))) {
        const QString mode = parser.value(QStringLiteral("appearance"));
        GraphsAppearance::applyFixedLook(mode == QLatin1String("dark") ? Appearance::dark : Appearance::light);
        Application system;
        PerformanceTestViewModel& model = system.viewModel();
        QWidget window;
        window.setWindowTitle(QStringLiteral("Vellumtide graphs"));
        auto* column = new QVBoxLayout(&window);
        auto* panel = new GaugePanelView(model, &window);
        QObject::connect(panel, &GaugePanelView::startStopRequested, &model, [&model] {
            if (model.executionState().isRunningTest()) model.runs().completeTest();
            else model.runs().startTest();
        });
        column->addWidget(panel);
        window.resize(640, 750);
        window.show();
        system.mainViewShown();
        // The graph is built once the traffic monitor exists, as the main view does.
        column->addWidget(new CombinedGraphsView(model, &window));
        column->addWidget(new ProgressSectionView(model, &window));
        column->addStretch();
        return app.exec();
    }

    const QString view = parser.value(QStringLiteral("view"));
    if (!parser.isSet(QStringLiteral("result")) || !parser.isSet(QStringLiteral("out")) || view.isEmpty())
        return fail(QStringLiteral("--result, --view and --out are required"));
    if (view != QLatin1String("gauge-panel") && view != QLatin1String("graph") && view != QLatin1String("report"))
        return fail(QStringLiteral("unknown view \"%1\" (gauge-panel, graph or report)").arg(view));
    const QString mode = parser.value(QStringLiteral("appearance"));
    if (mode != QLatin1String("light") && mode != QLatin1String("dark"))
        return fail(QStringLiteral("unknown appearance \"%1\" (light or dark)").arg(mode));
    std::optional<QSize> size;
    if (parser.isSet(QStringLiteral("size"))) {
        size = parseSize(parser.value(QStringLiteral("size")));
        if (!size) return fail(QStringLiteral("bad --size \"%1\" (for example 640x400)").arg(parser.value(QStringLiteral("size"))));
    }

    const OpenedResultFile opened = openResultFile(parser.value(QStringLiteral("result")));
    if (!opened.record) {
        const ResultFileAlert alert = opened.alert.value_or(ResultFileAlert{QStringLiteral("cannot read the result file"), {}});
        QString line = alert.message;
        // The alert's title ends as a sentence; on one line its reason follows it.
        if (!alert.informativeText.isEmpty()) {
            if (line.endsWith(QLatin1Char('.'))) line.chop(1);
            line += QStringLiteral(": ") + alert.informativeText;
        }
        return fail(line.simplified());
    }

    if (view == QLatin1String("report")) return renderReport(*opened.record, parser.value(QStringLiteral("out")));

    GraphsAppearance::applyFixedLook(mode == QLatin1String("dark") ? Appearance::dark : Appearance::light);
    GraphsAppearance::setAnimationsEnabled(false);
    std::unique_ptr<QWidget> widget;
    if (view == QLatin1String("gauge-panel")) {
        auto panel = std::make_unique<GaugePanelView>();
        panel->setInputs(gaugePanelInputs(*opened.record));
        widget = std::move(panel);
        if (!size) size = QSize(640, 250);
    } else {
        auto graph = std::make_unique<CombinedGraphsView>();
        graph->setInputs(graphInputs(*opened.record));
        widget = std::move(graph);
        if (!size) size = QSize(640, 380);
    }
    widget->setAutoFillBackground(true);
    widget->resize(*size);
    widget->setAttribute(Qt::WA_DontShowOnScreen);
    widget->show();
    QApplication::processEvents();
    return writePng(widget->grab().toImage(), parser.value(QStringLiteral("out")));
}
