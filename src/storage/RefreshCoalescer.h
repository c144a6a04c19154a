#pragma once

#include <QObject>
#include <QTimer>

#include <chrono>
#include <functional>
#include <optional>

// How long a refresh asked for at `now` must wait so that two refreshes are at least
// `minimumInterval` apart; nothing when it may run at once.
std::optional<std::chrono::steady_clock::duration> refreshDelay(std::chrono::steady_clock::time_point now,
                                                                std::optional<std::chrono::steady_clock::time_point> last,
                                                                std::chrono::steady_clock::duration minimumInterval);

// Rate-limits a refresh without losing one: a request inside the interval becomes a
// single trailing refresh at the interval's end, however many requests came in.
// Main thread (or the thread of its parent).
class RefreshCoalescer : public QObject {
    Q_OBJECT
public:
    RefreshCoalescer(std::chrono::milliseconds minimumInterval, std::function<void()> refresh, QObject* parent = nullptr);

    void request();
    bool hasPendingRefresh() const { return m_trailing.isActive(); }

private:
    void run();

    std::chrono::milliseconds m_minimumInterval;
    std::function<void()> m_refresh;
    std::optional<std::chrono::steady_clock::time_point> m_last;
    QTimer m_trailing;
};
