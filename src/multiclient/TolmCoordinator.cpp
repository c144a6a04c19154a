/*
 * Runs a test over several machines from the controller's side, as a state machine over one table
 * of rows keyed by id, in which the controller has a row of its own. A configuration rebuilds the
 * table and goes out to the clients, whose ready or error answers move their rows. A requested
 * start waits until every row is ready, then starts the clients at once or in two groups and asks
 * for the controller's own run through a signal. The end of that run opens the last step: the
 * coordination completes when no started client still owes a result, or when the deadline gives up
 * on the rest. Client messages, disconnects and the deadline timer all work on the same rows, so
 * each of them may be the event that finishes a run.
 */
#include "multiclient/TolmCoordinator.h"

#include "core/AppPaths.h"
#include "core/Format.h"
#include "core/LogManager.h"
#include "multiclient/LocalHostName.h"
#include "multiclient/PeerText.h"

namespace {

LogManager& log() { return LogManager::shared(); }

// Lines a client's messages cause, held to what its connection allows.
PeerLogLimit& linesOf(const std::shared_ptr<ConnectedClient>& client) { return peerLog(client->connection.get()); }

}  // namespace

QString rawValue(CoordinatorState state) { return rawText(state); }

QString rawValue(ParticipantPhase phase) { return rawText(phase); }

std::optional<CoordinatorState> coordinatorStateFromRawValue(const QString& text) {
    return fromRawValue<CoordinatorState>(text);
}

TolmCoordinator::TolmCoordinator(TolmPeerManager* peerManager, QObject* parent)
    : QObject(parent), m_peerManager(peerManager) {
    m_deadlineTimer.setSingleShot(true);
    connect(&m_deadlineTimer, &QTimer::timeout, this, [this] { deadlineExpired(); });
    connect(m_peerManager, &TolmPeerManager::clientMessageReceived, this,
            [this](const std::shared_ptr<ConnectedClient>& client, const TolmMessage& message) {
                handleClientMessage(client, message);
            });
    // The rows stand for the controller role's connections. Leaving the role closes them
    // without a disconnect for each, so the coordination is forgotten with the role;
    // kept, its rows would wait for, or refuse a start over, clients long gone.
    connect(m_peerManager, &TolmPeerManager::roleChanged, this, [this](PeerRole role) {
        if (role == PeerRole::controller) return;
        reset();
        // reset goes through stopTest, which leaves the text "Test stopped"; blanking it keeps a
        // change of role from reading as a stopped test.
        setStatus({});
        emit changed();
    });
}

void TolmCoordinator::setMode(CoordinationMode mode) {
    m_mode = mode;
    emit changed();
}

// Fills in only the path and the mode; the other settings keep the defaults of ConfigurePayload.
ConfigurePayload TolmCoordinator::defaultConfiguration(const QString& location) const {
    ConfigurePayload config;
    config.testLocationPath = location;
    config.mode = m_mode;
    return config;
}

int TolmCoordinator::clientRowCount() const {
    int n = 0;
    for (const auto& [id, row] : m_clientStatuses)
        if (id != m_controllerID) ++n;
    return n;
}

// --- configuration and readiness -------------------------------------------

void TolmCoordinator::configure(const ConfigurePayload& config) {
    // The same configuration sent again while clients are still checking is dropped: going on
    // would throw away the ready answers already in the rows and make every client check again.
    if (m_testConfig && *m_testConfig == config && m_coordinatorState == CoordinatorState::waitingForReady) return;
    m_testConfig = config;
    m_mode = config.mode;
    m_staggeredClientsStarted = false;
    // A start request belongs to the configuration it was made with. requestStart therefore sets
    // the flag only after calling this.
    m_startRequested = false;
    // A duration left from the last run would let checkAllResultsCollected complete the new one
    // before the controller's own run has ended.
    m_controllerTestDuration.reset();
    m_finalResults.clear();
    m_deadlineTimer.stop();
    m_clientStatuses.clear();

    int n = 0;
    for (const auto& client : m_peerManager->connectedClients()) {
        if (client->state == ClientState::connected || client->state == ClientState::disconnected) continue;
        // Only a client that proved the secret takes part; one still authenticating is
        // admitted when it has.
        if (!client->authenticated) continue;
        // The index counts only the clients admitted here, so the staggered groups alternate
        // without gaps: of four admitted clients, 0 to 3, numbers 1 and 3 start with the
        // controller and 0 and 2 wait.
        m_clientStatuses[client->id] = ClientStatus{client->id, client->hostname, ClientState::configured, {}, {}, {}, n++};
    }
    // The controller's row is ready from the outset, since no ready message comes for it, and it
    // counts in the totals: with two clients the status starts at 1/3. With no clients a requested
    // start goes through at once.
    m_clientStatuses[m_controllerID] =
        ClientStatus{m_controllerID, localHostName() + QStringLiteral(" (Controller)"), ClientState::ready, {}, {}, {}, -1};

    setState(CoordinatorState::configuring);
    setStatus(QStringLiteral("Sending configuration to clients..."));
    m_peerManager->broadcast(MessageType::configure, config);
    setState(CoordinatorState::waitingForReady);
    setStatus(QStringLiteral("Waiting for clients to verify path access..."));
    emit changed();
}

