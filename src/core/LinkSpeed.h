#pragma once

#include <cstdint>
#include <optional>

// What a link of the given speed in megabits per second carries at most, in MB/s
// (eight bits a byte). A speed that is missing, 0 or less is an unknown link: nothing,
// so no scale is ever made zero-wide or negative from it.
std::optional<double> linkMegabytesPerSecond(std::optional<std::int64_t> megabitsPerSecond);
