#pragma once

#include <QString>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <utility>

class QTimer;

// The log lines one peer's messages may cause. A peer chooses how often it sends, so
// lines it can cause at will (messages ignored, unexpected, refused or undecodable, the
// error texts it sends, a note per message it sends) would let it fill the disk: of each
// kind only the first few in a while are written, the rest counted and summed up in one
// line when the while is over or the connection ends. An honest peer never gets near
// the limit, so its lines read as they always did. Main thread, like the connections.
class PeerLogLimit {
public:
    static constexpr int linesPerKind = 10;
    static constexpr std::chrono::seconds window{60};
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    explicit PeerLogLimit(Clock clock = &std::chrono::steady_clock::now, int lines = linesPerKind,
                          std::chrono::milliseconds span = window);
    ~PeerLogLimit();
    PeerLogLimit(const PeerLogLimit&) = delete;
    PeerLogLimit& operator=(const PeerLogLimit&) = delete;

    // Writes `kind` + `detail`. Lines are counted by `kind` and level; `kind` must be
    // fixed text (never the peer's), so a peer cannot open new kinds without end.
    void info(const QString& kind, const QString& detail = {}) { write(QStringLiteral("INFO"), kind, detail); }
    void warning(const QString& kind, const QString& detail = {}) { write(QStringLiteral("WARNING"), kind, detail); }
    void error(const QString& kind, const QString& detail = {}) { write(QStringLiteral("ERROR"), kind, detail); }

    // Anyone can open connection after connection, each with a fresh limit of its own.
    // While `wider` is set (one limit for all of them), what this limit lets through,
    // lines and counts alike, is written only when `wider` lets it through too, and
    // counted there otherwise. Null lifts it.
    void alsoWithin(std::shared_ptr<PeerLogLimit> wider) { m_wider = std::move(wider); }

    // One line for each kind with lines held back and not yet summed up:
    // kind + " … (N more suppressed)".
    void flush();

private:
    using TimePoint = std::chrono::steady_clock::time_point;
    struct Kind {
        QString level;
        TimePoint since;
        int written = 0;
        int summaries = 0;  // of narrower limits, written
        quint64 suppressed = 0;
    };
    // The counts of `kind` in the present while, those of an ended while summed up.
    Kind& current(const QString& level, const QString& kind);
    void write(const QString& level, const QString& kind, const QString& detail);
    void hold(Kind& counts, quint64 lines);
    void summarise(const QString& kind, Kind& counts);
    // A narrower limit's count of `held` lines of `kind`.
    void summariseFor(const QString& level, const QString& kind, quint64 held);
    // Nothing more of a kind may come for a long time: its count is due when its while is
    // over all the same.
    void summariseAt(TimePoint due);
    void summariseEndedWindows();

    Clock m_clock;
    int m_linesPerKind;
    std::chrono::milliseconds m_window;
    std::map<std::pair<QString, QString>, Kind> m_kinds;  // by level and kind
    std::shared_ptr<PeerLogLimit> m_wider;
    std::unique_ptr<QTimer> m_summaryTimer;  // made when a line is first held back
};