// Brings a newly authenticated client into the coordination. With a configuration in force only
// this client is sent it, and the other rows stay as they are; otherwise a default one is built
// from the controller's location, and configure then rebuilds every row.
void TolmCoordinator::clientAuthenticated(const std::shared_ptr<ConnectedClient>& client) {
    // stopTest leaves the configuration in place but sets the state to idle, so a client that
    // joins after a stop takes the default path below, not this one.
    if (m_testConfig && m_coordinatorState != CoordinatorState::idle) {
        // A client that already has a row is left out of the count, so that it doesn't count
        // itself: with rows A and B, B authenticating again gets 2 - 1 = 1, while a new client C
        // gets 2.
        const int n = clientRowCount() - (m_clientStatuses.count(client->id) ? 1 : 0);
        m_clientStatuses[client->id] = ClientStatus{client->id, client->hostname, ClientState::configured, {}, {}, {}, n};
        m_peerManager->sendMessage(MessageType::configure, *m_testConfig, client->connection.get());
        setStatus(QStringLiteral("Configuring new client ") + client->hostname + QStringLiteral("..."));
        log().logInfo(QStringLiteral("TolmCoordinator: Sent stored config to new client ") + client->hostname);
        emit changed();
        return;
    }
    const QString location = m_peerManager->controllerTestLocation();
    if (location.isEmpty()) {
        log().logInfo(QStringLiteral("TolmCoordinator: No test location set yet, skipping default config for ") +
                      client->hostname);
        return;
    }
    if (location.startsWith(testDataDirectory())) {
        log().logInfo(QStringLiteral("TolmCoordinator: Default test location is sandboxed, skipping config for ") +
                      client->hostname);
        return;
    }
    log().logInfo(QStringLiteral("TolmCoordinator: Sending default config to all clients (controller in MainView)"));
    configure(defaultConfiguration(location));
}

// Passes a new controller location on to the clients, through a full configure that rebuilds the
// rows and drops a pending start request. Nothing happens while there is no live connection, as
// clientAuthenticated reads the location itself when a client joins.
void TolmCoordinator::testLocationChanged(const QString& path) {
    if (path.startsWith(testDataDirectory())) return;
    const auto& clients = m_peerManager->connectedClients();
    if (std::none_of(clients.begin(), clients.end(), [](const auto& c) { return c->state != ClientState::disconnected; }))
        return;
    if (m_testConfig) {
        if (m_testConfig->testLocationPath == path) return;
        log().logInfo(QStringLiteral("TolmCoordinator: Test location changed to ") + Format::forLog(path) +
                      QStringLiteral(", re-configuring clients"));
        // The path is changed in a copy. Written straight into m_testConfig, it would make
        // configure compare the configuration with itself, find it equal while waiting for ready,
        // and return without sending anything.
        ConfigurePayload changedConfig = *m_testConfig;
        changedConfig.testLocationPath = path;
        configure(changedConfig);
        return;
    }
    log().logInfo(QStringLiteral("TolmCoordinator: Sending default config for new location ") + Format::forLog(path) +
                  QStringLiteral(" (controller in MainView)"));
    configure(defaultConfiguration(path));
}

