#pragma once

#include "core/GrantedFolders.h"
#include "multiclient/Payloads.h"
#include "storage/NetworkShare.h"
#include "testrun/TestRecords.h"

#include <QString>

#include <cstdint>
#include <map>
#include <optional>
#include <vector>

class LiveMonitoring;
class RunControl;
struct ViewModelContext;

// The test view model in the multi-client roles: a client's run on its controller's
// configuration (only inside folders granted on this computer), the return to idle
// when the controller is lost, and a controller's configuration for its clients and
// their samples on its own time axis. Main thread.
class RoleControl {
public:
    RoleControl(ViewModelContext& context, RunControl& runs, LiveMonitoring& monitoring);

    void applyClientTestLocation(const ConfigurePayload& payload);
    // Starts once the grants were looked at again on a worker (returns at once); a
    // location that is not granted, or does not answer in time, fails the run.
    void startClientTest();
    // Ends the client's run, or drops its start while the grants are still looked at.
    void cancelClientTest();
    void resetToIdle();
    std::map<QString, std::vector<TestData>> clientGraphData() const;
    ConfigurePayload makeConfigurePayload() const;
    void sendConfigurationToClients();

    // A client's run as the share record the engine is given.
    static NetworkShare clientPseudoShare(const QString& path);

private:
    void startGrantedClientTest(const QString& requested, const std::optional<GrantedFolders::Location>& location);

    ViewModelContext& m_ctx;
    RunControl& m_runs;
    LiveMonitoring& m_monitoring;
    // Counts client starts and cancels; a grant answer for an older one is dropped.
    std::uint64_t m_clientStart = 0;
};
