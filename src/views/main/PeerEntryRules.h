#pragma once

#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

// How a controller adds clients: the discovered instances still worth listing and the
// typed address and port.
namespace PeerEntryRules {

// Indexes, in order, of the discovered host names that no listed client already uses
// (exact text equality, whatever that client's state).
std::vector<std::size_t> availablePeers(const QStringList& discoveredHostnames, const QStringList& connectedHostnames);

// What the discovered-peers section shows while browsing.
enum class DiscoveredSection { peers, scanning, nothing };
DiscoveredSection discoveredSection(bool isBrowsing, std::size_t discoveredCount, std::size_t availableCount);

// A port typed as plain decimal digits (leading zeros allowed) from 1 to 65535.
std::optional<quint16> parsePort(const QString& text);

// The host text to connect to: surrounding blanks dropped; accepted only as an IPv4
// or IPv6 address literal (an IPv6 one may carry a scope and brackets, which are
// dropped) or a host name of letters, digits and hyphens in dot-separated labels.
std::optional<QString> parseHost(const QString& text);

// A complete entry, or none while "Connect" stays disabled.
struct Entry {
    QString host;
    quint16 port = 0;
    bool operator==(const Entry&) const = default;
};
std::optional<Entry> parseEntry(const QString& hostText, const QString& portText);

}  // namespace PeerEntryRules
