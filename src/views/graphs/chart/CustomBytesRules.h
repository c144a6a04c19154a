#pragma once

#include <QString>

#include <cstdint>
#include <optional>

// The custom bytes-per-cycle input: a whole number of MB, GB or TB (1024-based).
namespace CustomBytesRules {

enum class ByteSizeUnit { MB, GB, TB };

QString unitText(ByteSizeUnit unit);
// Exactly "MB", "GB" or "TB".
std::optional<ByteSizeUnit> unitFromText(const QString& text);
std::uint64_t multiplier(ByteSizeUnit unit);

struct Input {
    QString text;
    ByteSizeUnit unit = ByteSizeUnit::MB;
    bool operator==(const Input&) const = default;
};
// The largest unit that divides the stored size; MB drops a remainder below one MB.
Input initialInput(std::uint64_t bytes);

// Only the ASCII digits 0-9 stay (other scripts' digits and everything else go).
QString filterDigits(const QString& text);

// The byte count the input stands for; none when the text is empty, not a number,
// zero, or when the number or its product with the unit is above the largest signed
// 64-bit size.
std::optional<std::uint64_t> bytesFromInput(const QString& text, ByteSizeUnit unit);

}  // namespace CustomBytesRules
