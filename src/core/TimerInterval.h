#pragma once

#include <algorithm>
#include <chrono>
#include <cmath>

// A timer's interval from a setting in seconds. At least 1 ms (also for a zero,
// negative or NaN setting), so an absurd setting cannot spin the main thread; at most
// a day, so it cannot overflow the timer's int milliseconds.
inline std::chrono::milliseconds timerInterval(double seconds) {
    const double ms = seconds * 1000.0;
    if (!(ms >= 1.0)) return std::chrono::milliseconds(1);
    return std::chrono::milliseconds(std::llround(std::min(ms, 86'400'000.0)));
}
