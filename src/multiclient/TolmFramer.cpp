#include "multiclient/TolmFramer.h"

#include <QtEndian>

#include <limits>

std::optional<std::array<char, 4>> TolmFramer::header(qsizetype size) {
    if (size < 0 || static_cast<std::uint64_t>(size) > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
    std::array<char, 4> out{};
    qToBigEndian(static_cast<quint32>(size), out.data());
    return out;
}

QByteArray TolmFramer::frame(const QByteArray& body) {
    const auto prefix = header(body.size());
    if (!prefix) return {};
    QByteArray out;
    out.reserve(4 + body.size());
    out.append(prefix->data(), 4);
    out.append(body);
    return out;
}

void TolmFramer::append(const QByteArray& bytes) {
    if (m_failed || bytes.isEmpty()) return;
    // Drop what was read before growing, so a long stream never grows the buffer.
    if (m_offset > 0 && (m_offset == m_buffer.size() || m_offset >= 65536)) {
        m_buffer.remove(0, m_offset);
        m_offset = 0;
    }
    m_buffer.append(bytes);
}

TolmFramer::Next TolmFramer::next() {
    if (m_failed) return {Status::tooLong, {}, m_failedLength};
    for (;;) {
        const qsizetype available = m_buffer.size() - m_offset;
        if (available < 4) return {};
        const auto length = qFromBigEndian<quint32>(m_buffer.constData() + m_offset);
        if (length > m_limit) {
            m_failed = true;
            m_failedLength = length;
            m_buffer.clear();
            m_offset = 0;
            return {Status::tooLong, {}, length};
        }
        if (length == 0) {
            m_offset += 4;
            continue;
        }
        if (available - 4 < static_cast<qsizetype>(length)) return {};
        Next out{Status::frame, m_buffer.mid(m_offset + 4, length), length};
        m_offset += 4 + static_cast<qsizetype>(length);
        // The frame's bytes leave the buffer now, so a long body is held once (by the
        // caller), not twice while it is decoded.
        if (m_offset == m_buffer.size()) {
            m_buffer.clear();
            m_offset = 0;
        } else if (m_offset >= 65536) {
            m_buffer = m_buffer.mid(m_offset);  // a fresh, small buffer; the old one is freed
            m_offset = 0;
        }
        return out;
    }
}
