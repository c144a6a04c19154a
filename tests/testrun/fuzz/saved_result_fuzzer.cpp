// Opens arbitrary bytes as a saved result file. No exception may leave the decoder, an
// alert is the only failure, and what opens saves and opens again as the same record.
// The quick decoder and the strict one agree: both open the bytes as the same record,
// or the quick one leaves them to the strict one, which then words the alert.
#include "fuzz/Fuzzing.h"
#include "testrun/ResultFileFastDecoder.h"
#include "testrun/SavedTestResult.h"

#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArray bytes = Fuzzing::bytes(data, size);
    const OpenedResultFile opened = decodeResultFile(bytes, QStringLiteral("fuzz.json"));
    FUZZ_CHECK(opened.record.has_value() != opened.alert.has_value());

    const OpenedResultFile strict = decodeResultFileStrict(bytes, QStringLiteral("fuzz.json"));
    FUZZ_CHECK(strict.record.has_value() == opened.record.has_value());
    // As opening holds a file: the padding the quick decoder needs and not a byte more.
    std::vector<char> padded(size + fastDecoderPadding, '\0');
    if (size) std::memcpy(padded.data(), data, size);
    const std::optional<SavedTestResult> quick = decodeResultFileFast(padded.data(), size, padded.size());
    FUZZ_CHECK(!quick || strict.record);
    if (quick && strict.record) FUZZ_CHECK(toJson(*quick) == toJson(*strict.record));

    if (opened.alert) {
        FUZZ_CHECK(!opened.alert->message.isEmpty());
        FUZZ_CHECK(*opened.alert == *strict.alert);
        return 0;
    }
    FUZZ_CHECK(toJson(*opened.record) == toJson(*strict.record));
    // A record holding a number JSON cannot write is refused by the encoder, never
    // written half.
    const std::optional<QByteArray> saved = encodeResultFile(*opened.record);
    if (!saved) return 0;
    const OpenedResultFile reopened = decodeResultFile(*saved, QStringLiteral("fuzz.json"));
    FUZZ_CHECK(reopened.record.has_value());
    FUZZ_CHECK(toJson(*reopened.record) == toJson(*opened.record));
    return 0;
}
