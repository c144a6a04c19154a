/*
 * Turns numbers and outside text into strings for display and the log, and reads numbers back from
 * text. byteCount picks a unit and leaves the digits to fixed. Both parsers want the whole text to
 * be a number and return none otherwise. forLog and displayText drop the same characters through
 * breaksOneLine but cut differently: forLog counts UTF-16 units and cuts silently, while
 * displayText counts code points and marks the cut with an ellipsis.
 */
#include "core/Format.h"

#include <QList>

#include <array>
#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <locale.h>

namespace Format {

QString byteCount(std::int64_t bytes) {
    if (bytes == 0) return QStringLiteral("Zero KB");
    const bool negative = bytes < 0;
    // Converted before the sign is flipped, because negating the smallest int64 would overflow.
    const double magnitude = negative ? -static_cast<double>(bytes) : static_cast<double>(bytes);
    const QString sign = negative ? QStringLiteral("-") : QString();
    if (magnitude < 1024.0) {
        const auto whole = static_cast<long long>(magnitude);
        return sign + QString::number(whole) + (whole == 1 ? QStringLiteral(" byte") : QStringLiteral(" bytes"));
    }
    static constexpr std::array<const char*, 6> units{"KB", "MB", "GB", "TB", "PB", "EB"};
    static constexpr std::array<int, 6> decimals{0, 1, 2, 2, 2, 2};
    double value = magnitude / 1024.0;
    std::size_t unit = 0;
    // For 1048575 bytes the value is 1023.999 KB, which rounds to 1024 at no decimals, so it moves
    // on and reads "1 MB" instead of "1024 KB". The loop stops at the last unit, which keeps the
    // index in range.
    while (unit + 1 < units.size()) {
        // Move up once the rounded value would reach 1024 in this unit.
        const double scale = std::pow(10.0, decimals[unit]);
        if (std::round(value * scale) / scale < 1024.0) break;
        value /= 1024.0;
        ++unit;
    }
    QString text = fixed(value, decimals[unit]);
    // Zeros are cut only after a decimal point: "1.50" becomes "1.5" and "2.0" becomes "2", but
    // "100" must stay whole.
    if (text.contains(QLatin1Char('.'))) {
        while (text.endsWith(QLatin1Char('0'))) text.chop(1);
        if (text.endsWith(QLatin1Char('.'))) text.chop(1);
    }
    return sign + text + QLatin1Char(' ') + QLatin1String(units[unit]);
}

QString shortestDecimal(double value) {
    std::array<char, 64> buffer{};
    const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
    QString text = QString::fromLatin1(buffer.data(), result.ptr - buffer.data());
    // A whole number such as 5 comes out of to_chars as "5" and gets ".0". Exponent forms,
    // infinities and NaN stay as they are.
    if (std::isfinite(value) && !text.contains(QLatin1Char('.')) && !text.contains(QLatin1Char('e')))
        text += QStringLiteral(".0");
    return text;
}

QString fixed(double value, int decimals) {
    // The largest double has 309 digits before the point, so with sign and point 89 decimals still
    // fit. Beyond the buffer, to_chars reports an error and QString formats the number instead.
    std::array<char, 400> buffer{};
    const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value,
                                      std::chars_format::fixed, decimals);
    if (result.ec != std::errc()) return QString::number(value, 'f', decimals);
    return QString::fromLatin1(buffer.data(), result.ptr - buffer.data());
}

std::optional<double> parseDouble(QStringView text) {
    if (text.isEmpty()) return std::nullopt;
    const QByteArray bytes = text.toUtf8();
    // Made once and kept, so the decimal point is "." whatever locale the process has set.
    static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", nullptr);
    // strtod skips leading white space; the whole text must be the number.
    if (std::isspace(static_cast<unsigned char>(bytes.front()))) return std::nullopt;
    char* end = nullptr;
    const double value = strtod_l(bytes.constData(), &end, cLocale);
    // Text after the number, as in "1.5x", leaves the end pointer short and gives none. Forms
    // strtod itself accepts, such as "inf" and "nan", do pass.
    if (end != bytes.constData() + bytes.size()) return std::nullopt;
    return value;
}

std::optional<std::uint64_t> parseByteSize(QStringView text) {
    static constexpr std::pair<const char*, std::uint64_t> units[] = {
        {"KB", 1ull << 10}, {"K", 1ull << 10}, {"MB", 1ull << 20}, {"M", 1ull << 20},
        {"GB", 1ull << 30}, {"G", 1ull << 30}, {"TB", 1ull << 40}, {"T", 1ull << 40}};
    QString number = text.trimmed().toString().toUpper();
    std::uint64_t scale = 1;
    for (const auto& [suffix, factor] : units) {
        if (number.endsWith(QLatin1String(suffix))) {
            number.chop(static_cast<qsizetype>(std::char_traits<char>::length(suffix)));
            scale = factor;
            break;
        }
    }
    bool ok = false;
    const qulonglong value = number.toULongLong(&ok);
    // Dividing the limit tests for overflow without causing it: "16777215T" fits, while
    // "16777216T" would be exactly 2^64 and gives none. Zero is refused as well.
    if (!ok || value == 0 || value > UINT64_MAX / scale) return std::nullopt;
    return value * scale;
}

namespace {

bool reordersText(char32_t c) {
    return c == 0x061C || c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

// What outside text may not bring into one line, on screen or in the log: controls, line
// breaks, and the marks that make a viewer or terminal show the rest of the line reversed
// or moved.
bool breaksOneLine(char32_t c) {
    return QChar::category(c) == QChar::Other_Control || reordersText(c) || c == 0x2028 || c == 0x2029;
}

}  // namespace

QString forLog(QStringView text, qsizetype maxLength) {
    QString out;
    out.reserve(std::min(text.size(), maxLength));
    for (const QChar c : text) {
        if (out.size() >= maxLength) break;
        // Dropped characters do not count towards the limit. Testing single UTF-16 units is
        // enough, since everything breaksOneLine rejects fits in one unit.
        if (breaksOneLine(c.unicode())) continue;
        // Half a character would turn the line's end into a replacement mark.
        if (c.isHighSurrogate() && out.size() + 2 > maxLength) break;
        out.append(c);
    }
    return out;
}

QString displayText(const QString& text, qsizetype maxLength) {
    QString out;
    out.reserve(std::min(text.size(), maxLength + 1));
    qsizetype kept = 0;
    for (const char32_t c : text.toUcs4()) {
        if (breaksOneLine(c)) continue;
        // Reached only when one more character would be kept, so a text of exactly maxLength gets
        // no ellipsis, even if dropped characters follow. A cut text is one character longer than
        // maxLength.
        if (kept == maxLength) {
            out += QChar(0x2026);
            break;
        }
        out += QString::fromUcs4(&c, 1);
        ++kept;
    }
    return out;
}

}  // namespace Format
