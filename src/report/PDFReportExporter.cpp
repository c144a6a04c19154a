#include "report/PDFReportExporter.h"

#include "core/AppPaths.h"
#include "core/LogManager.h"
#include "core/SaveFiles.h"
#include "platform/FileDialogMemory.h"
#include "report/PDFReportContentView.h"
#include "report/PageCutting.h"
#include "report/ReportFonts.h"
#include "report/ReportText.h"

#include <QBuffer>
#include <QFileDialog>
#include <QFileInfo>
#include <QImage>
#include <QLabel>
#include <QMessageBox>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QSaveFile>

#include <cmath>
#include <future>

namespace {

constexpr double renderScale = 2;

void logFailure(const QString& what) { logError(QStringLiteral("PDFReportExporter: ") + what); }

// One page's slice of the report as a picture of two pixels per point; a null image
// when there is no memory for it. Runs on a worker thread, one page ahead of the PDF.
// The band may end above the page body (a break moved up so as not to cut a line): the
// rest of the page stays white. It may also end below it, in white space that pushes a
// section to the next page.
QImage renderPageOnWorker(const PDFReportContentView& report, double top, double band, double width, double height) {
    QImage image(static_cast<int>(std::lround(width * renderScale)), static_cast<int>(std::lround(height * renderScale)),
                 QImage::Format_RGB32);
    if (image.isNull()) return image;
    image.setDotsPerMeterX(2835);  // 72 dpi: one report point per unit before the scale
    image.setDotsPerMeterY(2835);
    image.fill(Qt::white);
    QPainter painter(&image);
    painter.scale(renderScale, renderScale);
    painter.setClipRect(QRectF(0, 0, width, band));
    report.paint(painter, top, band);
    painter.end();
    // Handed over as drawn: the PDF engine reads 32-bit pixels and would turn any other
    // format back into them on the main thread before taking the colours out.
    return image;
}

// The panel's own question, for a name it did not see.
bool confirmReplacing(QWidget* parent, const QString& path) {
    QMessageBox question(QMessageBox::Warning, QStringLiteral("Export Benchmark Report"),
                         QStringLiteral("%1 already exists.\nDo you want to replace it?").arg(QFileInfo(path).fileName()),
                         QMessageBox::Yes | QMessageBox::No, parent);
    question.setTextFormat(Qt::PlainText);  // a file name, never markup
    question.setDefaultButton(QMessageBox::No);
    return question.exec() == QMessageBox::Yes;
}

}  // namespace

PDFReportExporter::PDFReportExporter(const ReportData& data, double pageWidth, double pageHeight, double margin)
    : m_data(data), m_pageWidth(pageWidth), m_pageHeight(pageHeight), m_margin(margin) {}

double PDFReportExporter::measureContentHeight(std::size_t clientCount) const {
    return PDFReportContentView(m_data, contentWidth(), {}, clientCount).height();
}

std::map<int, double> PDFReportExporter::clientPageBreakPadding() const {
    if (!m_data.isSwarmTest || !m_data.clientResults || m_data.clientResults->empty()) return {};
    const std::size_t n = m_data.clientResults->size();
    const double h0 = measureContentHeight(0);
    const double hN = measureContentHeight(n);
    return PageCutting::clientPageBreakPadding(h0, hN, static_cast<int>(std::min<std::size_t>(n, INT32_MAX)),
                                               bodyHeight());
}

