#pragma once

#include "interface_monitor/NetworkMonitorConfiguration.h"
#include "multiclient/ClientTestHost.h"
#include "storage/LocalDrive.h"
#include "storage/NetworkShare.h"
#include "testrun/ReportData.h"
#include "testrun/SavedTestResult.h"
#include "testrun/TestConfiguration.h"
#include "testrun/TestEngine.h"
#include "testrun/TestRunPorts.h"
#include "testrun/TestRunScheduler.h"
#include "testrun/ViewModelStates.h"

#include <QMetaObject>
#include <QObject>
#include <QString>
#include <QUuid>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class PreferencesManager;
class ShareManager;

// The model behind the test of one main window: the configuration and location of
// the next test; starting, watching, stopping and closing runs (alone, as the
// controller of a coordinated run, or as one of its clients); progress, chart and
// result data in five sub-states; the location's share and network details; saved
// result files and report data. Main thread only. Widgets live elsewhere: the window
// hands in its file panels and alerts.
//
// Wiring by the main view, once, before onAppear():
//
//     model.preferencesManager = &preferences;
//     model.appViewModel = PerformanceTestViewModel::AppLocation{getter, setter};
//     bridge = std::make_unique<MultiClientBridge>(&peerManager, &multiClientManager, &tolmClient);
//     model.multiClient = bridge.get();
//     model.fileDialogs = &panels;  model.alerts = &panels;
//     tolmClient.setHost(&model);                      // setHost(nullptr) before the model goes
//     model.onClientTestCompleted = [&tolmClient](auto& result, auto& samples) {
//         tolmClient.sendFinalResults(result, samples);
//     };
//     model.onAppear();
class PerformanceTestViewModel : public QObject, public ClientTestHost {
    Q_OBJECT

public:
    // Everything the model works with; an empty member takes the running system's.
    struct Dependencies {
        std::shared_ptr<TestRunScheduler> scheduler;
        std::shared_ptr<ShareManager> shareManager;
        std::shared_ptr<TestEngine> engine;
        // The controller's second engine of each coordinated run.
        std::function<std::shared_ptr<TestEngine>()> makeControllerEngine;
        std::function<std::shared_ptr<Corvidlink::NetworkInterfaceMonitor>(std::shared_ptr<ShareManager>,
                                                                          Corvidlink::NetworkMonitorConfiguration)>
            makeMonitor;
        std::function<void()> startVolumeMonitor;
        std::function<bool(const QString& path)> isNetworkVolume;
        // The computer's user-visible name, empty when the system gives none.
        std::function<QString()> hostName;
        // The default test folder (created on demand).
        QString defaultTestLocation;
    };

    // The application-level location (the window's selection) that this model mirrors.
    struct AppLocation {
        std::function<QString()> get;
        std::function<void(const QString&)> set;
    };

    explicit PerformanceTestViewModel(Dependencies dependencies = {}, QObject* parent = nullptr);
    ~PerformanceTestViewModel() override;

    // ---- sub-states (never replaced) ----
    TestExecutionState& executionState() { return *m_executionState; }
    TestProgress& testProgress() { return *m_testProgress; }
    GraphState& graphState() { return *m_graphState; }
    NetworkMonitoringState& networkState() { return *m_networkState; }
    TestResults& testResults() { return *m_testResults; }

    // ---- published fields ----
    const QString& selectedLocation() const { return m_selectedLocation; }
    const NetworkShare& share() const { return m_share; }
    const TestConfiguration& testConfig() const { return m_testConfig; }
    // Refused (false) while a run is in progress or a coordinated start is pending.
    bool setTestConfig(const TestConfiguration& config);
    const std::optional<QString>& readinessAlertMessage() const { return m_readinessAlertMessage; }
    void clearReadinessAlertMessage();
    std::pair<double, double> windowSize() const { return m_windowSize; }
    void setWindowSize(double width, double height);
    const std::vector<NetworkShare>& mountedShares() const { return m_mountedShares; }
    const std::vector<LocalDrive>& localDrives() const { return m_localDrives; }
    bool isLoadingShares() const { return m_isLoadingShares; }
    QUuid refreshTrigger() const { return m_refreshTrigger; }
    const std::optional<NetworkShare>& selectedShareDetails() const { return m_selectedShareDetails; }
    const QString& selectedShareName() const { return m_selectedShareName; }
    const std::optional<SavedTestResult>& loadedSavedResult() const { return m_loadedSavedResult; }
    void clearLoadedSavedResult();
    const std::optional<QString>& lucidCacheCommand() const { return m_lucidCacheCommand; }
    static constexpr double stallTimeoutSeconds = 60.0;

    // ---- set by the main view when it is first shown ----
    PreferencesManager* preferencesManager = nullptr;
    std::optional<AppLocation> appViewModel;
    MultiClientPort* multiClient = nullptr;
    ResultFileDialogs* fileDialogs = nullptr;
    AlertPresenter* alerts = nullptr;
    // Hands a client's finished run to the client role.
    std::function<void(const PerformanceTestResult&, const std::optional<std::vector<StreamResultEntry>>&)>
        onClientTestCompleted;

