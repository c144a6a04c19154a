#pragma once

#include "core/GrantedFolders.h"
#include "engine/StreamSample.h"
#include "engine/TestResults.h"
#include "engine/TimelineMarker.h"
#include "testrun/TestRunScheduler.h"

#include <QMetaObject>
#include <QString>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>

class TestEngine;
struct ViewModelContext;

// The test view model's runs: starting one (alone or as the controller of a
// coordinated run), turning the engine's reports into progress, gauges and chart
// series, the stall watchdog, stopping, and closing a run 1 s after its result. Main
// thread; the engine reports here through its signals.
class RunControl {
public:
    static constexpr double stallTimeoutSeconds = 60.0;

    explicit RunControl(ViewModelContext& context);
    ~RunControl();

    const std::optional<QString>& readinessAlertMessage() const { return m_readinessAlertMessage; }
    void clearReadinessAlertMessage();

    void startTest();
    void completeTest();
    void adjustGraphTimeWindow(double testDuration);
    void scheduleGraphWindowAdjustment();
    void updateTotalTargetBytes();
    double graphMaxThroughput() const;
    void handleEngineProgress(const QString& message, double fraction, const StreamSamples& samples,
                              const TimelineMarkers& markers, const QString& operation, std::int64_t cycle);
    void handleEngineCompletion(const PerformanceTestResult& result);
    void checkForStall();

    // The steps a client's run shares with a local one.
    // Clears the last run's result, and what the multi-client manager holds of the last
    // coordinated run.
    void resetRunDisplay();
    // Clears the display of the last run and counts a new run.
    void prepareRun();
    void startRunTimers();
    // `grant`: where a client's grant check found the location, whose granted folder
    // the run must stay beneath; none for the user's own location.
    void runTest(const std::optional<GrantedFolders::Location>& grant = std::nullopt);
    // Ends the current run without a result of its own (its completion finds a newer run
    // number and drops itself) and stops its timers.
    void abandonRun();
    void stopStallWatchdog();
    // The current run, and so the latest result, is a coordinated controller's: its
    // clients' results belong to it, whoever is connected after it ended.
    bool isCoordinatedRun() const { return m_isCoordinatedRun; }
    // The user or the watchdog stopped the current run: a start still on its way (a
    // client's grant check) must not begin it any more.
    bool isStopRequested() const { return m_stopRequested; }
    // The user changed the location or the settings while a coordinated start waits for
    // its clients (the window shows no run then): the start gives way to the change
    // rather than the change being dropped, and a new Start sends what is chosen now.
    void giveWayToUserChange(const QString& change);

private:
    void startStallWatchdog();
    // Gives up a coordinated start still waiting for the clients: the coordination is
    // forgotten, and the location and settings are free again.
    void abandonPendingStart(const QString& reason);
    // Observes one run of `engine` under the current run number: its reports until the
    // next run is observed, its result once.
    void observeEngineRun(TestEngine& engine);
    double secondsSinceRunStart() const;

    ViewModelContext& m_ctx;
    std::optional<QString> m_readinessAlertMessage;
    QMetaObject::Connection m_runProgressConnection;
    QMetaObject::Connection m_runCompletionConnection;
    // The wait of a controller for its clients, once per run.
    QMetaObject::Connection m_coordinationComplete;
    // A role change, or the clients leaving, while a coordinated start waits for them.
    QMetaObject::Connection m_roleChange;
    QMetaObject::Connection m_clientsChange;
    std::unique_ptr<TestRunScheduler::Timer> m_stallWatchdogTimer;
    std::optional<std::chrono::steady_clock::time_point> m_lastProgressTime;
    bool m_isStallTimeout = false;
    // Counts runs; a completion or delayed close of an earlier run finds a newer
    // number and drops itself (a Disconnect ends a run without closing it).
    std::uint64_t m_runGeneration = 0;
    // The current run's result was delivered: a Stop now has nothing to stop.
    bool m_resultDelivered = false;
    bool m_stopRequested = false;
    bool m_isCoordinatedRun = false;
    // The own engine took the current run: the samples it holds are this run's, not
    // an earlier run's (a run that failed before it started has none).
    bool m_engineTookRun = false;
    // The second engine of the current coordinated run; the multi-client layer holds it.
    std::weak_ptr<TestEngine> m_controllerEngine;
    // steady-clock start of the current run, for its length.
    std::chrono::steady_clock::time_point m_runStartSteady;
};
