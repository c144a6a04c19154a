/*
 * Decides which discovered peers to offer and whether typed text makes a usable host and port.
 * availablePeers compares two lists of names, while discoveredSection works from counts alone.
 * parseEntry joins parseHost and parsePort and gives an entry only when both succeed. No function
 * keeps state, and a rejected text comes back as nullopt without a reason.
 */
#include "views/main/PeerEntryRules.h"

#include <QHostAddress>
#include <QSet>

namespace PeerEntryRules {

std::vector<std::size_t> availablePeers(const QStringList& discoveredHostnames, const QStringList& connectedHostnames) {
    const QSet<QString> connected(connectedHostnames.begin(), connectedHostnames.end());
    std::vector<std::size_t> available;
    for (qsizetype i = 0; i < discoveredHostnames.size(); ++i)
        if (!connected.contains(discoveredHostnames[i])) available.push_back(static_cast<std::size_t>(i));
    return available;
}

DiscoveredSection discoveredSection(bool isBrowsing, std::size_t discoveredCount, std::size_t availableCount) {
    if (!isBrowsing) return DiscoveredSection::nothing;
    if (availableCount > 0) return DiscoveredSection::peers;
    // Peers found but none available means each is already connected: 2 found and 0 available
    // shows nothing, while 0 and 0 shows scanning.
    return discoveredCount == 0 ? DiscoveredSection::scanning : DiscoveredSection::nothing;
}

std::optional<quint16> parsePort(const QString& text) {
    if (text.isEmpty()) return std::nullopt;
    unsigned value = 0;
    for (const QChar c : text) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9')) return std::nullopt;
        value = value * 10 + static_cast<unsigned>(c.unicode() - '0');
        // Checked after each digit so that value cannot overflow: it enters a step as at most
        // 65535 and leaves it as at most 655359. "70000" stops here at its fifth digit, and
        // "00080" passes as 80.
        if (value > 65535) return std::nullopt;
    }
    if (value == 0) return std::nullopt;
    return static_cast<quint16>(value);
}

namespace {

bool isDigitsAndDots(const QString& text) {
    for (const QChar c : text)
        if (c != QLatin1Char('.') && (c < QLatin1Char('0') || c > QLatin1Char('9'))) return false;
    return true;
}

// Four decimal parts of 0-255, each without a sign (inet_aton's shorter forms are not
// what a person means by an address).
bool isDottedQuad(const QString& text) {
    const QStringList parts = text.split(QLatin1Char('.'));
    if (parts.size() != 4) return false;
    for (const QString& part : parts) {
        // Three characters at most keep toInt far from overflow. toInt would take a sign, so the
        // caller lets only digits and dots through first.
        if (part.isEmpty() || part.size() > 3) return false;
        bool ok = false;
        const int value = part.toInt(&ok);
        if (!ok || value > 255) return false;
    }
    return true;
}

bool isHostName(const QString& text) {
    QString name = text;
    // One final dot may end a full name. It is cut from the copy only, so parseHost still returns
    // it; "host.." leaves an empty label and fails.
    if (name.endsWith(QLatin1Char('.'))) name.chop(1);
    if (name.isEmpty() || name.size() > 253) return false;
    for (const QString& label : name.split(QLatin1Char('.'))) {
        if (label.isEmpty() || label.size() > 63) return false;
        if (label.startsWith(QLatin1Char('-')) || label.endsWith(QLatin1Char('-'))) return false;
        for (const QChar c : label) {
            const bool ok = (c >= QLatin1Char('a') && c <= QLatin1Char('z')) || (c >= QLatin1Char('A') && c <= QLatin1Char('Z')) ||
                            (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || c == QLatin1Char('-');
            if (!ok) return false;
        }
    }
    return true;
}

}  // namespace

std::optional<QString> parseHost(const QString& text) {
    QString host = text.trimmed();
    if (host.isEmpty()) return std::nullopt;
    if (host.startsWith(QLatin1Char('[')) && host.endsWith(QLatin1Char(']'))) host = host.mid(1, host.size() - 2);
    // Neither an IPv4 address nor a host name can hold a colon, so this text is IPv6 or nothing:
    // "host:80" is refused.
    if (host.contains(QLatin1Char(':'))) {
        QHostAddress address;
        if (!address.setAddress(host) || address.protocol() != QAbstractSocket::IPv6Protocol) return std::nullopt;
        return host;
    }
    if (isDigitsAndDots(host)) return isDottedQuad(host) ? std::optional<QString>(host) : std::nullopt;
    return isHostName(host) ? std::optional<QString>(host) : std::nullopt;
}

std::optional<Entry> parseEntry(const QString& hostText, const QString& portText) {
    const auto host = parseHost(hostText);
    const auto port = parsePort(portText);
    if (!host || !port) return std::nullopt;
    return Entry{*host, *port};
}

}  // namespace PeerEntryRules
