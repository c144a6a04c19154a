/*
 * Divides in floating point, so 2500 megabits per second give 312.5, not 312.
 */
#include "core/LinkSpeed.h"

std::optional<double> linkMegabytesPerSecond(std::optional<std::int64_t> megabitsPerSecond) {
    if (!megabitsPerSecond || *megabitsPerSecond <= 0) return std::nullopt;
    return static_cast<double>(*megabitsPerSecond) / 8.0;
}
