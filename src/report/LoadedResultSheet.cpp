#include "report/LoadedResultSheet.h"

#include "report/LoadedResultData.h"

LoadedResultSheet::LoadedResultSheet(const SavedTestResult& saved, QWidget* parent)
    : ReportDetailSheet(reportDataFromSaved(saved, wallNow()), parent) {}

LoadedResultSheet::LoadedResultSheet(ReportData prepared, QWidget* parent)
    : ReportDetailSheet(std::move(prepared), parent) {}
