// Opens arbitrary bytes as a saved result file. No exception may leave the decoder, an
// alert is the only failure, and what opens saves and opens again as the same record.
#include "fuzz/Fuzzing.h"
#include "testrun/SavedTestResult.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const OpenedResultFile opened = decodeResultFile(Fuzzing::bytes(data, size), QStringLiteral("fuzz.json"));
    FUZZ_CHECK(opened.record.has_value() != opened.alert.has_value());
    if (opened.alert) {
        FUZZ_CHECK(!opened.alert->message.isEmpty());
        return 0;
    }
    // A record holding a number JSON cannot write is refused by the encoder, never
    // written half.
    const std::optional<QByteArray> saved = encodeResultFile(*opened.record);
    if (!saved) return 0;
    const OpenedResultFile reopened = decodeResultFile(*saved, QStringLiteral("fuzz.json"));
    FUZZ_CHECK(reopened.record.has_value());
    FUZZ_CHECK(toJson(*reopened.record) == toJson(*opened.record));
    return 0;
}
