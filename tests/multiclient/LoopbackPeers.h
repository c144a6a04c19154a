#pragma once

// Client instances with their own peer manager on loopback, for tests that drive a
// controller in the same process.

#include "multiclient/ClientTestHost.h"
#include "multiclient/TolmClient.h"
#include "multiclient/TolmPeerManager.h"

#include <ostream>
#include <vector>

inline void PrintTo(const QString& text, std::ostream* out) { *out << '"' << text.toStdString() << '"'; }

class FakeHost : public ClientTestHost {
public:
    void applyClientTestLocation(const ConfigurePayload& config) override { applied.push_back(config); }
    void startClientTest() override { ++starts; }
    void cancelClientTest() override { ++cancels; }
    std::vector<ConfigurePayload> applied;
    int starts = 0;
    int cancels = 0;
};

struct ClientSide {
    explicit ClientSide(const QString& secret) : client(&peers, secret) {
        peers.setSharedSecret(secret);
        client.setHost(&host);
    }
    ~ClientSide() { client.setHost(nullptr); }
    TolmPeerManager peers;
    TolmClient client;
    FakeHost host;
};