// Takes a lost client out of the table. An id without a row, such as a client that was never
// admitted, changes nothing.
void TolmCoordinator::clientDisconnected(const QUuid& id) {
    const auto row = m_clientStatuses.find(id);
    if (row == m_clientStatuses.end()) return;
    log().logInfo(QStringLiteral("TolmCoordinator: Removing disconnected client ") + row->second.hostname +
                  QStringLiteral(" from tracking"));
    m_clientStatuses.erase(row);
    int ready = 0;
    for (const auto& [key, r] : m_clientStatuses)
        if (r.state == ClientState::ready) ++ready;
    if (!m_clientStatuses.empty())
        setStatus(QString::number(ready) + QLatin1Char('/') + QString::number(m_clientStatuses.size()) +
                  QStringLiteral(" clients ready"));
    emit changed();
    // A lost client no longer holds up the end of collection.
    if (m_coordinatorState == CoordinatorState::testing || m_coordinatorState == CoordinatorState::collectingResults)
        checkAllResultsCollected();
}

// Asks for a start as soon as everyone is ready. If this very configuration is already out and
// waiting, the answers received so far stand; otherwise clients are configured afresh and must
// check again.
void TolmCoordinator::requestStart(const ConfigurePayload& config) {
    if (!m_testConfig || !(*m_testConfig == config) || m_coordinatorState != CoordinatorState::waitingForReady)
        configure(config);
    // Set after configure, which clears it. The check follows at once because every client may
    // have answered already, and then no further ready message would come to trigger the start.
    m_startRequested = true;
    checkAllReady();
}

// Each handler finds the row by the id of the client the message came in on, not by a name in the
// payload; names from a payload reach only log and status texts.
void TolmCoordinator::handleClientMessage(const std::shared_ptr<ConnectedClient>& client, const TolmMessage& message) {
    switch (message.type) {
    case MessageType::ready:
        clientReady(client, message);
        break;
    case MessageType::readyError:
        clientNotReady(client, message);
        break;
    case MessageType::finalResult:
        clientFinalResult(client, message);
        break;
    case MessageType::error:
        clientError(client, message);
        break;
    default:
        linesOf(client).warning(QStringLiteral("TolmCoordinator: Unexpected message from "),
                                client->hostname + QStringLiteral(": ") + rawValue(message.type));
        break;
    }
}

// Marks the sender ready, lifts the error state once no row is in error, and may start the test
// through checkAllReady. The payload serves only the log, which is why an unreadable one doesn't
// stop the client from counting.
void TolmCoordinator::clientReady(const std::shared_ptr<ConnectedClient>& client, const TolmMessage& message) {
    try {
        const auto ready = decodePayload<ReadyPayload>(message.payload);
        linesOf(client).info(QStringLiteral("TolmCoordinator: "), peerText(ready.hostname) + QStringLiteral(" is ready"));
        if (ready.freeSpaceBytes) {
            // The size arrives unsigned but is formatted as a signed number. Without the cap a
            // value above INT64_MAX would turn negative: the largest 64-bit count would show as -1
            // bytes.
            const auto bytes = static_cast<std::int64_t>(std::min<std::uint64_t>(*ready.freeSpaceBytes, INT64_MAX));
            linesOf(client).info(QStringLiteral("  Free space: "), Format::byteCount(bytes));
        }
    } catch (const JsonDecodeError&) {
        // Still counts as ready.
    }
    const auto row = m_clientStatuses.find(client->id);
    // A start that overtook the client's location check runs once the check passes, and
    // the check's ready comes on the way: the row stays testing, the run under way.
    if (row != m_clientStatuses.end() && row->second.state == ClientState::testing) return;
    if (row != m_clientStatuses.end()) {
        row->second.state = ClientState::ready;
        row->second.errorReason.reset();
    }
    client->state = ClientState::ready;
    m_peerManager->connectedClientsChanged();
    // A client that reported a problem can recover by reporting ready. This must come before
    // checkAllReady, which may move the state on to testing; set afterwards, waitingForReady would
    // overwrite a run that had just begun.
    if (m_coordinatorState == CoordinatorState::error &&
        std::none_of(m_clientStatuses.begin(), m_clientStatuses.end(),
                     [](const auto& entry) { return entry.second.state == ClientState::error; })) {
        linesOf(client).info(QStringLiteral("TolmCoordinator: All errors resolved, resuming ready check"));
        setState(CoordinatorState::waitingForReady);
    }
    checkAllReady();
    emit changed();
}

