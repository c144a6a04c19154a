#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <algorithm>

// The longest time the main thread went without running its event loop, measured by a
// timer that should fire every 20 ms: whatever blocks the main thread shows as a gap.
class MainThreadBeat {
public:
    explicit MainThreadBeat(bool startNow = true) {
        m_beat.setInterval(20);
        QObject::connect(&m_beat, &QTimer::timeout, [this] { m_longestGapMs = std::max(m_longestGapMs, m_sinceBeat.restart()); });
        if (startNow) start();
    }
    void start() {
        m_sinceBeat.start();
        m_beat.start();
    }
    qint64 longestGapMs() const { return m_longestGapMs; }

private:
    QElapsedTimer m_sinceBeat;
    qint64 m_longestGapMs = 0;
    QTimer m_beat;
};
