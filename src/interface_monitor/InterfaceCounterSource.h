#pragma once

#include "interface_monitor/TrafficRates.h"

#include <QString>

#include <cstdint>
#include <optional>

namespace Corvidlink {

struct InterfaceCounters {
    std::uint64_t bytesIn = 0;
    std::uint64_t bytesOut = 0;
    // The interface does not exist (the counters then read 0).
    bool missing = false;
    // The name now leads to another device than at the reading before (names swapped),
    // or, after readings that found it missing, to a device that was there already when
    // it went missing (renamed to it): these counters are not the earlier ones'.
    bool anotherDevice = false;
    bool operator==(const InterfaceCounters&) const = default;

    static InterfaceCounters ofMissingInterface() { return {0, 0, true}; }
};

// Where the monitor reads an interface's byte counters. One implementation per
// platform; the monitor only sees this seam.
class InterfaceCounterSource {
public:
    virtual ~InterfaceCounterSource() = default;

    virtual CounterWidth counterWidth() const = 0;

    // True where a virtual "bridge..." interface counts every byte it sends twice
    // (macOS's interface data does). The sampler then halves that direction.
    virtual bool countsBridgeSendsTwice() const = 0;

    // Runs on the monitor's sample thread. Nothing when the counters cannot be
    // read at all (that reading is skipped); (0, 0), marked missing, for an interface
    // that does not exist, so a vanished interface keeps producing samples.
    virtual std::optional<InterfaceCounters> readInterfaceCounters(const QString& interfaceID) = 0;
};

}  // namespace Corvidlink
