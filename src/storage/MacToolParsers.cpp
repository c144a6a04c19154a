/*
 * Turns the text output of macOS command-line tools into mount, port, interface, route and disk
 * values by scanning it line by line for fixed labels. Media text takes the longest path:
 * parseMediaOutput picks out the active setting, matchSpeedPatterns tries its regular expressions
 * in order, and a converter turns the matched text into a display string and a number in Mbps.
 * Nothing is kept between calls except compiled patterns, so calls can come in any order. Text
 * that does not fit yields an empty optional, an untouched field or a fallback name rather than an
 * error.
 */
#include "storage/MacToolParsers.h"

#include "core/Format.h"

#include <QRegularExpression>
#include <QStringList>

#include <algorithm>
#include <limits>

namespace {

// Lines as the tools print them, with leading and trailing spaces and tabs removed.
QString trimmedLine(QStringView line) {
    qsizetype begin = 0;
    qsizetype end = line.size();
    while (begin < end && (line[begin] == u' ' || line[begin] == u'\t')) ++begin;
    while (end > begin && (line[end - 1] == u' ' || line[end - 1] == u'\t')) --end;
    return line.mid(begin, end - begin).toString();
}

// Nothing for an empty string, a negative number or one too large for 64 bits, so callers need no
// range check of their own before using the value.
std::optional<std::int64_t> decimal(const QString& digits) {
    if (digits.isEmpty()) return std::nullopt;
    bool ok = false;
    const qlonglong value = digits.toLongLong(&ok, 10);
    if (!ok || value < 0) return std::nullopt;
    return value;
}

// Strips every repeat of the character at either end, not just one; "apfs, local)" becomes "apfs,
// local".
QString chopBoth(QString text, QChar c) {
    while (text.startsWith(c)) text.remove(0, 1);
    while (text.endsWith(c)) text.chop(1);
    return text;
}

}  // namespace

QString linkSpeedText(std::int64_t mbps) {
    if (mbps < 1000) return QString::number(mbps) + QStringLiteral(" Mbps");
    // Only exact multiples of 1000 print as whole gigabits: 10000 gives "10 Gbps", while 2500
    // falls through to the division below and gives "2.5 Gbps".
    if (mbps % 1000 == 0) return QString::number(mbps / 1000) + QStringLiteral(" Gbps");
    return Format::fixed(static_cast<double>(mbps) / 1000.0, 1) + QStringLiteral(" Gbps");
}

