/*
 * Limits repeated log lines by counting them per level and kind within a window of time. The first
 * lines of a window are written and later ones only counted, until the next line after the window,
 * the timer or flush turns the count into one summary line. A limit with a wider one passes its
 * lines and counts on to that, which applies its own allowance.
 */
#include "multiclient/PeerLogLimit.h"

#include "core/LogManager.h"

#include <QTimer>

#include <algorithm>
#include <optional>

namespace {

// The trim removes the space a kind may end in: "Ignored " with 5 held reads "Ignored … (5 more
// suppressed)".
void writeSummary(const QString& level, const QString& kind, quint64 held) {
    LogManager::shared().log(kind.trimmed() + QStringLiteral(" … (") + QString::number(held) +
                                 QStringLiteral(" more suppressed)"),
                             level);
}

}  // namespace

PeerLogLimit::PeerLogLimit(Clock clock, int lines, std::chrono::milliseconds span)
    : m_clock(std::move(clock)), m_linesPerKind(lines), m_window(span) {}

PeerLogLimit::~PeerLogLimit() { flush(); }

PeerLogLimit::Kind& PeerLogLimit::current(const QString& level, const QString& kind) {
    const auto now = m_clock();
    auto [found, added] = m_kinds.try_emplace({level, kind}, Kind{level, now});
    Kind& counts = found->second;
    // A window starts with a line, not on a fixed beat: with 60 seconds, a kind first seen at 0 s
    // and next at 75 s starts a new window at 75 s.
    if (!added && now - counts.since >= m_window) {
        summarise(kind, counts);
        counts = Kind{level, now};
    }
    return counts;
}

void PeerLogLimit::write(const QString& level, const QString& kind, const QString& detail) {
    Kind& counts = current(level, kind);
    if (counts.written < m_linesPerKind) {
        ++counts.written;
        // A line that passes here uses up this limit's allowance even if the wider limit then
        // holds it back.
        if (m_wider)
            m_wider->write(level, kind, detail);
        else
            LogManager::shared().log(kind + detail, level);
        return;
    }
    hold(counts, 1);
}

void PeerLogLimit::hold(Kind& counts, quint64 lines) {
    // Only the first held line books the timer. Of 12 lines with 10 allowed, the 11th books it,
    // the 12th just adds, and the summary says 2.
    if (counts.suppressed == 0) summariseAt(counts.since + m_window);
    counts.suppressed += lines;
}

void PeerLogLimit::summarise(const QString& kind, Kind& counts) {
    if (counts.suppressed == 0) return;
    const quint64 held = std::exchange(counts.suppressed, 0);
    if (m_wider)
        m_wider->summariseFor(counts.level, kind, held);
    else
        writeSummary(counts.level, kind, held);
}

void PeerLogLimit::summariseFor(const QString& level, const QString& kind, quint64 held) {
    Kind& counts = current(level, kind);
    // Counts come one per connection: as many of them as lines, and the rest added up here.
    if (counts.summaries < m_linesPerKind) {
        ++counts.summaries;
        writeSummary(level, kind, held);
        return;
    }
    hold(counts, held);
}

void PeerLogLimit::summariseAt(TimePoint due) {
    if (!m_summaryTimer) {
        m_summaryTimer = std::make_unique<QTimer>();
        m_summaryTimer->setSingleShot(true);
        m_summaryTimer->callOnTimeout([this] { summariseEndedWindows(); });
    }
    // Rounded up, so the timer is not due a fraction of a millisecond before the window ends.
    const auto wait = std::max(std::chrono::ceil<std::chrono::milliseconds>(due - m_clock()), std::chrono::milliseconds(0));
    if (!m_summaryTimer->isActive() || wait.count() < m_summaryTimer->remainingTime()) m_summaryTimer->start(wait);
}

void PeerLogLimit::summariseEndedWindows() {
    const auto now = m_clock();
    std::optional<TimePoint> next;
    for (auto it = m_kinds.begin(); it != m_kinds.end();) {
        Kind& counts = it->second;
        if (now - counts.since >= m_window) {
            summarise(it->first.second, counts);
            it = m_kinds.erase(it);
            continue;
        }
        if (counts.suppressed > 0) next = std::min(next.value_or(TimePoint::max()), counts.since + m_window);
        ++it;
    }
    if (next) summariseAt(*next);
}

void PeerLogLimit::flush() {
    // Clears the counts but not the windows, so a flush does not let further lines through.
    for (auto& [key, counts] : m_kinds) summarise(key.second, counts);
}
