#include "views/main/TolmViewRules.h"

#include "multiclient/TolmPeerManager.h"

namespace TolmViewRules {

ResultsBranch resultsBranch(const ResultsInputs& in) {
    if (in.isRunningTest) return ResultsBranch::progress;
    if (in.isPostTestView && in.latestResultCycles) {
        if (in.hasAggregatedResults) return ResultsBranch::swarmSummary;
        if (*in.latestResultCycles < 2) return ResultsBranch::resultItem;
        return ResultsBranch::compactSummary;
    }
    return in.hasLucidCacheCommand ? ResultsBranch::lucidCachePanel : ResultsBranch::idlePrompt;
}

bool isClientMode(std::optional<PeerRole> role) { return role == PeerRole::client; }

std::optional<double> networkMaxSpeedMBps(std::optional<std::int64_t> speedMbps) {
    if (!speedMbps || *speedMbps <= 0) return std::nullopt;
    return static_cast<double>(*speedMbps) * 0.125;
}

std::optional<std::int64_t> displayedMTU(std::optional<std::int64_t> mtu) {
    if (!mtu || *mtu <= 40) return std::nullopt;
    return mtu;
}

}  // namespace TolmViewRules
