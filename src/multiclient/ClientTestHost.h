#pragma once

#include "multiclient/Payloads.h"

// What the client role needs of the instance that runs its tests (the test view
// model, or a headless runner). All calls come on the main thread. The host hands a
// finished client run back with TolmClient::sendFinalResults().
//
// The host must outlive its registration: it calls TolmClient::setHost(nullptr) before
// it goes away.
class ClientTestHost {
public:
    virtual ~ClientTestHost() = default;

    // Makes `config` (options and test location) the host's test settings.
    virtual void applyClientTestLocation(const ConfigurePayload& config) = 0;
    // Starts a run with the settings last applied.
    virtual void startClientTest() = 0;
    // Ends the running client test through the engine's one stop path; nothing when no
    // test runs.
    virtual void cancelClientTest() = 0;
};
