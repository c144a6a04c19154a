// Feeds arbitrary bytes, cut at arbitrary points, through the frame reader and the
// envelope decoder, before and after authentication.
#include "multiclient/TolmFramer.h"
#include "multiclient/TolmMessage.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    TolmFramer framer;
    if (data[0] & 1) framer.setMaximumLength(TolmFramer::authenticatedLimit);
    const std::size_t step = 1 + data[0] / 2;
    for (std::size_t offset = 1; offset < size; offset += step) {
        const std::size_t n = std::min(step, size - offset);
        framer.append(QByteArray(reinterpret_cast<const char*>(data + offset), static_cast<qsizetype>(n)));
        for (;;) {
            TolmFramer::Next next = framer.next();
            if (next.status != TolmFramer::Status::frame) break;
            try {
                (void)TolmMessage::decode(next.body);
            } catch (const JsonDecodeError&) {
            }
        }
    }
    return 0;
}
