#pragma once

#include "multiclient/Payloads.h"
#include "storage/NetworkShare.h"
#include "testrun/TestRecords.h"

#include <QString>

#include <map>
#include <vector>

class RunControl;
struct ViewModelContext;

// The test view model in the multi-client roles: a client's run on its controller's
// configuration (only inside folders granted on this computer), the return to idle
// when the controller is lost, and a controller's configuration for its clients and
// their samples on its own time axis. Main thread.
class RoleControl {
public:
    RoleControl(ViewModelContext& context, RunControl& runs);

    void applyClientTestLocation(const ConfigurePayload& payload);
    void startClientTest();
    void resetToIdle();
    std::map<QString, std::vector<TestData>> clientGraphData() const;
    ConfigurePayload makeConfigurePayload() const;
    void sendConfigurationToClients();

    // A client's run as the share record the engine is given.
    static NetworkShare clientPseudoShare(const QString& path);

private:
    ViewModelContext& m_ctx;
    RunControl& m_runs;
};
