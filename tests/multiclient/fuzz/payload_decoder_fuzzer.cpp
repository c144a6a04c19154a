// Decodes arbitrary bytes as every record a peer can send, and re-encodes what decodes.
#include "fuzz/Fuzzing.h"
#include "multiclient/Authentication.h"
#include "multiclient/Payloads.h"

#include <cstddef>
#include <cstdint>

namespace {

// Catches only the two declared failures: JsonDecodeError for input that is refused, and
// PayloadEncodeError for a record that decoded but has no encoding. Any other exception escapes to
// the fuzzer and ends the run as a crash, so widening these handlers would hide findings.
template <typename Record>
void roundTrip(const QByteArray& bytes) {
    try {
        const Record record = decodePayload<Record>(bytes);
        (void)encodePayload(record);
    } catch (const JsonDecodeError&) {
    } catch (const PayloadEncodeError&) {
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArray bytes = Fuzzing::bytes(data, size);
    roundTrip<AuthChallengePayload>(bytes);
    roundTrip<AuthResponsePayload>(bytes);
    roundTrip<AuthResultPayload>(bytes);
    roundTrip<TestLocationPayload>(bytes);
    roundTrip<ConfigurePayload>(bytes);
    roundTrip<ReadyPayload>(bytes);
    roundTrip<ReadyErrorPayload>(bytes);
    roundTrip<ErrorPayload>(bytes);
    roundTrip<PhaseCompletePayload>(bytes);
    roundTrip<CycleResultPayload>(bytes);
    roundTrip<FinalResultPayload>(bytes);
    // Reads the same bytes again with numeric dates, naming the encoding explicitly. The view
    // carries its length, so zero bytes in the input do not cut it short.
    try {
        const Json json = parseJson(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
        (void)FinalResultPayload::fromJson(JsonReader(json), DateEncoding::secondsSince2001);
    } catch (const JsonDecodeError&) {
    }
    return 0;
}
