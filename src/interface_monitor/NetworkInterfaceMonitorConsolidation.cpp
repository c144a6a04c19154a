// The history thinning of NetworkInterfaceMonitor: pure functions over samples.
#include "interface_monitor/NetworkInterfaceMonitor.h"

#include <algorithm>
#include <cmath>

namespace Corvidlink {

namespace {

std::int64_t bucketKey(double timestamp, double resolution) {
    return static_cast<std::int64_t>(std::floor(timestamp / resolution));
}

bool earlier(const NetworkTrafficSample& a, const NetworkTrafficSample& b) { return a.timestamp < b.timestamp; }

}  // namespace

std::vector<NetworkTrafficSample> NetworkInterfaceMonitor::consolidate(std::span<const NetworkTrafficSample> samples,
                                                                       double now, const ConsolidationTiers& tiers) {
    std::vector<NetworkTrafficSample> raw, tier1, tier2, tier3;
    for (const NetworkTrafficSample& sample : samples) {
        switch (tiers.tierForAge(now - sample.timestamp)) {
        case ConsolidationTier::raw: raw.push_back(sample); break;
        case ConsolidationTier::tier1: tier1.push_back(sample); break;
        case ConsolidationTier::tier2: tier2.push_back(sample); break;
        case ConsolidationTier::tier3: tier3.push_back(sample); break;
        }
    }

    std::vector<NetworkTrafficSample> result = downsample(tier3, tiers.tier3Resolution);
    const auto append = [&result](const std::vector<NetworkTrafficSample>& part) {
        result.insert(result.end(), part.begin(), part.end());
    };
    append(downsample(tier2, tiers.tier2Resolution));
    append(downsample(tier1, tiers.tier1Resolution));
    append(raw);
    std::stable_sort(result.begin(), result.end(), earlier);

    if (result.size() > maximumHistorySamples)
        result.erase(result.begin(), result.end() - static_cast<std::ptrdiff_t>(maximumHistorySamples));
    return result;
}

std::vector<NetworkTrafficSample> NetworkInterfaceMonitor::downsample(std::span<const NetworkTrafficSample> samples,
                                                                      double resolution) {
    std::vector<NetworkTrafficSample> result;
    if (samples.empty()) return result;

    // Buckets are runs of equal keys. The history is kept sorted, so the input
    // nearly always is too; otherwise a stable sort by key keeps the input order
    // inside each bucket.
    std::vector<NetworkTrafficSample> sorted;
    const bool inKeyOrder = std::is_sorted(samples.begin(), samples.end(), [resolution](const auto& a, const auto& b) {
        return bucketKey(a.timestamp, resolution) < bucketKey(b.timestamp, resolution);
    });
    if (!inKeyOrder) {
        sorted.assign(samples.begin(), samples.end());
        std::stable_sort(sorted.begin(), sorted.end(), [resolution](const auto& a, const auto& b) {
            return bucketKey(a.timestamp, resolution) < bucketKey(b.timestamp, resolution);
        });
        samples = sorted;
    }

    std::size_t begin = 0;
    while (begin < samples.size()) {
        const std::int64_t key = bucketKey(samples[begin].timestamp, resolution);
        std::size_t end = begin + 1;
        while (end < samples.size() && bucketKey(samples[end].timestamp, resolution) == key) ++end;
        result.push_back(aggregate(samples.subspan(begin, end - begin), resolution));
        begin = end;
    }
    return result;
}

NetworkTrafficSample NetworkInterfaceMonitor::aggregate(std::span<const NetworkTrafficSample> bucket,
                                                        double resolution) {
    const NetworkTrafficSample& first = bucket.front();
    const NetworkTrafficSample* latest = &first;
    double sumIn = 0, sumOut = 0;
    for (const NetworkTrafficSample& sample : bucket) {
        if (sample.timestamp > latest->timestamp) latest = &sample;
        sumIn += sample.throughputIn;
        sumOut += sample.throughputOut;
    }
    const double count = static_cast<double>(bucket.size());
    const double centre = (std::floor(first.timestamp / resolution) + 0.5) * resolution;
    return NetworkTrafficSample(centre, latest->bytesIn, latest->bytesOut, first.isVirtualInterface, sumIn / count,
                                sumOut / count);
}

}  // namespace Corvidlink
