#pragma once

#include <QString>

#include <optional>

enum class PeerRole;
enum class ClientState;

// Which toolbar items show and when they are enabled.
namespace ToolbarRules {

// The client's set (role selector, status, Disconnect) or the standard one (role
// selector, location, Actions, Settings). Without a peer manager (`role` none) the
// standard set shows.
enum class ItemSet { client, standard };
ItemSet itemSet(std::optional<PeerRole> role);
bool showsControllerPopover(std::optional<PeerRole> role);

// The client's status item: waiting for its listener, listening, or controlled.
enum class ClientStatusKind { startingListener, listening, controlled };
ClientStatusKind clientStatusKind(ClientState state, bool isAdvertising);
// The status as one line of text (the compact badge's tooltip).
QString clientStatusText(ClientState state, bool isAdvertising, quint16 listenerPort, const QString& controllerHostname);

// The "Actions" menu and the location button.
struct ActionsEnabled {
    bool open = false;
    bool save = false;
    bool exportReport = false;
    bool locationButton = false;
    bool operator==(const ActionsEnabled&) const = default;
};
ActionsEnabled actionsEnabled(bool isRunningTest, bool hasLatestResult);

// The centre item sits in the middle of the toolbar, not of the room the side groups
// leave: the narrower side is padded by the difference of their widths.
struct CentreBalance {
    int leadingPad = 0;
    int trailingPad = 0;
    bool operator==(const CentreBalance&) const = default;
};
CentreBalance centreBalance(int leadingWidth, int trailingWidth);

}  // namespace ToolbarRules
