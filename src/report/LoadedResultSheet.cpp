/*
 * Builds the report sheet either from a saved result, converted on the spot, or from data and
 * graph series the caller prepared beforehand.
 */
#include "report/LoadedResultSheet.h"

#include "report/LoadedResultData.h"

LoadedResultSheet::LoadedResultSheet(const SavedTestResult& saved, QWidget* parent)
    : ReportDetailSheet(reportDataFromSaved(saved, wallNow()), parent) {}

LoadedResultSheet::LoadedResultSheet(ReportData prepared, std::shared_ptr<const PDFGraphView::Series> series,
                                     QWidget* parent)
    : ReportDetailSheet(std::move(prepared), std::move(series), parent) {}
