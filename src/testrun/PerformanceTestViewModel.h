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

#include <QObject>
#include <QString>
#include <QUuid>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class LiveMonitoring;
class LocationSelection;
class PreferencesManager;
class ResultFiles;
class RoleControl;
class RunControl;
class ShareManager;
struct ViewModelContext;

// The model behind the test of one main window: the configuration and location of
// the next test; starting, watching, stopping and closing runs (alone, as the
// controller of a coordinated run, or as one of its clients); progress, chart and
// result data in five sub-states; the location's share and network details; saved
// result files and report data. Main thread only. Widgets live elsewhere: the window
// hands in its file panels and alerts.
//
// The members are the views' API; each job is a collaborator of its own (and file):
// LocationSelection, RunControl, RoleControl, LiveMonitoring, ResultFiles, sharing the
// model's state through a ViewModelContext.
//
// The application (src/app/Application) creates the model and connects it: its
// settings, application location and multi-client bridge, the client role's host and
// clientTestCompleted; the window adds its file panels and alerts and calls onAppear()
// when it is shown.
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
    TestExecutionState& executionState();
    TestProgress& testProgress();
    GraphState& graphState();
    NetworkMonitoringState& networkState();
    TestResults& testResults();

    // ---- published fields ----
    const QString& selectedLocation() const;
    const NetworkShare& share() const;
    const TestConfiguration& testConfig() const;
    // Refused (false) while a run is in progress or a coordinated start is pending.
    bool setTestConfig(const TestConfiguration& config);
    const std::optional<QString>& readinessAlertMessage() const;
    void clearReadinessAlertMessage();
    std::pair<double, double> windowSize() const { return m_windowSize; }
    void setWindowSize(double width, double height);
    const std::vector<NetworkShare>& mountedShares() const;
    const std::vector<LocalDrive>& localDrives() const;
    bool isLoadingShares() const;
    QUuid refreshTrigger() const;
    const std::optional<NetworkShare>& selectedShareDetails() const;
    const QString& selectedShareName() const;
    const std::optional<SavedTestResult>& loadedSavedResult() const;
    void clearLoadedSavedResult();
    const std::optional<QString>& lucidCacheCommand() const;
    static constexpr double stallTimeoutSeconds = 60.0;

    // ---- set by the main view when it is first shown ----
    PreferencesManager* preferencesManager = nullptr;
    std::optional<AppLocation> appViewModel;
    MultiClientPort* multiClient = nullptr;
    ResultFileDialogs* fileDialogs = nullptr;
    AlertPresenter* alerts = nullptr;

    // ---- location ----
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

    // ---- runs ----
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

    // ---- roles ----
    void applyClientTestLocation(const ConfigurePayload& payload) override;
    void startClientTest() override;
    void cancelClientTest() override;
    void resetToIdle();
    bool isCoordinatedController() const;
    std::map<QString, std::vector<TestData>> clientGraphData() const;
    ConfigurePayload makeConfigurePayload() const;
    void sendConfigurationToClients();

    // ---- monitoring ----
    void onAppear();
    void onDisappear();
    void startNetworkMonitoring();
    void bindNetworkSamples();
    void resumeNetworkMonitoring();
    void applyGraphSettings();

    // ---- files and reports ----
    // The saved-file record of the current result, or none without a result.
    std::optional<SavedTestResult> makeSavedTestResult() const;
    void saveTestResult();
    void loadTestResult();
    ReportData makeReportData() const;

    // The engine this model runs local tests on.
    TestEngine& performanceManager();

signals:
    // Any field of the model or of one of its sub-states changed.
    void changed();
    // A run in the client role has ended: its result and samples, for the controller.
    void clientTestCompleted(const PerformanceTestResult& result,
                             const std::optional<std::vector<StreamResultEntry>>& samples);

private:
    // Declared in the order they are made; each collaborator is destroyed before the
    // context and the collaborators it uses.
    std::unique_ptr<ViewModelContext> m_ctx;
    std::unique_ptr<LocationSelection> m_location;
    std::unique_ptr<RunControl> m_runs;
    std::unique_ptr<RoleControl> m_roles;
    std::unique_ptr<LiveMonitoring> m_monitoring;
    std::unique_ptr<ResultFiles> m_files;
    std::pair<double, double> m_windowSize{600, 750};
};
