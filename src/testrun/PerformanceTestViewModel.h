#pragma once

#include "interface_monitor/NetworkMonitorConfiguration.h"
#include "multiclient/ClientTestHost.h"
#include "storage/NetworkShare.h"
#include "testrun/LiveMonitoring.h"
#include "testrun/LocationSelection.h"
#include "testrun/ResultFiles.h"
#include "testrun/RoleControl.h"
#include "testrun/RunControl.h"
#include "testrun/TestConfiguration.h"
#include "testrun/TestEngine.h"
#include "testrun/TestRunPorts.h"
#include "testrun/TestRunScheduler.h"
#include "testrun/ViewModelStates.h"

#include <QObject>
#include <QString>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

class PreferencesManager;
class ShareManager;
struct ViewModelContext;

// The model behind the test of one main window: the configuration and location of
// the next test; starting, watching, stopping and closing runs (alone, as the
// controller of a coordinated run, or as one of its clients); progress, chart and
// result data in five sub-states; the location's share and network details; saved
// result files and report data. Main thread only. Widgets live elsewhere: the window
// hands in its file panels and alerts.
//
// The model holds the state the views show; each job is a part of its own (and file):
// LocationSelection, RunControl, RoleControl, LiveMonitoring, ResultFiles, sharing the
// model's state through a ViewModelContext. Views reach a job through its part
// (`model.runs().startTest()`).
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
        // The path with the links on local volumes followed (never waits on a share).
        std::function<QString(const QString& path)> followLocalLinks;
        // The computer's user-visible name, empty when the system gives none.
        std::function<QString()> hostName;
        // The cache-off command for the LucidLink volume mounted at a path (none without
        // the tool). Runs the tool: called on a worker.
        std::function<std::optional<QString>(const QString& mountPath)> lucidCacheCommand;
        // Fills a share's capacity figures from its volume; false when they could not be
        // read. May wait on the share: called on a worker.
        std::function<bool(NetworkShare& share)> readShareCapacity;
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

    // ---- its parts: what the views ask and do, each of the part whose job it is ----
    LocationSelection& location();
    const LocationSelection& location() const;
    RunControl& runs();
    const RunControl& runs() const;
    RoleControl& roles();
    LiveMonitoring& monitoring();
    ResultFiles& files();
    const ResultFiles& files() const;

    // ---- published fields ----
    const QString& selectedLocation() const;
    const NetworkShare& share() const;
    const TestConfiguration& testConfig() const;
    // Refused (false) while a run is in progress or a coordinated start is pending.
    bool setTestConfig(const TestConfiguration& config);
    std::pair<double, double> windowSize() const { return m_windowSize; }
    void setWindowSize(double width, double height);
    bool isCoordinatedController() const;

    // ---- set by the main view when it is first shown ----
    PreferencesManager* preferencesManager = nullptr;
    std::optional<AppLocation> appViewModel;
    MultiClientPort* multiClient = nullptr;
    ResultFileDialogs* fileDialogs = nullptr;
    AlertPresenter* alerts = nullptr;

    // ---- what the live graphs ask and do ----
    double graphMaxThroughput() const;
    std::map<QString, std::vector<TestData>> clientGraphData() const;
    void resumeNetworkMonitoring();

    // ---- the client role, as its multi-client host ----
    void applyClientTestLocation(const ConfigurePayload& payload) override;
    void startClientTest() override;
    void cancelClientTest() override;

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