void TolmCoordinator::clientNotReady(const std::shared_ptr<ConnectedClient>& client, const TolmMessage& message) {
    ReadyErrorPayload notReady;
    try {
        notReady = decodePayload<ReadyErrorPayload>(message.payload);
    } catch (const JsonDecodeError&) {
        // Unlike a ready message, an unreadable refusal is ignored altogether: the row keeps its
        // state.
        return;
    }
    const QString host = peerText(notReady.hostname);
    const QString reason = peerText(notReady.reason);
    linesOf(client).error(QStringLiteral("TolmCoordinator: "), host + QStringLiteral(" not ready: ") + reason);
    const auto row = m_clientStatuses.find(client->id);
    if (row != m_clientStatuses.end()) {
        row->second.state = ClientState::error;
        row->second.errorReason = reason;
    }
    // A client that joined during a run and cannot take part shows it in its own row;
    // the run and its collection go on.
    if (m_coordinatorState != CoordinatorState::testing && m_coordinatorState != CoordinatorState::collectingResults) {
        // The start request is left standing, so once the failing clients report ready,
        // clientReady resumes the wait and the test starts without being asked for again.
        setState(CoordinatorState::error);
        setStatus(host + QStringLiteral(": ") + reason);
    }
    client->state = ClientState::error;
    m_peerManager->connectedClientsChanged();
    emit changed();
}

// Records a client's failure in its row. A row in error blocks a start that is still pending and,
// during a run, owes no result any more, so this message may be what completes the collection. The
// fatal flag affects only the status text.
void TolmCoordinator::clientError(const std::shared_ptr<ConnectedClient>& client, const TolmMessage& message) {
    ErrorPayload error;
    try {
        error = decodePayload<ErrorPayload>(message.payload);
    } catch (const JsonDecodeError&) {
        return;
    }
    const QString text = peerText(error.message);
    linesOf(client).error(QStringLiteral("TolmCoordinator: Error from "), client->hostname + QStringLiteral(": ") + text);
    const auto row = m_clientStatuses.find(client->id);
    if (row != m_clientStatuses.end()) row->second.state = ClientState::error;
    if (error.fatal) setStatus(QStringLiteral("Client ") + client->hostname + QStringLiteral(" failed: ") + text);
    emit changed();
    if (m_coordinatorState == CoordinatorState::testing || m_coordinatorState == CoordinatorState::collectingResults)
        checkAllResultsCollected();
}

// Counts the rows and starts the test when all are ready and a start was requested. The
// controller's row is part of both numbers: two clients of which one has answered give 2/3.
void TolmCoordinator::checkAllReady() {
    int ready = 0;
    int errors = 0;
    for (const auto& [id, row] : m_clientStatuses) {
        if (row.state == ClientState::ready) ++ready;
        if (row.state == ClientState::error) ++errors;
    }
    const int total = static_cast<int>(m_clientStatuses.size());
    setStatus(QString::number(ready) + QLatin1Char('/') + QString::number(total) + QStringLiteral(" clients ready"));
    emit changed();
    // This also prevents a second start. startTest sets the controller's row to testing, and it
    // stays so until the rows are rebuilt or cleared, so a late client's ready can't bring the
    // count up to the total although m_startRequested is still set.
    if (errors > 0 || ready != total) return;
    if (!m_startRequested) {
        setStatus(QStringLiteral("All clients ready"));
        emit changed();
        return;
    }
    log().logInfo(QStringLiteral("TolmCoordinator: All ") + QString::number(ready) +
                  QStringLiteral(" clients ready, starting test in ") + rawValue(m_mode) + QStringLiteral(" mode"));
    startTest();
}

// --- start, staggering and results -----------------------------------------

void TolmCoordinator::startClient(const std::shared_ptr<ConnectedClient>& client, ClientStatus& row) {
    m_peerManager->sendMessage(MessageType::startWrite, client->connection.get());
    // Both fields matter: the state makes clientReady leave a running row alone, and the phase
    // makes takesResult accept its result and owesResult wait for it.
    row.state = ClientState::testing;
    row.currentPhase = ParticipantPhase::testing;
}

