/*
 * Gathers a finished test run into a saved result file or a report, and opens earlier result files
 * for display. Saving and reporting both take the run's settings and graph from one view, frozen
 * when the run closed, while the result, the host name and the clients' results are read at the
 * time of the call. Opening picks a file on the main thread, decodes it on a worker and comes back
 * to the main thread, where a ticket decides whether the answer still counts.
 */
#include "testrun/ResultFiles.h"

#include "core/ElasticExecutor.h"
#include "core/Format.h"
#include "core/LogManager.h"
#include "core/MainThread.h"
#include "core/SaveFiles.h"
#include "testrun/PerformanceTestViewModel.h"
#include "testrun/RoleControl.h"
#include "testrun/RunControl.h"
#include "testrun/TestRunRules.h"
#include "testrun/ViewModelContext.h"

#include <QFileInfo>
#include <QSaveFile>

ResultFiles::ResultFiles(ViewModelContext& context, const RunControl& runs, const RoleControl& roles)
    : m_ctx(context), m_runs(runs), m_roles(roles) {}

void ResultFiles::clearLoadedSavedResult() {
    m_loadedSavedResult.reset();
    m_ctx.publish();
}

// Empty without a client port or when the run was not coordinated, so client results still held by
// the port are not attached to a run of this computer alone. They are read afresh on each call and
// are not part of the kept view.
std::map<QUuid, FinalResultPayload> ResultFiles::clientResults() const {
    MultiClientPort* peers = m_ctx.multiClient();
    if (!peers || !m_runs.isCoordinatedRun()) return {};
    return peers->aggregatedResults();
}

// Reads the view model as it stands at this moment. The result, host name and client fields of the
// record stay unset; makeSavedTestResult() fills them in.
ResultFiles::RunView ResultFiles::currentRunView() const {
    RunView view;
    SavedTestResult& record = view.record;
    record.testConfig = m_ctx.testConfig;
    record.timelineMarkers = m_ctx.graph->timelineMarkers().toVector();
    record.graphHistoryDuration = m_ctx.graph->graphHistoryDuration();
    record.finalReferenceTime = m_ctx.execution->finalReferenceTime();
    record.writeValue = m_ctx.progress->writeValue();
    record.readValue = m_ctx.progress->readValue();
    record.testRunTime = m_ctx.execution->testRunTime();
    record.testLocation = m_ctx.selectedLocation;
    record.isNetworkLocation = m_ctx.network->isNetworkLocation();
    record.networkProtocol = m_ctx.network->networkProtocol();
    record.serverName = m_ctx.network->serverName();
    record.shareName = m_ctx.network->shareName();
    record.networkInterface = m_ctx.network->networkInterface();
    record.networkSpeed = m_ctx.network->networkSpeed();
    record.networkMaxSpeedMbps = m_ctx.network->networkMaxSpeedMbps();
    if (const auto& info = m_ctx.network->networkInterfaceInfo()) record.interfaceMTU = info->mtu;
    view.streamResults = m_ctx.graph->streamResults();
    view.chartData = m_ctx.graph->chartData();
    // The chart's top depends partly on live traffic peaks, so it is taken together with the chart
    // data it has to fit.
    view.maxY = m_runs.graphMaxThroughput();
    return view;
}

// RunControl calls this after setting the final reference time and the graph window, so both are
// in the view. Without a result nothing is replaced.
void ResultFiles::keepFinishedRunView() {
    const auto& latest = m_ctx.results->latestResult();
    if (!latest) return;
    m_finishedRunView = currentRunView();
    m_finishedRunResult = m_ctx.results->revision();
}

ResultFiles::RunView ResultFiles::runView() const {
    // The revision ties the view to one result. Kept at revision 7, it serves while the results
    // still report 7; at 8 it is passed over and the current state is read.
    if (m_finishedRunView && m_finishedRunResult == m_ctx.results->revision()) return *m_finishedRunView;
    return currentRunView();
}

std::optional<SavedTestResult> ResultFiles::makeSavedTestResult() const {
    const auto& latest = m_ctx.results->latestResult();
    if (!latest) return std::nullopt;
    RunView view = runView();
    // Only the record is moved out; the view's samples are still needed below.
    SavedTestResult record = std::move(view.record);
    record.result = *latest;
    record.streamResults.reserve(view.streamResults.size());
    for (const StreamSample& s : view.streamResults)
        record.streamResults.push_back({secondsSince1970(s.timestamp), s.operation, s.throughput, s.seconds, s.phaseId});
    const QString host = m_ctx.deps.hostName();
    record.hostname = host.isEmpty() ? QStringLiteral("Unknown") : host;
    if (MultiClientPort* peers = m_ctx.multiClient()) {
        const auto results = clientResults();
        if (!results.empty()) {
            std::map<QString, FinalResultPayload> keyed;
            // The file keys clients by the text of their id, not by host name.
            for (const auto& [id, payload] : results) keyed.emplace(uuidText(id), payload);
            record.clientResults = std::move(keyed);
            // Client samples are saved only beside client results, whereas the time offsets below
            // are saved whenever there are some.
            auto streams = peers->clientStreamResults();
            if (!streams.empty()) record.clientStreamResults = std::move(streams);
        }
        auto offsets = peers->clientTimeOffsets();
        if (!offsets.empty()) record.clientTimeOffsets = std::move(offsets);
    }
    return record;
}

