#pragma once

// The controller's record of one client connection and the states a client passes
// through (as the controller, the coordinator's rows and the client role see them).

#include "core/EnumCases.h"
#include "core/WallClock.h"
#include "multiclient/PeerConnection.h"

#include <QString>
#include <QUuid>

#include <array>
#include <chrono>
#include <memory>
#include <optional>

enum class ClientState { connected, authenticating, authenticated, configured, ready, testing, reporting, error, disconnected };

template <>
struct EnumTable<ClientState> {
    using S = ClientState;
    static constexpr std::array<EnumCase<S>, 9> cases{{{S::connected, "connected"},
                                                       {S::authenticating, "authenticating"},
                                                       {S::authenticated, "authenticated"},
                                                       {S::configured, "configured"},
                                                       {S::ready, "ready"},
                                                       {S::testing, "testing"},
                                                       {S::reporting, "reporting"},
                                                       {S::error, "error"},
                                                       {S::disconnected, "disconnected"}}};
};

QString rawValue(ClientState state);
std::optional<ClientState> clientStateFromRawValue(const QString& text);

struct ConnectedClient {
    QUuid id = QUuid::createUuid();
    std::shared_ptr<PeerConnection> connection;
    QString hostname;
    ClientState state = ClientState::connected;
    WallTime lastHeartbeat = wallNow();
    // Controller clock minus client clock, in seconds; set at authentication.
    double timeOffset = 0;
    // From a successful authentication until the client is disconnected.
    bool authenticated = false;
    // Silence is measured on the monotonic clock.
    std::chrono::steady_clock::time_point lastHeartbeatSteady = std::chrono::steady_clock::now();
};