void TolmCoordinator::startTest() {
    setState(CoordinatorState::testing);
    const bool sync = m_mode == CoordinationMode::sync;
    setStatus(sync ? QStringLiteral("All clients testing (sync mode)...") : QStringLiteral("Staggered: starting first group..."));
    for (const auto& client : m_peerManager->connectedClients()) {
        const auto row = m_clientStatuses.find(client->id);
        if (row == m_clientStatuses.end() || client->id == m_controllerID) continue;
        // In sync mode every client starts now. In staggered mode the odd indexes start with the
        // controller and the even ones wait for controllerFirstWriteComplete; a single client has
        // index 0 and so waits.
        if (sync || row->second.clientIndex % 2 == 1) startClient(client, row->second);
        else row->second.currentPhase = ParticipantPhase::waiting;
    }
    auto& own = m_clientStatuses[m_controllerID];
    own.state = ClientState::testing;
    own.currentPhase = ParticipantPhase::testing;
    emit changed();
    // Emitted last, when state and rows are in place: a listener that reports a failed start from
    // within the signal must find the state testing, or controllerRunStillCounts would ignore it.
    emit controllerTestStartRequested();
}

// Starts the second staggered group. The flag lets this happen once per configuration, so later
// calls do nothing. A waiting row that is passed over because it is no longer ready keeps its
// phase until the controller's run ends and marks it notStarted.
void TolmCoordinator::controllerFirstWriteComplete() {
    if (m_mode != CoordinationMode::staggered || m_staggeredClientsStarted) return;
    m_staggeredClientsStarted = true;
    log().logInfo(QStringLiteral("TolmCoordinator: Controller first write complete — starting staggered clients"));
    setStatus(QStringLiteral("All clients now testing (staggered mode)..."));
    for (const auto& client : m_peerManager->connectedClients()) {
        const auto row = m_clientStatuses.find(client->id);
        if (row == m_clientStatuses.end() || client->id == m_controllerID) continue;
        // Only a row that passed its location check runs: one that joined during the
        // run may still be checking, and would run on settings it never confirmed.
        if (row->second.clientIndex % 2 == 0 && row->second.state == ClientState::ready)
            startClient(client, row->second);
    }
    emit changed();
}

// Takes a client's result in stages: decode, validate, check that the row may report, then store
// and announce it. Nothing is stored or changed before all the checks have passed, so a rejected
// message leaves the row still owing its result.
void TolmCoordinator::clientFinalResult(const std::shared_ptr<ConnectedClient>& client, const TolmMessage& message) {
    const auto unreadable = [&](const std::string& error) {
        linesOf(client).error(QStringLiteral("TolmCoordinator: Unreadable final results from "),
                              client->hostname + QStringLiteral(": ") + peerText(QString::fromStdString(error)));
    };
    if (message.payloadError) return unreadable(*message.payloadError);
    FinalResultPayload result;
    try {
        // A long result was already decoded off the main thread on arrival.
        result = message.decodedFinalResult ? *message.decodedFinalResult : decodePayload<FinalResultPayload>(message.payload);
    } catch (const JsonDecodeError& error) {
        return unreadable(error.what());
    }
    if (const auto problem = validateFinalResult(result)) return unreadable(problem->toStdString());
    // Only a row this run started, and only once: a result sent before the start order,
    // by a row held back or never started, or a second time, stands for no run of this
    // coordination and would otherwise complete it with figures nobody measured.
    const auto row = m_clientStatuses.find(client->id);
    if (row == m_clientStatuses.end() || !takesResult(row->second)) {
        linesOf(client).warning(QStringLiteral("TolmCoordinator: Dropped final results from "),
                                peerText(client->hostname) +
                                    QStringLiteral(": it was not started in this run or has already reported"));
        return;
    }
    // A result counts for the connection that sent it, under the name that connection
    // authenticated with: a payload naming another client would otherwise take that
    // client's place in the samples, the rows and the report.
    result.hostname = client->hostname;
    if (result.errorMessage) result.errorMessage = peerText(*result.errorMessage);
    // The samples, the bulk of a long run's result, are held once: by whoever takes the
    // result from finalResultReceived. The coordinator's own records keep the figures.
    auto samples = std::move(result.streamResults);
    // Moving from an optional leaves it engaged with a moved-from value. Without the reset, the
    // figures would carry a sample list that is present but emptied, not one that is absent.
    result.streamResults.reset();
    FinalResultPayload figures = result;
    result.streamResults = std::move(samples);
    m_finalResults[client->id] = figures;
    // The stored result closes the row: takesResult and owesResult both turn false, so a second
    // result is dropped and the run no longer waits for this client.
    row->second.finalResult = std::move(figures);
    row->second.state = ClientState::reporting;
    row->second.currentPhase = ParticipantPhase::complete;
    linesOf(client).info(QStringLiteral("TolmCoordinator: Final results from "),
                         result.hostname + QStringLiteral(" — write: ") + Format::fixed(result.averageWriteThroughput, 1) +
                             QStringLiteral(" MB/s, read: ") + Format::fixed(result.averageReadThroughput, 1) +
                             QStringLiteral(" MB/s"));
    emit changed();
    emit finalResultReceived(client->id, result.hostname, result);
    // A result after the deadline or a stop is kept for the run's graph and report, but
    // the run has ended or was stopped: it neither ends it again nor brings it back.
    if (m_coordinatorState == CoordinatorState::testing || m_coordinatorState == CoordinatorState::collectingResults)
        checkAllResultsCollected();
}

