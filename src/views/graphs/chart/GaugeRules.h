#pragma once

#include <cstdint>
#include <optional>

// How a ring gauge scales one direction's throughput: against the usable capacity of
// the network link when its speed is known, else against the graph's y-maximum.
namespace GaugeRules {

// Usable MB/s of a link: speed × 0.125 × (mtu − 40) / mtu, the MTU 1500 when unknown.
// None when the link is unknown or implausible (speed ≤ 0, MTU ≤ 40, not finite).
std::optional<double> linkMaximum(std::optional<std::int64_t> maxSpeedMbps, std::optional<std::int64_t> mtu);

// Share of the ring to fill, 0 to 1 (a value that is not a number fills nothing).
// Without a link maximum the full scale is dynamicMaxY when it is finite and
// positive, else 200 MB/s.
double fraction(double value, std::optional<std::int64_t> maxSpeedMbps, std::optional<std::int64_t> mtu,
                std::optional<double> dynamicMaxY);

// The value as a whole percentage (truncated) of the link maximum, at most 100; none
// without a link maximum.
std::optional<std::int64_t> percentOfMax(double value, std::optional<std::int64_t> maxSpeedMbps,
                                         std::optional<std::int64_t> mtu);

// The value the gauge shows: the live value of the latest phase while a run's points
// are on the live graph, else the stored value.
double displayedValue(double value, bool isPostTest, bool hasChartData, double liveValue);

// The phase switch shows while the pointer is over the panel, or when neither a run
// nor a finished run is on show.
bool switchVisible(bool isHoveringControls, bool isPostTest, bool isRunningTest);

}  // namespace GaugeRules
