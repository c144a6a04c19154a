/*
 * Turns plain values into display decisions and keeps no state between calls, so the functions can
 * be called in any order.
 */
#include "views/main/TolmViewRules.h"

#include "core/LinkSpeed.h"
#include "multiclient/TolmPeerManager.h"

namespace TolmViewRules {

ResultsBranch resultsBranch(const ResultsInputs& in) {
    if (in.isRunningTest) return ResultsBranch::progress;
    if (in.isPostTestView && in.latestResultCycles) {
        // Aggregated results win over the cycle count, so even a one-cycle result shows the swarm
        // summary when they exist.
        if (in.hasAggregatedResults) return ResultsBranch::swarmSummary;
        if (*in.latestResultCycles < 2) return ResultsBranch::resultItem;
        return ResultsBranch::compactSummary;
    }
    return in.hasLucidCacheCommand ? ResultsBranch::lucidCachePanel : ResultsBranch::idlePrompt;
}

bool isClientMode(std::optional<PeerRole> role) { return role == PeerRole::client; }

std::optional<double> networkMaxSpeedMBps(std::optional<std::int64_t> speedMbps) {
    return linkMegabytesPerSecond(speedMbps);
}

std::optional<std::int64_t> displayedMTU(std::optional<std::int64_t> mtu) {
    // The limit itself is rejected: 40 gives none, 41 comes back unchanged.
    if (!mtu || *mtu <= 40) return std::nullopt;
    return mtu;
}

}  // namespace TolmViewRules
