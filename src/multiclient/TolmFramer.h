#pragma once

#include <QByteArray>

#include <array>
#include <cstdint>
#include <optional>

// Cuts a peer's byte stream into frames: a 4-byte big-endian body length, then the
// body (one message's JSON). A pure stream reader: the connection feeds it what
// arrived and takes out every whole frame. A zero-length frame is consumed and
// skipped. A length above the current limit stops the reader for good, since the
// stream can no longer be trusted.
class TolmFramer {
public:
    // Limits before and after the peer has authenticated: a stranger cannot make us
    // buffer more than a small message, an authenticated client can send a long run's
    // results.
    static constexpr std::uint32_t unauthenticatedLimit = 64u * 1024u;
    static constexpr std::uint32_t authenticatedLimit = 256u * 1024u * 1024u;

    enum class Status {
        frame,     // `body` holds the next message
        needMore,  // no whole frame buffered yet
        tooLong,   // `length` exceeds the limit; the reader stays in this state
    };
    struct Next {
        Status status = Status::needMore;
        QByteArray body;
        std::uint32_t length = 0;
    };

    // The length prefix of a body of `size` bytes; nothing when the size does not fit
    // in four bytes (over 4294967295).
    static std::optional<std::array<char, 4>> header(qsizetype size);
    // The frame of one outgoing body; empty when the body is too long to frame (it is
    // never cut short).
    static QByteArray frame(const QByteArray& body);

    void setMaximumLength(std::uint32_t limit) { m_limit = limit; }
    std::uint32_t maximumLength() const { return m_limit; }

    void append(const QByteArray& bytes);
    Next next();

    // Bytes held that do not yet form a whole frame.
    qsizetype bufferedBytes() const { return m_buffer.size() - m_offset; }

private:
    QByteArray m_buffer;
    qsizetype m_offset = 0;  // start of the unread part of m_buffer
    std::uint32_t m_limit = unauthenticatedLimit;
    bool m_failed = false;
    std::uint32_t m_failedLength = 0;
};
