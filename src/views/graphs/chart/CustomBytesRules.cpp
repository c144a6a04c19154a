/*
 * Converts between a byte count and the number-and-unit pair that stands for it in an input field.
 * initialInput goes from bytes to text, filterDigits reduces text to the characters bytesFromInput
 * accepts, and bytesFromInput goes back to bytes. Both directions scale by multiplier, so a
 * non-zero whole number of MB within the signed 64-bit range survives the round trip.
 */
#include "views/graphs/chart/CustomBytesRules.h"

#include <limits>

namespace CustomBytesRules {

QString unitText(ByteSizeUnit unit) {
    switch (unit) {
    case ByteSizeUnit::MB: return QStringLiteral("MB");
    case ByteSizeUnit::GB: return QStringLiteral("GB");
    case ByteSizeUnit::TB: return QStringLiteral("TB");
    }
    return QStringLiteral("MB");
}

std::optional<ByteSizeUnit> unitFromText(const QString& text) {
    for (ByteSizeUnit unit : {ByteSizeUnit::MB, ByteSizeUnit::GB, ByteSizeUnit::TB})
        if (text == unitText(unit)) return unit;
    return std::nullopt;
}

std::uint64_t multiplier(ByteSizeUnit unit) {
    switch (unit) {
    case ByteSizeUnit::MB: return std::uint64_t{1} << 20;
    case ByteSizeUnit::GB: return std::uint64_t{1} << 30;
    case ByteSizeUnit::TB: return std::uint64_t{1} << 40;
    }
    return std::uint64_t{1} << 20;
}

Input initialInput(std::uint64_t bytes) {
    for (ByteSizeUnit unit : {ByteSizeUnit::TB, ByteSizeUnit::GB}) {
        const std::uint64_t m = multiplier(unit);
        // The quotient test keeps 0 from matching TB, since 0 divides evenly by everything. 2048
        // MB becomes "2" GB, while 1536 MB is no whole number of GB and falls through to "1536"
        // MB.
        if (bytes / m != 0 && bytes % m == 0) return {QString::number(bytes / m), unit};
    }
    return {QString::number(bytes / multiplier(ByteSizeUnit::MB)), ByteSizeUnit::MB};
}

QString filterDigits(const QString& text) {
    QString digits;
    digits.reserve(text.size());
    for (QChar c : text)
        if (c >= u'0' && c <= u'9') digits.append(c);
    return digits;
}

std::optional<std::uint64_t> bytesFromInput(const QString& text, ByteSizeUnit unit) {
    if (text.isEmpty()) return std::nullopt;
    std::uint64_t number = 0;
    for (QChar c : text) {
        if (c < u'0' || c > u'9') return std::nullopt;
        const auto digit = static_cast<std::uint64_t>(c.unicode() - u'0');
        // Overflow is caught at both steps, because a wrapped unsigned number would pass for a
        // smaller valid one.
        if (__builtin_mul_overflow(number, std::uint64_t{10}, &number)) return std::nullopt;
        if (__builtin_add_overflow(number, digit, &number)) return std::nullopt;
    }
    std::uint64_t bytes = 0;
    // The product can overflow although the number fits: 16777216 TB is 2^24 × 2^40 = 2^64. Half
    // of that, 2^63, passes here and is refused by the signed limit below.
    if (__builtin_mul_overflow(number, multiplier(unit), &bytes)) return std::nullopt;
    // A run, and every client, refuses more than the largest signed size, which is also
    // the most a size can be shown as.
    if (bytes == 0 || bytes > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return bytes;
}

}  // namespace CustomBytesRules
