#pragma once

#include <QString>
#include <QStringView>

#include <cstdint>
#include <optional>

// Number and size texts that never depend on the user's locale.
namespace Format {

// A byte count in 1024-based units, the unit chosen to fit ("Zero KB", "1 byte",
// "512 MB", "1.5 GB"): KB without decimals, MB with at most one, GB and above with at
// most two; trailing zeros dropped.
QString byteCount(std::int64_t bytes);

// Shortest text that reads back as the same double, with ".0" added to whole
// numbers ("2.0", "0.1", "1e-07").
QString shortestDecimal(double value);

// printf("%.<decimals>f") with a point, no grouping.
QString fixed(double value, int decimals);

// The whole text as one floating-point number in the C locale, nothing before or
// after it (" 0.5" fails, "5e-1" is 0.5).
std::optional<double> parseDouble(QStringView text);

// A size typed by a person: a whole number of bytes, or with a 1024-based unit
// ("64K", "64KB", "1MB", "1GB", "1T"; case ignored). Zero and overflow fail.
std::optional<std::uint64_t> parseByteSize(QStringView text);

// Outside text (a peer's host name, a result file's text) made safe to show on one
// line: control characters and the marks that reorder text (bidirectional overrides,
// embeddings, isolates) are dropped, and anything past `maxLength` characters becomes
// "…".
QString displayText(const QString& text, qsizetype maxLength = 200);

// Outside text made safe for one log line: the same characters as displayText dropped,
// at most maxLength characters kept.
QString forLog(QStringView text, qsizetype maxLength = 512);

}  // namespace Format