namespace MacToolParsers {

std::optional<MountLine> splitMountLine(const QString& line) {
    const qsizetype on = line.indexOf(QLatin1String(" on "));
    if (on < 0) return std::nullopt;
    const QString device = line.left(on);
    // Searching for the parenthesis only in the text after " on " keeps the two markers from
    // overlapping. Taking the last one lets a mount point contain its own: "/Volumes/A (B) (apfs,
    // local)" gives "/Volumes/A (B)" and "apfs".
    const QString rest = line.mid(on + 4);
    const qsizetype paren = rest.lastIndexOf(QLatin1String(" ("));
    if (paren < 0) return std::nullopt;
    const QString options = chopBoth(rest.mid(paren + 2), u')');
    const QStringList pieces = options.split(QLatin1String(", "));
    return MountLine{device, rest.left(paren), pieces.first().trimmed()};
}

QSet<QString> mountPointsOfTypes(const QString& mountOutput, const QSet<QString>& types) {
    QSet<QString> result;
    for (const QString& line : mountOutput.split(u'\n')) {
        const qsizetype on = line.indexOf(QLatin1String(" on "));
        const qsizetype paren = line.lastIndexOf(QLatin1String(" ("));
        // The space that ends " on " can also begin " (": in "x on (apfs)" on is 1 and paren is 4,
        // below on + 4 = 5. Without the last test the length passed to mid below would be -1,
        // which Qt takes as "to the end of the string".
        if (on < 0 || paren < 0 || paren < on + 4) continue;
        const QString options = chopBoth(line.mid(paren + 2), u')');
        const QString type = options.split(QLatin1String(", ")).first();
        if (types.contains(type)) result.insert(line.mid(on + 4, paren - on - 4));
    }
    return result;
}

std::vector<HardwarePort> parseHardwarePorts(const QString& output) {
    std::vector<HardwarePort> ports;
    // Carries the latest port name forward to the device lines that follow it; a device line ahead
    // of any port line gets an empty name.
    QString current;
    for (const QString& raw : output.split(u'\n')) {
        const QString line = trimmedLine(raw);
        if (line.startsWith(QLatin1String("Hardware Port:"))) {
            current = QString(line).remove(QLatin1String("Hardware Port:")).trimmed();
        } else if (line.startsWith(QLatin1String("Device:"))) {
            const QString device = QString(line).remove(QLatin1String("Device:")).trimmed();
            auto same = std::find_if(ports.begin(), ports.end(), [&](const HardwarePort& p) { return p.device == device; });
            // Erasing and appending also moves the device to the end of the list, so the order
            // follows the last mention of each device.
            if (same != ports.end()) ports.erase(same);  // a later entry for the same device replaces the earlier
            ports.push_back({device, current, device.startsWith(QLatin1String("en"))});
        }
    }
    return ports;
}

QString hardwarePortInListing(const QString& output, const QString& device) {
    QString current;
    for (const QString& raw : output.split(u'\n')) {
        const QString line = trimmedLine(raw);
        if (line.startsWith(QLatin1String("Hardware Port:"))) {
            current = QString(line).remove(QLatin1String("Hardware Port:")).trimmed();
        } else if (line.startsWith(QLatin1String("Device:"))) {
            // Stops at the first matching device line, whereas parseHardwarePorts keeps the last
            // one for a repeated device.
            if (QString(line).remove(QLatin1String("Device:")).trimmed() == device) return current;
        }
    }
    return QStringLiteral("Unknown");
}

bool hasVirtualDevicePrefix(const QString& device) {
    static const char* const prefixes[] = {"utun", "tun", "ppp", "ipsec", "vpn", "virt", "bridge", "tap"};
    for (const char* prefix : prefixes)
        if (device.startsWith(QLatin1String(prefix))) return true;
    return false;
}

ParsedInterfaceInfo parseInterfaceDetails(const QString& output, const QString& device) {
    // Built once on first use and deliberately not deleted, so no destructor runs at program exit
    // while other code might still use the pattern.
    static const QRegularExpression& mtuPattern = *new QRegularExpression(QStringLiteral("mtu (\\d+)"));
    static const QRegularExpression& etherPattern = *new QRegularExpression(QStringLiteral("ether ([0-9a-f:]+)"));
    ParsedInterfaceInfo info;
    bool flagsVirtual = false;
    for (const QString& raw : output.split(u'\n')) {
        const QString line = trimmedLine(raw);
        // The mtu, media and ether checks are independent ifs, so one line can fill several
        // fields, and a later matching line overwrites an earlier one.
        if (line.contains(QLatin1String("mtu "))) {
            const auto match = mtuPattern.match(line);
            if (match.hasMatch()) info.mtu = decimal(match.captured(1));
        }
        if (line.startsWith(QLatin1String("flags="))) {
            info.flags = line;
            for (const char* mark : {"POINTTOPOINT", "TUNNEL", "VIRTUAL", "VPN"})
                if (line.contains(QLatin1String(mark))) flagsVirtual = true;
        }
        if (line.startsWith(QLatin1String("media:")) || line.contains(QLatin1String("media: "))) info.mediaInfo = line;
        if (line.contains(QLatin1String("ether "))) {
            const auto match = etherPattern.match(line);
            // The match starts with "ether ", six characters, so mid(6) leaves the address alone.
            if (match.hasMatch()) info.hardwareAddr = match.captured(0).mid(6);
        }
    }
    info.isVirtual = hasVirtualDevicePrefix(device) || flagsVirtual;
    return info;
}

std::optional<std::pair<QString, std::int64_t>> gbaseConverter(const QString& match) {
    // "2.5GBase-T" is two and a half gigabits, not five.
    static const QRegularExpression& leading = *new QRegularExpression(QStringLiteral("^(\\d+)(?:\\.(\\d+))?"));
    const auto number = leading.match(match);
    const auto whole = number.hasMatch() ? decimal(number.captured(1)) : std::nullopt;
    // Rejects a whole part whose multiplication by 1000 would overflow 64 bits.
    if (!whole || *whole > std::numeric_limits<std::int64_t>::max() / 1000) return std::nullopt;
    std::int64_t mbps = *whole * 1000;
    if (number.hasCaptured(2)) {
        // Pads or cuts the decimals to three digits so they read directly as Mbps: for "2.5" the
        // "5" becomes "500", and 2000 + 500 gives 2500. Further digits are dropped, not rounded.
        const QString fraction = number.captured(2).left(3).leftJustified(3, u'0');
        mbps += fraction.toLongLong();
        return std::pair{linkSpeedText(mbps), mbps};
    }
    return std::pair{QString::number(*whole) + QStringLiteral(" Gbps"), mbps};
}

std::optional<std::pair<QString, std::int64_t>> baseTConverter(const QString& match) {
    const auto n = decimal(QString(match).remove(QLatin1String("baseT")));
    if (!n) return std::nullopt;
    return std::pair{linkSpeedText(*n), *n};
}

std::optional<std::pair<QString, std::int64_t>> mbpsConverter(const QString& match) {
    const auto n = decimal(QString(match).remove(QLatin1String(" Mbps")));
    if (!n) return std::nullopt;
    // Whole gigabits go through Format::fixed here too, where linkSpeedText would print a plain
    // integer.
    if (*n >= 1000) return std::pair{Format::fixed(static_cast<double>(*n) / 1000.0, 1) + QStringLiteral(" Gbps"), *n};
    return std::pair{QString::number(*n) + QStringLiteral(" Mbps"), *n};
}

std::optional<std::pair<QString, std::int64_t>> matchSpeedPatterns(const QString& active) {
    using Converter = std::optional<std::pair<QString, std::int64_t>> (*)(const QString&);
    using Patterns = std::vector<std::pair<QRegularExpression, Converter>>;
    static const Patterns& patterns = *new Patterns{
        {QRegularExpression(QStringLiteral("(\\d+(?:\\.\\d+)?)[Gg][Bb]ase")), gbaseConverter},
        {QRegularExpression(QStringLiteral("(\\d+)baseT")), baseTConverter},
        {QRegularExpression(QStringLiteral("(\\d+) Mbps")), mbpsConverter},
    };
    for (const auto& [pattern, convert] : patterns) {
        const auto match = pattern.match(active);
        if (!match.hasMatch()) continue;
        // Converters get the whole match, unit included, and strip it themselves. A number that
        // fails to convert does not end the search; the next pattern is tried.
        if (auto value = convert(match.captured(0))) return value;
    }
    return std::nullopt;
}

bool isWirelessPort(const QString& hardwarePort) {
    return hardwarePort.contains(QLatin1String("Wi-Fi")) || hardwarePort.contains(QLatin1String("AirPort"));
}

InterfaceSpeedInfo parseMediaOutput(const QString& output, const QString& hardwarePort) {
    QString active;
    for (const QString& line : output.split(u'\n')) {
        // Tested on the untrimmed line, so an indented "Active:" is not picked up. Without such a
        // line, active stays empty.
        if (line.startsWith(QLatin1String("Active:"))) {
            active = QString(line).remove(QLatin1String("Active:")).trimmed();
            break;
        }
    }
    InterfaceSpeedInfo info;
    info.hardwarePort = hardwarePort;
    const bool wireless = isWirelessPort(hardwarePort);
    // Wireless ports leave here whatever the media text says, so no speed is parsed for them. This
    // branch keeps the full tool output as rawSpeed; the path below keeps only the active text.
    if (wireless || active == QLatin1String("none") || active == QLatin1String("autoselect")) {
        info.rawSpeed = output;
        info.isWifi = wireless;
        if (wireless) info.speed = active == QLatin1String("none") ? QStringLiteral("Wi-Fi (Disconnected)") : QStringLiteral("Wi-Fi");
        else info.speed = active == QLatin1String("none") ? QStringLiteral("Not Connected") : hardwarePort;
        return info;
    }
    info.rawSpeed = active;
    // "1000baseT <full-duplex>" gives "1 Gbps" and 1000. Text without a recognisable speed, or
    // empty text, shows the port name and leaves speedMbps unset by this function.
    if (auto match = matchSpeedPatterns(active)) {
        info.speed = match->first;
        info.speedMbps = match->second;
    } else {
        info.speed = hardwarePort;
    }
    return info;
}

std::optional<QString> parseRouteInterface(const QString& output) {
    for (const QString& raw : output.split(u'\n')) {
        const QString line = trimmedLine(raw);
        if (!line.startsWith(QLatin1String("interface:"))) continue;
        const QStringList parts = line.split(u':');
        // The value ends at the next colon, if there is one: "interface: en0" splits into
        // "interface" and " en0", giving "en0".
        if (parts.size() >= 2) return parts[1].trimmed();
    }
    return std::nullopt;
}

std::optional<QString> parseDiskProtocol(const QString& output) {
    static const QRegularExpression& lineBreak =
        *new QRegularExpression(QStringLiteral("[\\n\\r\\x{2028}\\x{2029}\\x0B\\x0C\\x85]"));
    // "\r\n" splits into an extra empty piece, which is harmless because it cannot start with the
    // label. A label with no value gives an empty string, distinct from the empty optional for a
    // missing label.
    for (const QString& raw : output.split(lineBreak)) {
        const QString line = raw.trimmed();
        if (line.startsWith(QLatin1String("Protocol:"))) return QString(line).remove(QLatin1String("Protocol:")).trimmed();
    }
    return std::nullopt;
}

}  // namespace MacToolParsers
