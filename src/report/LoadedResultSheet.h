#pragma once

#include "report/ReportDetailSheet.h"
#include "testrun/SavedTestResult.h"

// The sheet of an opened result file: its report, graph and client overlays included,
// exportable again. Nothing is written back to the file. The presenter clears the view
// model's loaded result when the sheet finishes.
//
//   auto* sheet = new LoadedResultSheet(*viewModel.files().loadedSavedResult(), window);
//   connect(sheet, &QDialog::finished, &viewModel, [&] { viewModel.files().clearLoadedSavedResult(); });
//
// A long run's report data and graph series take a third of a second to make: a window
// makes them on a worker (reportDataFromSaved in LoadedResultData.h, then
// PDFGraphView::Series::of) and hands them in.
class LoadedResultSheet : public ReportDetailSheet {
    Q_OBJECT
public:
    explicit LoadedResultSheet(const SavedTestResult& saved, QWidget* parent = nullptr);
    LoadedResultSheet(ReportData prepared, std::shared_ptr<const PDFGraphView::Series> series, QWidget* parent = nullptr);
};
