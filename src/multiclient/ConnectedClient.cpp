/*
 * Maps client states to and from their raw texts.
 */
#include "multiclient/ConnectedClient.h"

QString rawValue(ClientState state) { return rawText(state); }

std::optional<ClientState> clientStateFromRawValue(const QString& text) { return fromRawValue<ClientState>(text); }
