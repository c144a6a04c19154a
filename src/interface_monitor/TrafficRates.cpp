/*
 * Turns counter readings into byte differences and capped rates, without keeping state between
 * calls.
 */
#include "interface_monitor/TrafficRates.h"

#include <algorithm>

namespace Corvidlink {

std::uint64_t counterDifference(std::uint64_t previous, std::uint64_t current, CounterWidth width) {
    if (current >= previous) return current - previous;
    if (width == CounterWidth::bits32 && previous <= 0xFFFFFFFFull) {
        // From 4294967000 to 500 the distance is 296 + 500 = 796 bytes.
        const std::uint64_t acrossWrap = 4294967296ull - previous + current;
        if (acrossWrap < 1000000000ull) return acrossWrap;
    }
    return current;
}

double throughputMBps(std::uint64_t bytes, double elapsedSeconds) {
    // The elapsed time must be above zero; the cap limits only the upper end.
    const double rate = static_cast<double>(bytes) / elapsedSeconds / 1048576.0;
    return std::min(rate, maximumThroughputMBps);
}

bool halvesSentBytes(QStringView interfaceID, bool isVirtual) {
    return isVirtual && interfaceID.startsWith(u"bridge");
}

}  // namespace Corvidlink
