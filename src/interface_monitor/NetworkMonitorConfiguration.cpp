/*
 * Each settings struct has one shared constant instance, built from its default member values on
 * the first call.
 */
#include "interface_monitor/NetworkMonitorConfiguration.h"

namespace Corvidlink {

const ConsolidationTiers& ConsolidationTiers::defaults() {
    static const ConsolidationTiers tiers;
    return tiers;
}

const NetworkMonitorConfiguration& NetworkMonitorConfiguration::defaults() {
    static const NetworkMonitorConfiguration configuration;
    return configuration;
}

}  // namespace Corvidlink
