/*
 * Spaces out calls to a callback: the first request runs it at once, while one that comes too soon
 * arms a single-shot timer that absorbs later requests until it fires.
 */
#include "storage/RefreshCoalescer.h"

std::optional<std::chrono::steady_clock::duration> refreshDelay(std::chrono::steady_clock::time_point now,
                                                                std::optional<std::chrono::steady_clock::time_point> last,
                                                                std::chrono::steady_clock::duration minimumInterval) {
    if (!last || now - *last >= minimumInterval) return std::nullopt;
    return *last + minimumInterval - now;
}

RefreshCoalescer::RefreshCoalescer(std::chrono::milliseconds minimumInterval, std::function<void()> refresh,
                                   QObject* parent)
    : QObject(parent), m_minimumInterval(minimumInterval), m_refresh(std::move(refresh)) {
    m_trailing.setSingleShot(true);
    m_trailing.setTimerType(Qt::PreciseTimer);
    connect(&m_trailing, &QTimer::timeout, this, &RefreshCoalescer::run);
}

void RefreshCoalescer::request() {
    if (m_trailing.isActive()) return;
    const auto delay = refreshDelay(std::chrono::steady_clock::now(), m_last, m_minimumInterval);
    if (!delay) {
        run();
        return;
    }
    // Rounded up, because a wait of 0.4 ms cut to 0 would fire before the interval was over.
    m_trailing.start(std::chrono::ceil<std::chrono::milliseconds>(*delay));
}

void RefreshCoalescer::run() {
    // Stamped before the callback, so intervals run from start to start, however long the refresh
    // takes.
    m_last = std::chrono::steady_clock::now();
    m_refresh();
}