PdfExportOutcome PDFReportExporter::writeReport(const QString& path) const {
    PdfExportOutcome outcome;
    const auto fail = [&](const QString& logLine, const QString& reason) {
        logFailure(logLine);
        outcome.error = reason;
        return outcome;
    };
    PDFReportContentView report(m_data, contentWidth(), clientPageBreakPadding());
    report.setGraphSeries(m_series);
    const double body = bodyHeight();
    // Counted first without moving any break: a report far too long is refused before
    // its breaks are placed one by one.
    std::vector<double> tops;
    if (PageCutting::pageCount(report.height(), body) <= maximumPages)
        tops = PageCutting::pageTops(report.height(), body, report.keptSpans(), report.pageBreakSpacers());
    const int pages = tops.empty() ? PageCutting::pageCount(report.height(), body) : static_cast<int>(tops.size());
    if (pages > maximumPages) {
        logFailure(QStringLiteral("Report too long: ") + QString::number(pages) + QStringLiteral(" pages"));
        return fail(QStringLiteral("Failed to generate PDF data"),
                    QStringLiteral("The report would have %1 pages; at most %2 can be exported.")
                        .arg(pages)
                        .arg(maximumPages));
    }

    // Assembled in memory and written whole: the PDF engine does not look at how much of
    // each of its writes reached the file.
    QBuffer document;
    document.open(QIODevice::WriteOnly);
    {
        QPdfWriter writer(&document);
        writer.setResolution(72);  // one unit is one point
        writer.setPageLayout(QPageLayout(QPageSize(QSizeF(m_pageWidth, m_pageHeight), QPageSize::Point),
                                         QPageLayout::Portrait, QMarginsF(0, 0, 0, 0)));
        writer.setCreator(QString());
        QPainter pdf;
        if (!pdf.begin(&writer)) {
            logFailure(QStringLiteral("Failed to create PDF context"));
            return fail(QStringLiteral("Failed to generate PDF data"), QStringLiteral("The PDF could not be started."));
        }
        // Without this the PDF engine stores every picture as JPEG.
        pdf.setRenderHint(QPainter::LosslessImageRendering);
        const QRectF target(m_margin, m_margin, contentWidth(), body);
        // Page i + 1 is drawn on a worker while page i goes into the PDF.
        report.prepareToPaint();
        const auto render = [&](int page) {
            const double top = tops[static_cast<std::size_t>(page)];
            const double band = page + 1 < pages ? tops[static_cast<std::size_t>(page) + 1] - top : body;
            return std::async(std::launch::async,
                              [&, top, band] { return renderPageOnWorker(report, top, band, contentWidth(), body); });
        };
        std::future<QImage> next = render(0);
        for (int i = 0; i < pages; ++i) {
            const QImage image = next.get();
            if (i + 1 < pages) next = render(i + 1);
            if (image.isNull()) {
                pdf.end();
                return fail(QStringLiteral("Failed to render page ") + QString::number(i + 1),
                            QStringLiteral("Page %1 of the report could not be drawn.").arg(i + 1));
            }
            if (i > 0 && !writer.newPage()) {
                pdf.end();
                return fail(QStringLiteral("Failed to generate PDF data"), QStringLiteral("The PDF could not grow."));
            }
            pdf.drawImage(target, image);
        }
        pdf.end();
    }
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return fail(QStringLiteral("Failed to save report: ") + file.errorString(), file.errorString());
    if (const std::optional<QString> failure = writeAndCommitSaveFile(file, document.data()))
        return fail(QStringLiteral("Failed to save report: ") + *failure, *failure);
    logInfo(QStringLiteral("PDFReportExporter: Report exported to ") + path);
    outcome.path = path;
    outcome.pages = pages;
    return outcome;
}

std::optional<QString> PDFReportExporter::exportReport(QWidget* parent) {
    const QString folder = AppPaths::filePanelFolder();
    FileDialogMemory::pointAt(folder);
    QFileDialog panel(parent, QStringLiteral("Export Benchmark Report"), folder);
    panel.setOption(QFileDialog::DontUseNativeDialog);
    panel.setAcceptMode(QFileDialog::AcceptSave);
    panel.setFileMode(QFileDialog::AnyFile);
    panel.setNameFilter(QStringLiteral("PDF (*.pdf)"));
    panel.setDefaultSuffix(QStringLiteral("pdf"));
    panel.selectFile(ReportText::defaultPdfFileName(m_data.testTimestamp));
    const std::optional<QString> chosen = FileDialogMemory::chosenFile(panel);
    if (!chosen) return std::nullopt;
    QString path = *chosen;
    if (!path.endsWith(QStringLiteral(".pdf"), Qt::CaseInsensitive)) {
        path += QStringLiteral(".pdf");
        // The panel adds its suffix only to a name without a dot, and asked about the
        // name as typed: a file under the name it now becomes would go without a word.
        if (QFileInfo::exists(path) && !confirmReplacing(parent, path)) return std::nullopt;
    }

    const PdfExportOutcome outcome = writeReport(path);
    if (!outcome.path) {
        QMessageBox alert(QMessageBox::Warning, QStringLiteral("Export Failed"),
                          QStringLiteral("The report could not be exported."), QMessageBox::Ok, parent);
        alert.setTextFormat(Qt::PlainText);
        alert.setInformativeText(outcome.error);
        // The reason may hold a file name: never read as markup (the box's text format
        // leaves the informative text's alone).
        if (auto* informative = alert.findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel")))
            informative->setTextFormat(Qt::PlainText);
        alert.exec();
    }
    return outcome.path;
}
