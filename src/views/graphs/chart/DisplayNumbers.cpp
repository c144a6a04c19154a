/*
 * Brings a double to a whole number first and then converts it through one saturating step,
 * because casting NaN or a value outside the 64-bit range to an integer is undefined in C++.
 * Infinities end at the limits too.
 */
#include "views/graphs/chart/DisplayNumbers.h"

#include <cmath>
#include <limits>

namespace {
std::int64_t saturated(double whole) {
    if (std::isnan(whole)) return 0;
    // 2^63 is the first double beyond the range; everything below it converts exactly.
    if (whole >= 9223372036854775808.0) return std::numeric_limits<std::int64_t>::max();
    if (whole <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(whole);
}
}  // namespace

std::int64_t truncatedWholeNumber(double value) { return saturated(std::trunc(value)); }
std::int64_t roundedWholeNumber(double value) { return saturated(std::round(value)); }
QString wholeNumberText(double value) { return QString::number(truncatedWholeNumber(value)); }