// Goes by the phase and not by the state, so a client that reported an error during its run can
// still deliver a result. Rows in the waiting or notStarted phase are refused.
bool TolmCoordinator::takesResult(const ClientStatus& row) const {
    // A started row's result still counts after the deadline gave it up.
    return row.id != m_controllerID && !row.finalResult &&
           (row.currentPhase == ParticipantPhase::testing || row.currentPhase == ParticipantPhase::timedOut);
}

// Narrower than takesResult: it tells whether the run must wait for this row. A row that failed or
// timed out is no longer waited for, though its result is still accepted if it arrives.
bool TolmCoordinator::owesResult(const ClientStatus& row) const {
    return row.id != m_controllerID && !row.finalResult && row.state != ClientState::error &&
           row.currentPhase == ParticipantPhase::testing;
}

// Tells whether the end of the controller's own run still belongs to the current coordination.
// Once startDeadline or complete has moved the state on, a repeated end is refused here as well.
bool TolmCoordinator::controllerRunStillCounts() const {
    // The controller's run ends after a stop or a reset too (with what it did until
    // then), and after a new configuration replaced the run it belonged to: that end
    // neither waits for clients told to stop nor completes a run nobody finished.
    if (m_coordinatorState == CoordinatorState::testing) return true;
    log().logInfo(QStringLiteral("TolmCoordinator: Controller test ended while the coordination is ") +
                  rawValue(m_coordinatorState) + QStringLiteral("; its end changes nothing"));
    return false;
}

void TolmCoordinator::controllerTestComplete(double duration) {
    if (!controllerRunStillCounts()) return;
    // Having a value here is what allows checkAllResultsCollected to complete. If all clients
    // reported before the controller finished, the call further down completes the run at once and
    // no deadline is needed.
    m_controllerTestDuration = duration;
    const auto own = m_clientStatuses.find(m_controllerID);
    if (own != m_clientStatuses.end()) own->second.currentPhase = ParticipantPhase::complete;
    for (auto& [id, row] : m_clientStatuses) {
        if (row.currentPhase != ParticipantPhase::waiting) continue;
        log().logWarning(QStringLiteral("TolmCoordinator: Client ") + row.hostname +
                         QStringLiteral(" was never started: the controller's run ended before its first phase did"));
        // A row that was never started has nothing to report; the new phase records why it has no
        // result.
        row.currentPhase = ParticipantPhase::notStarted;
    }
    log().logInfo(QStringLiteral("TolmCoordinator: Controller test complete (took ") + Format::fixed(duration, 1) +
                  QStringLiteral("s)"));
    emit changed();
    if (checkAllResultsCollected()) return;
    // Without a cycle count there is nothing to divide by, so no deadline is set; the collection
    // then ends with the last outstanding result, error or disconnect.
    if (!m_testConfig || m_testConfig->totalCycles < 1) return;
    // Clients get the time of one average cycle to finish, but at least m_minimumDeadline: a run
    // of 600 s over 5 cycles allows 120 s, or the minimum if that is longer.
    const double perCycle = std::max(duration / static_cast<double>(m_testConfig->totalCycles), m_minimumDeadline);
    log().logInfo(QStringLiteral("TolmCoordinator: Waiting up to ") + Format::fixed(perCycle, 1) +
                  QStringLiteral("s for remaining client results"));
    startDeadline(perCycle);
}

