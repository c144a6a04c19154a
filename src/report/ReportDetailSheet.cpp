/*
 * Builds the report dialog and starts its PDF export. The constructor moves the record into a
 * shared constant object, hands that to the scroll view and stacks title row, divider and view in
 * one column. exportPDF() later reads the same record and takes the graph series back from the
 * view, so both work from one set of data.
 */
#include "report/ReportDetailSheet.h"

#include "report/PDFReportExporter.h"
#include "report/ReportScrollView.h"
#include "views/graphs/chart/WindowSizing.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>
#include <QWindow>

ReportDetailSheet::ReportDetailSheet(ReportData data, QWidget* parent) : ReportDetailSheet(std::move(data), nullptr, parent) {}

ReportDetailSheet::ReportDetailSheet(ReportData data, std::shared_ptr<const PDFGraphView::Series> series, QWidget* parent)
    : QDialog(parent), m_data(std::make_shared<const ReportData>(std::move(data))) {
    setWindowTitle(QStringLiteral("Test Report"));
    setWindowModality(Qt::WindowModal);
    // The sheet opens over its parent's window and gets a frame like it: on a screen
    // shorter than the sheet, all of it, frame included, stays on that screen and the
    // report scrolls.
    const QWidget* over = parent ? parent->window() : this;
    const QMargins frame = over->windowHandle() ? over->windowHandle()->frameMargins() : QMargins();
    setMinimumSize(minimumSizeOnScreen(QSize(640, 750), over->screen(), frame));

    auto* title = new QLabel(QStringLiteral("Test Report"));
    QFont headline = title->font();
    headline.setPixelSize(13);
    headline.setBold(true);
    title->setFont(headline);

    auto* exportButton = new QPushButton(
        QIcon::fromTheme(QStringLiteral("document-export"), style()->standardIcon(QStyle::SP_DialogSaveButton)),
        QStringLiteral("Export PDF"));
    exportButton->setToolTip(QStringLiteral("Export as PDF report"));
    // QDialog lets Enter press an auto-default button; with this off on both buttons, Enter
    // neither exports nor closes the sheet.
    exportButton->setAutoDefault(false);
    connect(exportButton, &QPushButton::clicked, this, &ReportDetailSheet::exportPDF);

    // Escape rejects the dialog as "Done" does.
    auto* doneButton = new QPushButton(QStringLiteral("Done"));
    doneButton->setAutoDefault(false);
    connect(doneButton, &QPushButton::clicked, this, &QDialog::reject);

    auto* toolbar = new QHBoxLayout;
    toolbar->setContentsMargins(16, 12, 16, 12);
    toolbar->setSpacing(8);  // the column below has none, and a nested row would take its 0
    toolbar->addWidget(title);
    toolbar->addStretch(1);
    toolbar->addWidget(exportButton);
    toolbar->addWidget(doneButton);

    auto* divider = new QFrame;
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Plain);
    divider->setStyleSheet(QStringLiteral("color: palette(mid);"));

    // m_data is filled in the initialiser list, before this use. `series` is moved from here on,
    // so later code must ask the view for it.
    m_view = new ReportScrollView(m_data, nullptr, std::move(series));

    // The widgets above were made without a parent: laying them out in this column makes the
    // dialog their owner, which deletes them with it.
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addLayout(toolbar);
    column->addWidget(divider);
    // The stretch of 1 gives the view the height that the title row and divider leave.
    column->addWidget(m_view, 1);
    resize(minimumSize());
}

// The view's series is set before exportReport() runs, so the exporter has it from the start.
void ReportDetailSheet::exportPDF() {
    PDFReportExporter exporter(*m_data);
    exporter.setGraphSeries(m_view->graphSeries());
    exporter.exportReport(this);
}
