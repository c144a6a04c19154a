#pragma once

#include "report/PDFGraphView.h"
#include "testrun/ReportData.h"

#include <QDialog>

#include <memory>

class ReportScrollView;

// The report of one test on screen, in a sheet over the main window: the title row
// with "Export PDF" and "Done" (Escape), and the report at the sheet's width below.
// Present it window-modal with open(); an export, cancelled or not, leaves the sheet
// as it was.
//
//   auto* sheet = new ReportDetailSheet(viewModel.files().makeReportData(), window);
//   sheet->setAttribute(Qt::WA_DeleteOnClose);
//   sheet->open();
class ReportDetailSheet : public QDialog {
    Q_OBJECT
public:
    explicit ReportDetailSheet(ReportData data, QWidget* parent = nullptr);
    // With the graph's series of `data` already smoothed (on a worker).
    ReportDetailSheet(ReportData data, std::shared_ptr<const PDFGraphView::Series> series, QWidget* parent = nullptr);

    const ReportData& data() const { return *m_data; }
    ReportScrollView* reportView() const { return m_view; }

public slots:
    // The "Export PDF" button: the save panel, then the file.
    void exportPDF();

private:
    std::shared_ptr<const ReportData> m_data;
    ReportScrollView* m_view = nullptr;
};
