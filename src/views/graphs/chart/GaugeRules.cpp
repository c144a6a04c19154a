/*
 * Turns a throughput into a ring fill and a percentage. Both take their scale from linkMaximum;
 * when it has none, fraction falls back to another scale, while percentOfMax gives no answer. The
 * remaining functions are plain choices on the state of the run.
 */
#include "views/graphs/chart/GaugeRules.h"

#include "core/LinkSpeed.h"

#include <algorithm>
#include <cmath>

namespace GaugeRules {

std::optional<double> linkMaximum(std::optional<std::int64_t> maxSpeedMbps, std::optional<std::int64_t> mtu) {
    const auto link = linkMegabytesPerSecond(maxSpeedMbps);
    if (!link) return std::nullopt;
    const std::int64_t m = mtu.value_or(1500);
    // At 40 or below the factor in the next step would be zero, negative or a division by zero.
    if (m <= 40) return std::nullopt;
    // With an MTU of 1500 the factor is 1460 / 1500, about 0.973, so a 125 MB/s link gives about
    // 121.7.
    const double limit = *link * (static_cast<double>(m - 40) / static_cast<double>(m));
    if (!std::isfinite(limit) || limit <= 0) return std::nullopt;
    return limit;
}

double fraction(double value, std::optional<std::int64_t> maxSpeedMbps, std::optional<std::int64_t> mtu,
                std::optional<double> dynamicMaxY) {
    double scale = 200.0;
    if (const auto link = linkMaximum(maxSpeedMbps, mtu)) scale = *link;
    else if (dynamicMaxY && std::isfinite(*dynamicMaxY) && *dynamicMaxY > 0) scale = *dynamicMaxY;
    const double f = value / scale;
    // Comparisons with NaN are false, so the clamp would pass it through.
    if (std::isnan(f)) return 0;
    return std::clamp(f, 0.0, 1.0);
}

std::optional<std::int64_t> percentOfMax(double value, std::optional<std::int64_t> maxSpeedMbps,
                                         std::optional<std::int64_t> mtu) {
    const auto link = linkMaximum(maxSpeedMbps, mtu);
    if (!link) return std::nullopt;
    double p = value / *link * 100.0;
    if (std::isnan(p)) return 0;
    p = std::min(p, 100.0);
    // A negative value is shown as it is, like the number beside it.
    if (p < -1e18) return static_cast<std::int64_t>(-1e18);
    // Truncation keeps 99.9 at 99, so a value just short of the maximum does not read as full.
    return static_cast<std::int64_t>(std::trunc(p));
}

double displayedValue(double value, bool isPostTest, bool hasChartData, double liveValue) {
    return (!isPostTest && hasChartData) ? liveValue : value;
}

bool switchVisible(bool isHoveringControls, bool isPostTest, bool isRunningTest) {
    return isHoveringControls || (!isPostTest && !isRunningTest);
}

}  // namespace GaugeRules
