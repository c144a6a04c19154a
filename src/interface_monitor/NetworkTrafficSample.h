#pragma once

#include <QUuid>

#include <cstdint>

namespace Corvidlink {

// One point of an interface's traffic history. The byte counts are the
// interface's counters at that moment, not differences; rates are in MB/s
// (1 MB = 1,048,576 bytes).
struct NetworkTrafficSample {
    QUuid id;                    // fresh for every sample made, aggregated ones too
    double timestamp = 0;        // seconds since 1970; a bucket's centre for aggregated samples
    std::uint64_t bytesIn = 0;
    std::uint64_t bytesOut = 0;
    bool isVirtualInterface = false;
    double throughputIn = 0;
    double throughputOut = 0;

    NetworkTrafficSample(double timestamp, std::uint64_t bytesIn, std::uint64_t bytesOut, bool isVirtualInterface)
        : NetworkTrafficSample(timestamp, bytesIn, bytesOut, isVirtualInterface, 0, 0) {}

    NetworkTrafficSample(double timestamp, std::uint64_t bytesIn, std::uint64_t bytesOut, bool isVirtualInterface,
                         double throughputIn, double throughputOut)
        : id(QUuid::createUuid()),
          timestamp(timestamp),
          bytesIn(bytesIn),
          bytesOut(bytesOut),
          isVirtualInterface(isVirtualInterface),
          throughputIn(throughputIn),
          throughputOut(throughputOut) {}
};

}  // namespace Corvidlink
