#pragma once

#include <chrono>

// A wall-clock instant for timestamps that are stored or sent, held as floating-point
// seconds since 1970-01-01 00:00:00 UTC so that it survives a JSON number unchanged.
// Durations and time-outs use std::chrono::steady_clock instead.
using WallTime = std::chrono::time_point<std::chrono::system_clock, std::chrono::duration<double>>;

inline WallTime wallNow() { return std::chrono::system_clock::now(); }

inline double secondsSince1970(WallTime time) { return time.time_since_epoch().count(); }
inline WallTime fromSecondsSince1970(double seconds) { return WallTime(std::chrono::duration<double>(seconds)); }

// Some records count from 2001-01-01 00:00:00 UTC instead.
inline constexpr double secondsFrom1970To2001 = 978307200.0;
inline double secondsSince2001(WallTime time) { return secondsSince1970(time) - secondsFrom1970To2001; }
inline WallTime fromSecondsSince2001(double seconds) { return fromSecondsSince1970(seconds + secondsFrom1970To2001); }
