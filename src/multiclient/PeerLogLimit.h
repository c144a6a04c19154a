#pragma once

#include <QString>

#include <chrono>
#include <functional>
#include <map>
#include <utility>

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

    explicit PeerLogLimit(Clock clock = &std::chrono::steady_clock::now, int lines = linesPerKind);
    ~PeerLogLimit();
    PeerLogLimit(const PeerLogLimit&) = delete;
    PeerLogLimit& operator=(const PeerLogLimit&) = delete;

    // Writes `kind` + `detail`. Lines are counted by `kind` and level; `kind` must be
    // fixed text (never the peer's), so a peer cannot open new kinds without end.
    void info(const QString& kind, const QString& detail = {}) { write(QStringLiteral("INFO"), kind, detail); }
    void warning(const QString& kind, const QString& detail = {}) { write(QStringLiteral("WARNING"), kind, detail); }
    void error(const QString& kind, const QString& detail = {}) { write(QStringLiteral("ERROR"), kind, detail); }

    // One line for each kind with lines held back and not yet summed up:
    // kind + " … (N more suppressed)".
    void flush();

private:
    struct Kind {
        QString level;
        std::chrono::steady_clock::time_point since;
        int written = 0;
        quint64 suppressed = 0;
    };
    void write(const QString& level, const QString& kind, const QString& detail);
    static void summarise(const QString& kind, Kind& counts);

    Clock m_clock;
    int m_linesPerKind;
    std::map<std::pair<QString, QString>, Kind> m_kinds;  // by level and kind
};
