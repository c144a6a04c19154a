#include "multiclient/PeerLogLimit.h"

#include "core/LogManager.h"

PeerLogLimit::PeerLogLimit(Clock clock, int lines) : m_clock(std::move(clock)), m_linesPerKind(lines) {}

PeerLogLimit::~PeerLogLimit() { flush(); }

void PeerLogLimit::write(const QString& level, const QString& kind, const QString& detail) {
    const auto now = m_clock();
    auto [found, added] = m_kinds.try_emplace({level, kind}, Kind{level, now});
    Kind& counts = found->second;
    if (!added && now - counts.since >= window) {
        summarise(kind, counts);
        counts = Kind{level, now};
    }
    if (counts.written < m_linesPerKind) {
        ++counts.written;
        LogManager::shared().log(kind + detail, level);
        return;
    }
    ++counts.suppressed;
}

void PeerLogLimit::summarise(const QString& kind, Kind& counts) {
    if (counts.suppressed == 0) return;
    LogManager::shared().log(kind.trimmed() + QStringLiteral(" … (") + QString::number(counts.suppressed) +
                                 QStringLiteral(" more suppressed)"),
                             counts.level);
    counts.suppressed = 0;
}

void PeerLogLimit::flush() {
    for (auto& [key, counts] : m_kinds) summarise(key.second, counts);
}