    // ---- location (3.104, 3.108) ----
    void setTestLocation(const QString& path, bool isNetwork, const std::optional<NetworkShare>& share,
                         const std::optional<Corvidlink::NetworkInterfaceInfo>& interfaceInfo);
    void applyRecommendedSettings();
    bool isDefaultTestLocation() const;
    QString locationDisplayName() const;
    // The path whose icon the location button shows ("/" for the default test folder),
    // or empty for the generic folder symbol.
    QString locationIconPath() const;
    QString locationInterfaceDescription() const;
    static QString rootVolumeName();
    void refreshShares();
    void validateSelectedLocation(const std::vector<NetworkShare>& shares);
    void selectDefaultTestLocation();
    void processFolderSelection(const QString& folderPath, const QString& name);
    std::optional<NetworkShare> matchShare(const QString& path) const;
    void selectShare(const NetworkShare& share);
    void selectLocalDrive(const LocalDrive& drive);
    void refreshShareDetails(const NetworkShare& share);

    // ---- runs (3.105, 3.106) ----
    void startTest();
    void completeTest();
    void adjustGraphTimeWindow(double testDuration);
    void scheduleGraphWindowAdjustment();
    void updateTotalTargetBytes();
    double graphMaxThroughput() const;
    void handleEngineProgress(const QString& message, double fraction, const StreamSamples& samples,
                              const TimelineMarkers& markers, const QString& operation, std::int64_t cycle,
                              std::int64_t phaseId);
    void handleEngineCompletion(const PerformanceTestResult& result);
    void checkForStall();

    // ---- roles (3.107) ----
    void applyClientTestLocation(const ConfigurePayload& payload) override;
    void startClientTest() override;
    void cancelClientTest() override;
    void resetToIdle();
    bool isCoordinatedController() const;
    std::map<QString, std::vector<TestData>> clientGraphData() const;
    ConfigurePayload makeConfigurePayload() const;
    void sendConfigurationToClients();

    // ---- monitoring (3.109) ----
    void onAppear();
    void onDisappear();
    void startNetworkMonitoring();
    void bindNetworkSamples();
    void resumeNetworkMonitoring();
    void applyGraphSettings();

    // ---- files and reports (3.110, 3.111) ----
    // The saved-file record of the current result, or none without a result.
    std::optional<SavedTestResult> makeSavedTestResult() const;
    void saveTestResult();
    void loadTestResult();
    ReportData makeReportData() const;

    // The engine this model runs local tests on.
    TestEngine& performanceManager() { return *m_engine; }

signals:
    // Any field of the model or of one of its sub-states changed.
    void changed();

private:
    NetworkShare localPseudoShare(const QString& path) const;
    static NetworkShare clientPseudoShare(const QString& path);
    std::optional<Corvidlink::NetworkInterfaceInfo> interfaceInfo(const NetworkShare& share) const;
    QString locationLabel() const;
    bool isStartPending() const;
    void resetRunDisplay();
    void startRunTimers();
    void runTest();
    void startStallWatchdog();
    void stopStallWatchdog();
    // Observes one run of `engine` under the current run number: its reports until the
    // next run is observed, its result once.
    void observeEngineRun(TestEngine& engine);
    // The three graph settings of the settings object into the graph state.
    void copyGraphSettings();
    void publish() { emit changed(); }

    Dependencies m_deps;
    std::shared_ptr<TestRunScheduler> m_scheduler;
    std::shared_ptr<ShareManager> m_shareManager;
    std::shared_ptr<TestEngine> m_engine;
    QMetaObject::Connection m_runProgressConnection;
    QMetaObject::Connection m_runCompletionConnection;

    TestExecutionState* m_executionState;
    TestProgress* m_testProgress;
    GraphState* m_graphState;
    NetworkMonitoringState* m_networkState;
    TestResults* m_testResults;

    QString m_selectedLocation;
    NetworkShare m_share;
    TestConfiguration m_testConfig;
    std::optional<QString> m_readinessAlertMessage;
    std::pair<double, double> m_windowSize{600, 750};
    std::vector<NetworkShare> m_mountedShares;
    std::vector<LocalDrive> m_localDrives;
    bool m_isLoadingShares = false;
    QUuid m_refreshTrigger = QUuid::createUuid();
    std::optional<NetworkShare> m_selectedShareDetails;
    QString m_selectedShareName = QStringLiteral("Custom Location");
    std::optional<SavedTestResult> m_loadedSavedResult;
    std::optional<QString> m_lucidCacheCommand;
    std::optional<std::chrono::steady_clock::time_point> m_lastRefreshTime;
    bool m_trailingRefreshPending = false;

    QMetaObject::Connection m_settingsObserver;
    std::unique_ptr<TestRunScheduler::Timer> m_stallWatchdogTimer;
    std::optional<std::chrono::steady_clock::time_point> m_lastProgressTime;
    bool m_isStallTimeout = false;
    // Counts runs; a completion or delayed close of an earlier run finds a newer
    // number and drops itself (a Disconnect ends a run without closing it).
    std::uint64_t m_runGeneration = 0;
    // The current run's result was delivered: a Stop now has nothing to stop.
    bool m_resultDelivered = false;
    // A coordinated start waits for the clients: the location and settings stay as sent.
    bool m_coordinatedStartPending = false;
    // steady-clock start of the current run, for its length.
    std::chrono::steady_clock::time_point m_runStartSteady;
};
