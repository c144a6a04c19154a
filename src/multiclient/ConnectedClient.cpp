#include "multiclient/ConnectedClient.h"

#include <array>

namespace {

constexpr std::array<const char*, 9> clientStateNames{"connected", "authenticating", "authenticated", "configured", "ready",
                                                      "testing",   "reporting",      "error",         "disconnected"};

}  // namespace

QString rawValue(ClientState state) { return QString::fromLatin1(clientStateNames[static_cast<std::size_t>(state)]); }

std::optional<ClientState> clientStateFromRawValue(const QString& text) {
    for (std::size_t i = 0; i < clientStateNames.size(); ++i)
        if (text == QLatin1String(clientStateNames[i])) return static_cast<ClientState>(i);
    return std::nullopt;
}
