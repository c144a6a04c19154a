#pragma once

// A peer's silence is checked by a timer on the thread that also reads the peer. When a
// tick comes late, that thread was held up (a busy or suspended process) and the peer's
// answers may be waiting unread behind it: the silence measured is partly our own. Such a
// tick does not judge; the next one does, whenever it comes, so a thread that is always
// late still drops a silent peer.

#include <chrono>
#include <optional>

class LateTickGrace {
public:
    using Clock = std::chrono::steady_clock;

    // True when the tick at `now` must not judge the peer's silence.
    bool excuses(Clock::time_point now, std::chrono::milliseconds interval) {
        const bool late = m_previous && now - *m_previous > 2 * interval;
        m_previous = now;
        m_excused = late && !m_excused;
        return m_excused;
    }

    void reset() {
        m_previous.reset();
        m_excused = false;
    }

private:
    std::optional<Clock::time_point> m_previous;
    bool m_excused = false;
};
