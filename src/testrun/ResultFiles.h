#pragma once

#include "engine/StreamSample.h"
#include "testrun/ReportData.h"
#include "testrun/SavedTestResult.h"

#include <cstdint>
#include <map>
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
    // Keeps what the latest result's file and report take from the view model as it
    // stands now, the run's view being settled: a resume of live monitoring clears the
    // graph and the gauges, and the location and options may change before the result
    // is saved or exported. Kept while that result is the latest.
    void keepFinishedRunView();

private:
    // The run's side of a result file and a report: the record without its result,
    // samples, host name and clients, and what only the report draws.
    struct RunView {
        SavedTestResult record;
        StreamSamples streamResults;
        std::vector<TestData> chartData;
        double maxY = 0;
    };
    RunView currentRunView() const;
    // The results the clients of the latest result's run sent, when that run was a
    // coordinated one: they make it a swarm's result, however many of its clients are
    // still connected now.
    std::map<QUuid, FinalResultPayload> clientResults() const;
    // The kept view while the result it was kept for is the latest, else the current one.
    RunView runView() const;

    ViewModelContext& m_ctx;
    const RunControl& m_runs;
    const RoleControl& m_roles;
    void finishOpeningOnMain(std::uint64_t ticket, const QString& path, OpenedResultFile opened);

    std::shared_ptr<const SavedTestResult> m_loadedSavedResult;
    std::uint64_t m_openTicket = 0;
    std::optional<RunView> m_finishedRunView;
    std::uint64_t m_finishedRunResult = 0;  // the revision of the result it was kept for
};
