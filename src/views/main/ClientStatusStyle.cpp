/*
 * Maps states to words and colour names through one table, so that a badge, a toolbar dot and a
 * row symbol for the same state are decided side by side. The functions keep no state and return
 * tint names, which callers turn into real colours for their widget.
 */
#include "views/main/ClientStatusStyle.h"

#include "multiclient/TolmCoordinator.h"
#include "multiclient/TolmPeerManager.h"

namespace ClientStatusStyle {

namespace {

struct Row {
    const char* word;
    Tint badge;
    Tint label;
    Tint symbol;
};

// The three tints may differ within a state: testing has a blue badge and label but a green
// symbol, and disconnected has a gray badge but a red label and symbol. A new state needs its own
// case here.
Row row(ClientState state) {
    switch (state) {
    case ClientState::connected: return {"Waiting", Tint::orange, Tint::orange, Tint::orange};
    case ClientState::authenticating: return {"Authenticating", Tint::orange, Tint::orange, Tint::orange};
    case ClientState::authenticated: return {"Authenticated", Tint::yellow, Tint::yellow, Tint::orange};
    case ClientState::configured: return {"Configuring", Tint::yellow, Tint::yellow, Tint::orange};
    case ClientState::ready: return {"Ready", Tint::green, Tint::green, Tint::green};
    case ClientState::testing: return {"Testing", Tint::blue, Tint::blue, Tint::green};
    case ClientState::reporting: return {"Complete", Tint::green, Tint::green, Tint::green};
    case ClientState::error: return {"Error", Tint::red, Tint::red, Tint::red};
    case ClientState::disconnected: return {"Disconnected", Tint::gray, Tint::red, Tint::red};
    }
    // Reached only by a value outside the cases above, which is then shown as an error.
    return {"Error", Tint::red, Tint::red, Tint::red};
}

}  // namespace

QString badgeWord(ClientState state) { return QString::fromLatin1(row(state).word); }
Tint badgeDot(ClientState state) { return row(state).badge; }
Tint labelDot(ClientState state) { return row(state).label; }
Tint rowSymbol(ClientState state) { return row(state).symbol; }

QString connectedClientsHelp(std::size_t count) {
    return QString::number(count) + (count == 1 ? QStringLiteral(" client connected") : QStringLiteral(" clients connected"));
}

QString coordinatorTag(CoordinatorState state) { return state == CoordinatorState::idle ? QString() : rawValue(state); }

bool isCoordinatorBusy(CoordinatorState state) {
    return state == CoordinatorState::testing || state == CoordinatorState::collectingResults;
}

// The comparison is exact and case-sensitive, so a phase spelled "Complete" would still be shown.
bool showsPhase(ClientState state, const QString& currentPhase) {
    return !currentPhase.isEmpty() && state != ClientState::reporting && currentPhase != QStringLiteral("complete");
}

}  // namespace ClientStatusStyle
