// Feeds arbitrary bytes, cut at arbitrary points, through the frame reader and the
// envelope decoder, before and after authentication.
// The reader copies what it is given into a buffer of its own with spare room, where a
// read past the buffered bytes is no memory error; so besides the sanitizers, every
// result is checked against a plain reading of the whole stream:
//   - the frames come out whole and in order, each body as long as its prefix says;
//   - the reader stops for good at the first prefix over its limit, and never before;
//   - what it holds at the end is the unread tail of the stream.
#include "fuzz/Fuzzing.h"
#include "multiclient/TolmFramer.h"
#include "multiclient/TolmMessage.h"

#include <QList>

#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace {

struct Expected {
    QList<QByteArray> frames;
    bool tooLong = false;
    std::uint32_t tooLongLength = 0;
    qsizetype unread = 0;  // bytes after the last whole frame (when not too long)
};

std::uint32_t bigEndian(const std::uint8_t* p) {
    return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | std::uint32_t{p[3]};
}

Expected readWhole(const std::uint8_t* data, std::size_t size, std::uint32_t limit) {
    Expected out;
    std::size_t offset = 0;
    while (size - offset >= 4) {
        const std::uint32_t length = bigEndian(data + offset);
        if (length > limit) {
            out.tooLong = true;
            out.tooLongLength = length;
            return out;
        }
        if (size - offset - 4 < length) break;
        if (length > 0)
            out.frames.append(QByteArray(reinterpret_cast<const char*>(data + offset + 4), static_cast<qsizetype>(length)));
        offset += 4 + length;
    }
    out.unread = static_cast<qsizetype>(size - offset);
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    TolmFramer framer;
    if (data[0] & 1) framer.setMaximumLength(TolmFramer::authenticatedLimit);
    const Expected expected = readWhole(data + 1, size - 1, framer.maximumLength());

    const std::size_t step = 1 + data[0] / 2;
    qsizetype frames = 0;
    bool tooLong = false;
    for (std::size_t offset = 1; offset < size; offset += step) {
        const std::size_t n = std::min(step, size - offset);
        framer.append(Fuzzing::bytes(data + offset, n));
        for (;;) {
            const TolmFramer::Next next = framer.next();
            if (next.status == TolmFramer::Status::tooLong) {
                FUZZ_CHECK(expected.tooLong && frames == expected.frames.size());
                FUZZ_CHECK(next.length == expected.tooLongLength);
                tooLong = true;
            }
            if (next.status != TolmFramer::Status::frame) break;
            FUZZ_CHECK(!tooLong && frames < expected.frames.size());
            FUZZ_CHECK(next.length == static_cast<std::uint32_t>(next.body.size()));
            FUZZ_CHECK(next.body == expected.frames[frames]);
            ++frames;
            try {
                (void)TolmMessage::decode(next.body);
            } catch (const JsonDecodeError&) {
            }
        }
    }
    FUZZ_CHECK(frames == expected.frames.size());
    FUZZ_CHECK(tooLong == expected.tooLong);
    if (!tooLong) FUZZ_CHECK(framer.bufferedBytes() == expected.unread);
    return 0;
}
