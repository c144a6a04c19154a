#pragma once

#include "interface_monitor/NetworkTrafficSample.h"

#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace Corvidlink {

// The published traffic history: an immutable view, cheap to copy and to keep.
// A view never changes once handed out, so readers (graphs, reports, other
// threads) keep it without copying the samples. Appending writes into spare
// capacity that no earlier view covers, so one new sample costs O(1) amortised.
// Each view knows its own peak rates, carried forward by every append, so the
// graph's scale never walks the history.
class TrafficHistory {
public:
    TrafficHistory() = default;
    explicit TrafficHistory(std::vector<NetworkTrafficSample> samples);

    // This history plus one sample. Only the owner of the history appends.
    TrafficHistory appended(const NetworkTrafficSample& sample) const;

    std::span<const NetworkTrafficSample> samples() const { return {m_data, m_size}; }
    const NetworkTrafficSample* begin() const { return m_data; }
    const NetworkTrafficSample* end() const { return m_data + m_size; }
    std::size_t size() const { return m_size; }
    bool empty() const { return m_size == 0; }
    const NetworkTrafficSample& operator[](std::size_t index) const { return m_data[index]; }
    const NetworkTrafficSample& front() const { return m_data[0]; }
    const NetworkTrafficSample& back() const { return m_data[m_size - 1]; }

    // The largest throughputIn and throughputOut of the samples; none when empty.
    std::optional<double> peakThroughputIn() const { return m_peakIn; }
    std::optional<double> peakThroughputOut() const { return m_peakOut; }

private:
    std::shared_ptr<std::vector<NetworkTrafficSample>> m_storage;
    // Captured when the view is made, so a reader never touches the vector while
    // the owner appends to it.
    const NetworkTrafficSample* m_data = nullptr;
    std::size_t m_size = 0;
    std::optional<double> m_peakIn;
    std::optional<double> m_peakOut;

    void takePeaksOf(const NetworkTrafficSample& sample);
};

}  // namespace Corvidlink
