// The history thinning of NetworkInterfaceMonitor: pure functions over samples.
#include "interface_monitor/NetworkInterfaceMonitor.h"

#include <algorithm>
#include <cmath>

namespace Corvidlink {

namespace {

// Buckets are counted from timestamp 0, not from the first sample, so a timestamp falls in the
// same bucket whatever samples surround it. With resolution 30, 59.9 has key 1 and 60 has key 2.
// floor keeps negative times apart from bucket 0, where a plain cast would round both towards
// zero. The resolution must not be zero.
std::int64_t bucketKey(double timestamp, double resolution) {
    return static_cast<std::int64_t>(std::floor(timestamp / resolution));
}

bool earlier(const NetworkTrafficSample& a, const NetworkTrafficSample& b) { return a.timestamp < b.timestamp; }

// One aggregated sample per run of equal bucket keys, appended to `out`. The
// input must be in key order.
void appendBuckets(std::span<const NetworkTrafficSample> samples, double resolution,
                   std::vector<NetworkTrafficSample>& out) {
    std::size_t begin = 0;
    while (begin < samples.size()) {
        const std::int64_t key = bucketKey(samples[begin].timestamp, resolution);
        // Starting one past `begin` makes the run at least one sample long, which aggregate needs
        // as it reads the front element.
        std::size_t end = begin + 1;
        while (end < samples.size() && bucketKey(samples[end].timestamp, resolution) == key) ++end;
        out.push_back(NetworkInterfaceMonitor::aggregate(samples.subspan(begin, end - begin), resolution));
        begin = end;
    }
}

void appendDownsampled(std::span<const NetworkTrafficSample> samples, double resolution,
                       std::vector<NetworkTrafficSample>& out) {
    const auto byKey = [resolution](const NetworkTrafficSample& a, const NetworkTrafficSample& b) {
        return bucketKey(a.timestamp, resolution) < bucketKey(b.timestamp, resolution);
    };
    // Order by key is enough: samples may be out of time order inside a bucket, since aggregate
    // looks for the latest one itself.
    if (std::is_sorted(samples.begin(), samples.end(), byKey)) {
        appendBuckets(samples, resolution, out);
        return;
    }
    // A stable sort keeps the input order inside each bucket.
    std::vector<NetworkTrafficSample> sorted(samples.begin(), samples.end());
    std::stable_sort(sorted.begin(), sorted.end(), byKey);
    appendBuckets(sorted, resolution, out);
}

// Stable insertion sort: linear for a list whose parts are sorted and overlap
// only where a bucket's centre passes the first samples of the next tier.
void sortNearlySorted(std::vector<NetworkTrafficSample>& samples) {
    for (std::size_t i = 1; i < samples.size(); ++i) {
        if (!earlier(samples[i], samples[i - 1])) continue;
        NetworkTrafficSample moving = std::move(samples[i]);
        std::size_t j = i;
        // The strict comparison stops at an equal timestamp, so samples of the same time keep
        // their order.
        while (j > 0 && earlier(moving, samples[j - 1])) {
            samples[j] = std::move(samples[j - 1]);
            --j;
        }
        samples[j] = std::move(moving);
    }
}

void keepNewest(std::vector<NetworkTrafficSample>& samples) {
    const std::size_t limit = NetworkInterfaceMonitor::maximumHistorySamples;
    // The excess goes from the front, so the list must already be in time order for the oldest to
    // be the ones dropped.
    if (samples.size() > limit) samples.erase(samples.begin(), samples.end() - static_cast<std::ptrdiff_t>(limit));
}

}  // namespace

std::vector<NetworkTrafficSample> NetworkInterfaceMonitor::consolidate(std::span<const NetworkTrafficSample> samples,
                                                                       double now, const ConsolidationTiers& tiers) {
    std::vector<NetworkTrafficSample> result;
    result.reserve(samples.size());

    if (std::is_sorted(samples.begin(), samples.end(), earlier)) {
        // The usual case: ages fall along the history, so each tier is one
        // contiguous run and nothing needs copying before it is merged.
        const auto isOlderThan = [&](ConsolidationTier tier) {
            // Relies on the enumerators running from raw to tier3 and on falling ages, so that the
            // answer is true first and false after. With the default tiers and now = 10000,
            // timestamp 6400 (age 3600) is tier2, 6401 is tier1 and 9701 is raw.
            return [&, tier](const NetworkTrafficSample& s) { return tiers.tierForAge(now - s.timestamp) > tier; };
        };
        const auto t3End = std::partition_point(samples.begin(), samples.end(), isOlderThan(ConsolidationTier::tier2));
        const auto t2End = std::partition_point(t3End, samples.end(), isOlderThan(ConsolidationTier::tier1));
        const auto t1End = std::partition_point(t2End, samples.end(), isOlderThan(ConsolidationTier::raw));
        appendBuckets({samples.begin(), t3End}, tiers.tier3Resolution, result);
        appendBuckets({t3End, t2End}, tiers.tier2Resolution, result);
        appendBuckets({t2End, t1End}, tiers.tier1Resolution, result);
        result.insert(result.end(), t1End, samples.end());
        // A centre can lie past samples that stayed in the finer tier: with now = 10000, timestamp
        // 6400 goes to the 30-second bucket 6390 to 6420, whose centre 6405 comes after the tier1
        // samples from 6401 on.
        sortNearlySorted(result);
        keepNewest(result);
        return result;
    }

    // Out of time order the tiers are no longer contiguous, so each sample is copied to the list
    // of its own tier first.
    std::vector<NetworkTrafficSample> raw, tier1, tier2, tier3;
    for (const NetworkTrafficSample& sample : samples) {
        switch (tiers.tierForAge(now - sample.timestamp)) {
        case ConsolidationTier::raw: raw.push_back(sample); break;
        case ConsolidationTier::tier1: tier1.push_back(sample); break;
        case ConsolidationTier::tier2: tier2.push_back(sample); break;
        case ConsolidationTier::tier3: tier3.push_back(sample); break;
        }
    }
    appendDownsampled(tier3, tiers.tier3Resolution, result);
    appendDownsampled(tier2, tiers.tier2Resolution, result);
    appendDownsampled(tier1, tiers.tier1Resolution, result);
    result.insert(result.end(), raw.begin(), raw.end());
    // The raw samples were appended in input order, so the nearly sorted assumption fails here and
    // a full sort is needed before the oldest are cut off.
    std::stable_sort(result.begin(), result.end(), earlier);
    keepNewest(result);
    return result;
}

// One resolution for all samples, whatever their age. The result is in bucket order and, unlike
// that of consolidate, has no limit on its length.
std::vector<NetworkTrafficSample> NetworkInterfaceMonitor::downsample(std::span<const NetworkTrafficSample> samples,
                                                                      double resolution) {
    std::vector<NetworkTrafficSample> result;
    appendDownsampled(samples, resolution, result);
    return result;
}

// The bucket must not be empty, and its samples must share one key, as the centre is worked out
// from the first alone.
NetworkTrafficSample NetworkInterfaceMonitor::aggregate(std::span<const NetworkTrafficSample> bucket,
                                                        double resolution) {
    const NetworkTrafficSample& first = bucket.front();
    const NetworkTrafficSample* latest = &first;
    double sumIn = 0, sumOut = 0;
    for (const NetworkTrafficSample& sample : bucket) {
        // Byte counts are running counters, so the bucket takes those of its latest sample instead
        // of a sum or mean. On equal timestamps the earlier element stays.
        if (sample.timestamp > latest->timestamp) latest = &sample;
        sumIn += sample.throughputIn;
        sumOut += sample.throughputOut;
    }
    const double count = static_cast<double>(bucket.size());
    // With resolution 30 a first timestamp of 65 gives (2 + 0.5) * 30 = 75. The centre lies inside
    // its own bucket, so bucketing it again at this resolution leaves it in place.
    const double centre = (std::floor(first.timestamp / resolution) + 0.5) * resolution;
    return NetworkTrafficSample(centre, latest->bytesIn, latest->bytesOut, first.isVirtualInterface, sumIn / count,
                                sumOut / count);
}

}  // namespace Corvidlink
