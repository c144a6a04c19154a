/*
 * Builds history views that share one sample vector where possible. An append either extends the
 * shared vector or copies this view's samples to a larger one, then gives the new view its own
 * pointer, size and peaks.
 */
#include "interface_monitor/TrafficHistory.h"

#include <algorithm>

namespace Corvidlink {

TrafficHistory::TrafficHistory(std::vector<NetworkTrafficSample> samples)
    : m_storage(std::make_shared<std::vector<NetworkTrafficSample>>(std::move(samples))),
      m_data(m_storage->data()),
      m_size(m_storage->size()) {
    for (const NetworkTrafficSample& sample : *m_storage) takePeaksOf(sample);
}

void TrafficHistory::takePeaksOf(const NetworkTrafficSample& sample) {
    // value_or lets the first sample set the peak, even at a rate of 0.
    m_peakIn = std::max(m_peakIn.value_or(sample.throughputIn), sample.throughputIn);
    m_peakOut = std::max(m_peakOut.value_or(sample.throughputOut), sample.throughputOut);
}

TrafficHistory TrafficHistory::appended(const NetworkTrafficSample& sample) const {
    TrafficHistory result;
    // In place only when this view ends where the storage ends and the sample fits
    // without moving the elements other views point at.
    if (m_storage && m_storage->size() == m_size && m_size < m_storage->capacity()) {
        result.m_storage = m_storage;
    } else {
        // Also taken when an older view is appended to: its samples are copied, leaving the newer
        // views' later samples alone.
        auto storage = std::make_shared<std::vector<NetworkTrafficSample>>();
        // Doubling keeps copies rare: a full 64 grows to 128.
        storage->reserve(std::max<std::size_t>(64, m_size * 2));
        storage->assign(begin(), end());
        result.m_storage = std::move(storage);
    }
    result.m_storage->push_back(sample);
    result.m_data = result.m_storage->data();
    result.m_size = result.m_storage->size();
    result.m_peakIn = m_peakIn;
    result.m_peakOut = m_peakOut;
    result.takePeaksOf(sample);
    return result;
}

}  // namespace Corvidlink
