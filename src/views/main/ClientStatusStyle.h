#pragma once

#include <QString>

#include <cstddef>

enum class ClientState;
enum class CoordinatorState;

// Words and colours that tell a client's state at a glance.
namespace ClientStatusStyle {

// The named system colours these marks use.
enum class Tint { orange, yellow, green, blue, red, gray };

// The badge's word and dot.
QString badgeWord(ClientState state);
Tint badgeDot(ClientState state);
// A client's dot in the controller's toolbar label (a disconnected client is red here).
Tint labelDot(ClientState state);
// The computer symbol of a client row.
Tint rowSymbol(ClientState state);

// "1 client connected", "0 clients connected", "3 clients connected".
QString connectedClientsHelp(std::size_t count);

// The coordinator state's tag in the controller popover's header; empty while idle.
QString coordinatorTag(CoordinatorState state);
// Role changes and the Sync/Staggered choice wait while the coordinator runs or
// collects a coordinated test.
bool isCoordinatorBusy(CoordinatorState state);

// The phase text next to a client's badge: shown only for a phase that is set, not
// "complete", and not while the client reports.
bool showsPhase(ClientState state, const QString& currentPhase);

}  // namespace ClientStatusStyle
