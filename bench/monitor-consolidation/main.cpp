// Costs of the traffic monitor's history: one consolidation of a full history
// (goal: under 5 ms) and one reading plus its publication (goal: O(1), the same
// cost whatever the history's length).
#include "interface_monitor/NetworkInterfaceMonitor.h"
#include "interface_monitor/SysfsCounterSource.h"
#include "interface_monitor/TrafficHistory.h"
#include "interface_monitor/TrafficSampler.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <vector>

using namespace Corvidlink;
using Clock = std::chrono::steady_clock;

namespace {

constexpr double now = 1'700'000'000.0;

// What a monitor holds after running for two days at 0.1 s: 300 s raw, one
// sample a second up to an hour, one per 30 s up to a day, one per 300 s beyond,
// plus the raw readings of one consolidation interval not yet consolidated.
std::vector<NetworkTrafficSample> steadyStateHistory() {
    std::vector<NetworkTrafficSample> samples;
    auto add = [&](double from, double to, double step) {
        for (double age = from; age > to; age -= step) samples.emplace_back(now - age, 1, 2, false, 3.0, 4.0);
    };
    add(172800, 86400, 300);
    add(86400, 3600, 30);
    add(3600, 300, 1);
    add(300, 0, 0.1);
    return samples;
}

// Worst case: a full cap of 10 Hz readings all old enough to be merged into one-second buckets.
std::vector<NetworkTrafficSample> allTier1History() {
    std::vector<NetworkTrafficSample> samples;
    for (int i = 15100; i > 0; --i) samples.emplace_back(now - 300 - i * 0.1, 1, 2, false, 3.0, 4.0);
    return samples;
}

std::vector<NetworkTrafficSample> allRawHistory() {
    std::vector<NetworkTrafficSample> samples;
    for (int i = 15100; i > 0; --i) samples.emplace_back(now - i * 0.019, 1, 2, false, 3.0, 4.0);
    return samples;
}

struct Figures { double median, worst; };

Figures time(int repetitions, const std::function<void()>& work) {
    std::vector<double> ms;
    for (int i = 0; i < repetitions; ++i) {
        const auto start = Clock::now();
        work();
        ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    std::sort(ms.begin(), ms.end());
    return {ms[ms.size() / 2], ms.back()};
}

}  // namespace

int main() {
    bool met = true;
    const struct { const char* name; std::vector<NetworkTrafficSample> history; } shapes[] = {
        {"two days at 10 Hz, consolidated", steadyStateHistory()},
        {"15100 readings all due for 1 s buckets", allTier1History()},
        {"15100 raw readings (cap applies)", allRawHistory()},
    };
    std::printf("consolidation (goal < 5 ms)\n");
    for (const auto& shape : shapes) {
        std::size_t kept = 0;
        const Figures f = time(200, [&] {
            kept = NetworkInterfaceMonitor::consolidate(shape.history, now, ConsolidationTiers::defaults()).size();
        });
        std::printf("  %-42s %6zu -> %5zu samples: median %.3f ms, worst %.3f ms\n", shape.name, shape.history.size(),
                    kept, f.median, f.worst);
        met = met && f.median < 5.0;
    }

    // One reading: two preads of counters that stay open, the rate, the sample.
    std::printf("one reading and its publication (goal: the same cost at any history length)\n");
    TrafficSampler sampler(std::make_unique<SysfsCounterSource>(), Clock::now());
    Clock::time_point t = Clock::now();
    double wall = now;
    sampler.takeBaseline("lo", false, wall, t);
    constexpr int readings = 100000;
    const auto readStart = Clock::now();
    for (int i = 0; i < readings; ++i) {
        t += std::chrono::milliseconds(100);
        wall += 0.1;
        (void)sampler.takeSample("lo", false, wall, t);
    }
    const double readNs = std::chrono::duration<double, std::nano>(Clock::now() - readStart).count() / readings;
    std::printf("  reading the loopback counters:             %.0f ns per reading\n", readNs);

    for (const std::size_t length : {std::size_t(100), std::size_t(15000)}) {
        TrafficHistory history;
        for (std::size_t i = 0; i < length; ++i) history = history.appended(NetworkTrafficSample(now + i, 0, 0, false));
        const TrafficHistory reader = history;  // a view kept by a graph meanwhile
        constexpr int appends = 200000;
        const auto start = Clock::now();
        for (int i = 0; i < appends; ++i) history = history.appended(NetworkTrafficSample(now + length + i, 0, 0, false));
        const double ns = std::chrono::duration<double, std::nano>(Clock::now() - start).count() / appends;
        std::printf("  appending to a history of %5zu samples:    %.0f ns per sample (reader still sees %zu)\n", length,
                    ns, reader.size());
    }
    std::printf(met ? "goals met\n" : "GOAL MISSED\n");
    return met ? 0 : 1;
}