void TolmCoordinator::controllerTestFailedToStart() {
    if (!controllerRunStillCounts()) return;
    // Zero is a value, not a missing one: it marks the controller's run as over, so the collection
    // can complete although that run never took place.
    m_controllerTestDuration = 0.0;
    log().logWarning(QStringLiteral("TolmCoordinator: Controller test failed before it ran; stopping the clients"));
    // Clients still waiting for the second group were never started and owe nothing.
    for (auto& [id, row] : m_clientStatuses)
        if (row.currentPhase == ParticipantPhase::waiting) row.currentPhase = ParticipantPhase::notStarted;
    const auto own = m_clientStatuses.find(m_controllerID);
    if (own != m_clientStatuses.end()) own->second.currentPhase = ParticipantPhase::complete;
    // Clients already started are told to stop but still owe a result for what they did, so they
    // get the fixed m_stopGrace; there is no run time to derive a deadline from.
    m_peerManager->broadcast(MessageType::stopTest);
    emit changed();
    if (checkAllResultsCollected()) return;
    log().logInfo(QStringLiteral("TolmCoordinator: Waiting up to ") + Format::fixed(m_stopGrace, 1) +
                  QStringLiteral("s for remaining client results"));
    startDeadline(m_stopGrace);
}

void TolmCoordinator::startDeadline(double seconds) {
    setState(CoordinatorState::collectingResults);
    setStatus(QStringLiteral("Waiting for client results..."));
    // Converts to whole milliseconds, 120 s giving 120000, and holds the value between zero and
    // one day, which keeps it within the range of int.
    m_deadlineTimer.start(static_cast<int>(std::clamp(seconds * 1000.0, 0.0, 86400000.0)));
    emit changed();
}

// Gives up on the rows that still owe a result and completes without them. Their timedOut phase
// lets takesResult accept a late result, while the complete state keeps that result from ending
// the run a second time.
void TolmCoordinator::deadlineExpired() {
    m_deadlineTimer.stop();
    int timedOut = 0;
    for (auto& [id, row] : m_clientStatuses) {
        if (!owesResult(row)) continue;
        log().logWarning(QStringLiteral("TolmCoordinator: Client ") + row.hostname +
                         QStringLiteral(" did not report results before deadline"));
        row.state = ClientState::error;
        row.currentPhase = ParticipantPhase::timedOut;
        ++timedOut;
    }
    setState(CoordinatorState::complete);
    setStatus(QStringLiteral("Results collected (") + QString::number(timedOut) + QStringLiteral(" client(s) timed out)"));
    log().logInfo(QStringLiteral("TolmCoordinator: Deadline expired. ") + QString::number(m_finalResults.size()) +
                  QStringLiteral(" results collected, ") + QString::number(timedOut) + QStringLiteral(" timed out"));
    emit changed();
    emit coordinationComplete();
}

// Completes the coordination if nothing is outstanding and tells whether it did, so that the
// callers ending the controller's run set a deadline only when it is still needed.
bool TolmCoordinator::checkAllResultsCollected() {
    // The coordination ends with the controller's own run, once every client row that
    // was started has reported or failed.
    if (!m_controllerTestDuration) return false;
    if (std::any_of(m_clientStatuses.begin(), m_clientStatuses.end(),
                    [this](const auto& entry) { return owesResult(entry.second); }))
        return false;
    complete(QStringLiteral("All results collected"));
    return true;
}

void TolmCoordinator::complete(const QString& status) {
    // Stopped before anything is announced, since a deadline still running would later expire and
    // emit coordinationComplete again.
    m_deadlineTimer.stop();
    setState(CoordinatorState::complete);
    setStatus(status);
    log().logInfo(QStringLiteral("TolmCoordinator: All ") + QString::number(m_finalResults.size()) +
                  QStringLiteral(" client results collected"));
    emit changed();
    emit coordinationComplete();
}

// Tells the clients to stop and goes idle without emitting coordinationComplete. The configuration
// and the rows stay, so a started client's late result is still taken and passed on, but in the
// idle state it completes nothing.
void TolmCoordinator::stopTest() {
    m_peerManager->broadcast(MessageType::stopTest);
    m_deadlineTimer.stop();
    setState(CoordinatorState::idle);
    setStatus(QStringLiteral("Test stopped"));
    m_finalResults.clear();
    // checkAllReady doesn't look at the coordinator's state, so after a stop during the location
    // checks the last client's ready would otherwise still start the test.
    m_startRequested = false;
    emit changed();
}

// Forgets the coordination entirely, after telling the clients to stop. With the rows gone,
// results that arrive later are dropped, and with the configuration gone the next client to
// authenticate takes the default path.
void TolmCoordinator::reset() {
    stopTest();
    m_clientStatuses.clear();
    m_testConfig.reset();
    m_staggeredClientsStarted = false;
    m_controllerTestDuration.reset();
    emit changed();
}
