#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

enum class PeerRole;

// What the main test view decides from the model's state without drawing anything.
namespace TolmViewRules {

// What the results card shows.
enum class ResultsBranch { progress, swarmSummary, resultItem, compactSummary, lucidCachePanel, idlePrompt };

struct ResultsInputs {
    bool isRunningTest = false;
    bool isPostTestView = false;
    // Cycle count of the latest result; none when there is no result.
    std::optional<std::size_t> latestResultCycles;
    bool hasAggregatedResults = false;
    bool hasLucidCacheCommand = false;
};
ResultsBranch resultsBranch(const ResultsInputs& in);

// The client-only parts (banners, client mode of the panel and graph) show only once
// the model holds a peer manager (`role` given) whose role is client.
bool isClientMode(std::optional<PeerRole> role);

// The link's top speed in MB/s for the graph; unknown for a missing or non-positive
// link speed.
std::optional<double> networkMaxSpeedMBps(std::optional<std::int64_t> speedMbps);

// The MTU worth showing: none when unknown or too small to be a real link's.
std::optional<std::int64_t> displayedMTU(std::optional<std::int64_t> mtu);

// A value-change handler fires only when the observed value differs from the last one
// it saw; the first observation only records the value.
template <typename T>
class ChangeWatcher {
public:
    // True when `value` differs from the value seen before (never on the first call).
    bool update(const T& value) {
        if (!m_seen) {
            m_seen = true;
            m_last = value;
            return false;
        }
        if (m_last == value) return false;
        m_last = value;
        return true;
    }
    void reset() {
        m_seen = false;
        m_last = T();
    }

private:
    bool m_seen = false;
    T m_last{};
};

}  // namespace TolmViewRules