void ResultFiles::saveTestResult() {
    const auto record = makeSavedTestResult();
    if (!record) return;
    // Encoded before the user is asked for a path, so a result that cannot be encoded opens no
    // dialog.
    const auto bytes = encodeResultFile(*record);
    if (!bytes) {
        logWarning(QStringLiteral("Failed to encode test result"));
        return;
    }
    ResultFileDialogs* dialogs = m_ctx.model.fileDialogs;
    if (!dialogs) return;
    // Named after the folder the file's contents give, the run's, not one chosen since.
    const auto path = dialogs->chooseSaveFile(proposedResultFileName(record->testLocation, record->result.timestamp));
    if (!path) return;
    // Written beside the target and renamed over it: a full disk never leaves half a file.
    QSaveFile file(*path);
    // Empty means the file was written and committed; otherwise it holds the error text for the
    // log and the alert.
    std::optional<QString> failure;
    if (!file.open(QIODevice::WriteOnly)) {
        failure = file.errorString();
    } else {
        failure = writeAndCommitSaveFile(file, *bytes);
    }
    if (!failure) {
        logInfo(QStringLiteral("Saved test result to ") + Format::forLog(*path));
        return;
    }
    logWarning(QStringLiteral("Failed to save test result: ") + Format::forLog(*failure));
    // Said, not only logged: a result the user believes saved is lost when the window goes.
    if (m_ctx.model.alerts) {
        const QString name = QFileInfo(*path).fileName();
        m_ctx.model.alerts->showWarning(QStringLiteral("Could not save \"") + name + QStringLiteral("\"."), *failure);
    }
}

void ResultFiles::loadTestResult() {
    ResultFileDialogs* dialogs = m_ctx.model.fileDialogs;
    if (!dialogs) return;
    const auto path = dialogs->chooseOpenFile(QStringLiteral("Select a Vellumtide result file"));
    // A cancelled dialog returns before a ticket is taken, so an open still being decoded stays
    // the latest.
    if (!path) return;
    // A long run's file takes seconds to read and decode: that happens on a worker while
    // the window stays live. Only the latest open counts when the user opens another.
    const std::uint64_t ticket = ++m_openTicket;
    QPointer<PerformanceTestViewModel> model(&m_ctx.model);
    // The worker uses only its copy of the path; members are touched in the posted part, on the
    // main thread.
    runOnElasticThread([this, model, ticket, path = *path] {
        OpenedResultFile opened = openResultFile(path);
        // `this` lives as long as the view model that owns it.
        postToMain(model, [this, ticket, path, opened = std::move(opened)](PerformanceTestViewModel&) mutable {
            finishOpeningOnMain(ticket, path, std::move(opened));
        });
    });
}

void ResultFiles::finishOpeningOnMain(std::uint64_t ticket, const QString& path, OpenedResultFile opened) {
    // With file A opened as ticket 1 and B as ticket 2, A's answer finds 2 here and is dropped,
    // its alert included, whichever finishes first.
    if (ticket != m_openTicket) return;
    // A file that fails to open leaves the previously loaded result on display.
    if (opened.alert) {
        if (m_ctx.model.alerts) m_ctx.model.alerts->showWarning(opened.alert->message, opened.alert->informativeText);
        return;
    }
    if (opened.record) m_loadedSavedResult = std::make_shared<const SavedTestResult>(std::move(*opened.record));
    logInfo(QStringLiteral("Loaded test result from ") + Format::forLog(path));
    m_ctx.publish();
}

ReportData ResultFiles::makeReportData() const {
    RunView view = runView();
    const SavedTestResult& run = view.record;
    ReportData data;
    data.testResult = m_ctx.results->latestResult();
    data.testConfig = run.testConfig;
    const WallTime now = m_ctx.scheduler->wallNow();
    // A report can be made without a result; it then carries the current time.
    data.testTimestamp = data.testResult ? data.testResult->timestamp : now;
    data.testLocation = run.testLocation;
    data.isNetworkLocation = run.isNetworkLocation;
    data.networkSpeed = run.networkSpeed;
    data.networkProtocol = run.networkProtocol;
    data.serverName = run.serverName;
    data.shareName = run.shareName;
    data.networkInterface = run.networkInterface;
    data.interfaceMTU = run.interfaceMTU;
    const auto results = clientResults();
    // Having client results makes it a swarm's report, not the number of clients connected now.
    data.isSwarmTest = !results.empty();
    const QString host = m_ctx.deps.hostName();
    data.controllerHostname = host.isEmpty() ? QStringLiteral("Controller") : host;
    if (data.isSwarmTest) data.clientResults = results;
    data.clientOverlayData = m_roles.clientGraphData();
    data.sortedClientHostnames = TestRunRules::sortedByScalars(data.clientOverlayData);
    data.chartData = std::move(view.chartData);
    data.maxY = view.maxY;
    data.timeWindow = run.graphHistoryDuration;
    // The kept end of the run comes first, then the last chart point, then the current time. The
    // chart data must already have been moved into the report, since the second choice reads it
    // there.
    if (const auto reference = run.finalReferenceTime) data.referenceTime = *reference;
    else if (!data.chartData.empty()) data.referenceTime = data.chartData.back().timestamp;
    else data.referenceTime = now;
    return data;
}
