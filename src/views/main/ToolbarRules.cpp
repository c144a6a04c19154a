/*
 * Maps the peer role, client state and test state to toolbar items, status text and enabled flags,
 * using only the arguments passed in. The status text switches on the same kind that is offered to
 * callers separately, so text and kind agree for equal inputs.
 */
#include "views/main/ToolbarRules.h"

#include "core/Format.h"
#include "multiclient/TolmPeerManager.h"

namespace ToolbarRules {

ItemSet itemSet(std::optional<PeerRole> role) { return role == PeerRole::client ? ItemSet::client : ItemSet::standard; }

bool showsControllerPopover(std::optional<PeerRole> role) { return role == PeerRole::controller; }

ClientStatusKind clientStatusKind(ClientState state, bool isAdvertising) {
    if (state == ClientState::connected || state == ClientState::authenticating)
        return isAdvertising ? ClientStatusKind::listening : ClientStatusKind::startingListener;
    // Any state other than the two above lands here, whatever isAdvertising says.
    return ClientStatusKind::controlled;
}

QString clientStatusText(ClientState state, bool isAdvertising, quint16 listenerPort, const QString& controllerHostname) {
    switch (clientStatusKind(state, isAdvertising)) {
    case ClientStatusKind::listening:
        return QStringLiteral("Listening on port ") + QString::number(listenerPort);
    case ClientStatusKind::startingListener:
        return QStringLiteral("Starting listener...");
    case ClientStatusKind::controlled:
        break;
    }
    // The name is the controller's own word: shown on one line, cut to a host name's length.
    return QStringLiteral("Controlled by ") + Format::displayText(controllerHostname, 64);
}

ActionsEnabled actionsEnabled(bool isRunningTest, bool hasLatestResult) {
    ActionsEnabled enabled;
    enabled.open = !isRunningTest;
    // Saving and exporting need a result as well as an idle test, while opening and the location
    // button need only the latter.
    enabled.save = !isRunningTest && hasLatestResult;
    enabled.exportReport = enabled.save;
    enabled.locationButton = !isRunningTest;
    return enabled;
}

CentreBalance centreBalance(int leadingWidth, int trailingWidth) {
    const int difference = trailingWidth - leadingWidth;
    // At most one pad is nonzero: widths 120 and 200 give {80, 0}, and swapped they give {0, 80}.
    return difference >= 0 ? CentreBalance{difference, 0} : CentreBalance{0, -difference};
}

}  // namespace ToolbarRules
