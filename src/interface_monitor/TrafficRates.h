#pragma once

#include <QStringView>

#include <cstdint>

namespace Corvidlink {

// Width of the byte counters a platform hands out: the link-level counters of
// BSD interface data are 32 bits wide and wrap; Linux keeps 64-bit counters.
enum class CounterWidth { bits32, bits64 };

// Bytes moved between two readings of one counter. A counter that went down has
// wrapped (32-bit: the distance across the wrap, when that is below 1e9 bytes) or
// restarted from 0 (every other case: the new value is the difference).
std::uint64_t counterDifference(std::uint64_t previous, std::uint64_t current, CounterWidth width);

inline constexpr double maximumThroughputMBps = 10000.0;

// MB/s (1 MB = 1,048,576 bytes) over elapsed seconds, capped at maximumThroughputMBps.
double throughputMBps(std::uint64_t bytes, double elapsedSeconds);

// Where counters count a bridge's sends twice: a virtual interface named
// "bridge..." has its send direction halved, never its receive direction.
bool halvesSentBytes(QStringView interfaceID, bool isVirtual);

}  // namespace Corvidlink
