#pragma once

#include <QString>

namespace Corvidlink {

enum class ConsolidationTier { raw, tier1, tier2, tier3 };

// How the history is thinned as it ages; all values in seconds. Age bounds are
// exclusive upper bounds: a sample exactly rawMaxAge old belongs to tier 1.
struct ConsolidationTiers {
    double rawMaxAge = 300;
    double tier1MaxAge = 3600;
    double tier2MaxAge = 86400;
    double tier1Resolution = 1.0;
    double tier2Resolution = 30;
    double tier3Resolution = 300;
    double consolidationInterval = 10;

    static const ConsolidationTiers& defaults();

    // The tier of a sample of this age; a negative age (a sample from the future) is raw.
    ConsolidationTier tierForAge(double age) const {
        if (age < rawMaxAge) return ConsolidationTier::raw;
        if (age < tier1MaxAge) return ConsolidationTier::tier1;
        if (age < tier2MaxAge) return ConsolidationTier::tier2;
        return ConsolidationTier::tier3;
    }

    bool operator==(const ConsolidationTiers&) const = default;
};

struct NetworkMonitorConfiguration {
    double samplingInterval = 0.1;  // seconds between two counter readings
    double historyDuration = 60.0;  // what the owner shows; stored and reported, never used to trim
    ConsolidationTiers tiers = ConsolidationTiers::defaults();
    QString queueLabel = QStringLiteral("com.corvidlink.monitor");

    static const NetworkMonitorConfiguration& defaults();

    // Name of the monitor's sampling thread.
    QString sampleQueueLabel() const { return queueLabel + QStringLiteral(".sampleQueue"); }

    bool operator==(const NetworkMonitorConfiguration&) const = default;
};

}  // namespace Corvidlink
