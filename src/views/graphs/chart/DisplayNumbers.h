#pragma once

#include <QString>

#include <cstdint>

// Whole numbers shown from measured doubles. A value that is not a number shows as 0
// and one beyond the 64-bit range as the nearest end of it, so no display ever fails.
std::int64_t truncatedWholeNumber(double value);
// The same, rounded to the nearest whole number (halves away from zero).
std::int64_t roundedWholeNumber(double value);
// Plain decimal digits without grouping.
QString wholeNumberText(double value);
