#pragma once

#include "testrun/ReportData.h"
#include "testrun/SavedTestResult.h"

#include <cstdint>
#include <memory>
#include <optional>

class RoleControl;
class RunControl;
struct ViewModelContext;

// The test view model's files and reports: the current result as a saved result file
// (written whole or not at all), an opened result file for the result sheet, and the
// data of a report. Main thread; the window hands in its file panels and alerts.
class ResultFiles {
public:
    ResultFiles(ViewModelContext& context, const RunControl& runs, const RoleControl& roles);

    // Shared and never changed: a worker may read it while the model lets it go.
    const std::shared_ptr<const SavedTestResult>& loadedSavedResult() const { return m_loadedSavedResult; }
    void clearLoadedSavedResult();

    std::optional<SavedTestResult> makeSavedTestResult() const;
    void saveTestResult();
    // Asks for a file and decodes it on a worker; the loaded result (or the alert)
    // arrives later on the main thread.
    void loadTestResult();
    ReportData makeReportData() const;

private:
    ViewModelContext& m_ctx;
    const RunControl& m_runs;
    const RoleControl& m_roles;
    void finishOpeningOnMain(std::uint64_t ticket, const QString& path, OpenedResultFile opened);

    std::shared_ptr<const SavedTestResult> m_loadedSavedResult;
    std::uint64_t m_openTicket = 0;
};
