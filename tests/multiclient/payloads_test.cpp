/*
 * Checks the JSON form of the records peers exchange: what decodes, what is refused with which
 * message, and what the encoder writes. Refusals go mainly through decodeError, which turns a
 * thrown JsonDecodeError into text that a test can search. Round trips encode a record, decode it
 * and compare the two, so they are only as strong as the records' equality. Other tests cover ISO
 * 8601 text, mode names, configuration ranges and the limit on samples. The tests share helpers
 * and one JSON literal but no changing state, so their order does not matter.
 */
#include "multiclient/Payloads.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

QByteArray bytes(const char* text) { return QByteArray(text); }

// Gives the exception's text, or "decoded" when nothing was thrown, so a search for a field name
// fails on input that was wrongly accepted. Other exception types pass through and fail the
// calling test.
template <typename Record>
std::string decodeError(const char* text) {
    try {
        decodePayload<Record>(bytes(text));
    } catch (const JsonDecodeError& error) {
        return error.what();
    }
    return "decoded";
}

// Must start with a brace directly followed by a member, because the extra-key check inserts text
// at index 1.
const char* validConfigure =
    R"({"chunkSize":1048576,"queueDepth":4,"bytesPerCycle":536870912,"totalCycles":2,"disableCache":true,)"
    R"("testLocationPath":"/mnt/share","mode":"Staggered","writePhaseEnabled":true,"readPhaseEnabled":false})";

FinalResultPayload sampleResult() {
    FinalResultPayload p;
    p.hostname = "render-07";
    p.totalWriteBytes = 1073741824;
    p.totalReadBytes = 1073741824;
    p.averageWriteThroughput = 812.5;
    p.averageReadThroughput = 905.25;
    PhaseCompletePayload write{"write", 1, 1073741824, 1.25, 812.5, 3.5, 1.25, 4.75};
    p.cycleResults.push_back({1, write, std::nullopt});
    p.success = true;
    // The fraction .125 is exactly 1/8, so a double holds it without rounding.
    p.streamResults = std::vector<StreamResultEntry>{{1765734275.125, "write", 800.0, 0.1, 1}};
    // A whole second, because the date's wire text has no fraction: with one, the round trip would
    // not compare equal.
    p.timestamp = fromSecondsSince1970(1765734275.0);
    return p;
}

}  // namespace

TEST(Payloads, ConfigureDecodesAndComparesAllNineFields) {
    const auto config = decodePayload<ConfigurePayload>(bytes(validConfigure));
    EXPECT_EQ(config.chunkSize, 1048576u);
    EXPECT_EQ(config.mode, CoordinationMode::staggered);
    EXPECT_FALSE(config.readPhaseEnabled);
    EXPECT_EQ(decodePayload<ConfigurePayload>(encodePayload(config)), config);

    // Equality that skipped this field would let the round trip above pass even if the field were
    // lost.
    ConfigurePayload other = config;
    other.writePhaseEnabled = false;
    EXPECT_NE(other, config);
}

TEST(Payloads, StrictDecodingRejectsWrongTypesAndNamesTheField) {
    // Each configuration object breaks one member, and `expected` is the fragment its error must
    // contain. "sync" fails on its lower-case letter, 9223372036854775808 is one more than a
    // signed 64-bit integer holds, and 1 does not pass for a boolean. The last two inputs are not
    // complete objects at all.
    const struct {
        const char* json;
        const char* expected;
    } cases[] = {
        {R"({"chunkSize":1048576,"queueDepth":4,"bytesPerCycle":1,"totalCycles":1,"disableCache":true,"testLocationPath":"/x","mode":"sync","writePhaseEnabled":true,"readPhaseEnabled":true})",
         "mode"},
        {R"({"chunkSize":1048576,"queueDepth":4,"bytesPerCycle":1,"totalCycles":1,"disableCache":true,"testLocationPath":"/x","mode":"Sync","writePhaseEnabled":true})",
         "readPhaseEnabled"},
        {R"({"chunkSize":1048576.5,"queueDepth":4,"bytesPerCycle":1,"totalCycles":1,"disableCache":true,"testLocationPath":"/x","mode":"Sync","writePhaseEnabled":true,"readPhaseEnabled":true})",
         "chunkSize"},
        {R"({"chunkSize":"1048576","queueDepth":4,"bytesPerCycle":1,"totalCycles":1,"disableCache":true,"testLocationPath":"/x","mode":"Sync","writePhaseEnabled":true,"readPhaseEnabled":true})",
         "chunkSize"},
        {R"({"chunkSize":1048576,"queueDepth":4,"bytesPerCycle":-1,"totalCycles":1,"disableCache":true,"testLocationPath":"/x","mode":"Sync","writePhaseEnabled":true,"readPhaseEnabled":true})",
         "bytesPerCycle"},
        {R"({"chunkSize":1048576,"queueDepth":9223372036854775808,"bytesPerCycle":1,"totalCycles":1,"disableCache":true,"testLocationPath":"/x","mode":"Sync","writePhaseEnabled":true,"readPhaseEnabled":true})",
         "queueDepth"},
        {R"({"chunkSize":1048576,"queueDepth":4,"bytesPerCycle":1,"totalCycles":1,"disableCache":1,"testLocationPath":"/x","mode":"Sync","writePhaseEnabled":true,"readPhaseEnabled":true})",
         "disableCache"},
        {"[1,2]", "expected an object"},
        {"{", "not valid JSON"},
    };
    for (const auto& c : cases)
        EXPECT_NE(decodeError<ConfigurePayload>(c.json).find(c.expected), std::string::npos)
            << c.json << " -> " << decodeError<ConfigurePayload>(c.json);

    // An extra key is ignored.
    std::string extra = validConfigure;
    // Index 1 lies just after the opening brace; the trailing comma joins the new member to the
    // first existing one.
    extra.insert(1, R"("future":42,)");
    EXPECT_EQ(decodeError<ConfigurePayload>(extra.c_str()), "decoded");
}

TEST(Payloads, OptionalFieldsAreOmittedAndNullMeansAbsent) {
    // Comparing whole texts shows that an unset optional leaves no key behind, not even one
    // holding null.
    EXPECT_EQ(encodePayload(AuthResultPayload{true, std::nullopt, std::nullopt}), bytes(R"({"success":true})"));
    EXPECT_EQ(encodePayload(ReadyPayload{"a", std::nullopt}), bytes(R"({"hostname":"a"})"));
    EXPECT_FALSE(decodePayload<ReadyPayload>(bytes(R"({"hostname":"a","freeSpaceBytes":null})")).freeSpaceBytes);

    CycleResultPayload writeOnly{3, PhaseCompletePayload{"write", 3, 1, 1, 1, 1, 1, 1}, std::nullopt};
    EXPECT_FALSE(toJson(writeOnly).contains("readPhase"));

    const auto minimal = decodePayload<FinalResultPayload>(bytes(
        R"({"hostname":"h","totalWriteBytes":0,"totalReadBytes":0,"averageWriteThroughput":0,"averageReadThroughput":0,"cycleResults":[],"success":false})"));
    EXPECT_FALSE(minimal.errorMessage || minimal.streamResults || minimal.timestamp);
    // Unlike the optional fields, the cycle list is required: a result without cycles must still
    // carry an empty array.
    EXPECT_NE(decodeError<FinalResultPayload>(
                  R"({"hostname":"h","totalWriteBytes":0,"totalReadBytes":0,"averageWriteThroughput":0,"averageReadThroughput":0,"success":false})")
                  .find("cycleResults"),
              std::string::npos);
    EXPECT_NE(decodeError<FinalResultPayload>(
                  R"({"hostname":"h","totalWriteBytes":-1,"totalReadBytes":0,"averageWriteThroughput":0,"averageReadThroughput":0,"cycleResults":[],"success":false})")
                  .find("totalWriteBytes"),
              std::string::npos);
}

TEST(Payloads, NestedErrorsNameTheirPath) {
    // The first cycle has neither phase and is accepted, so the error comes from the second, which
    // the path counts from zero as [1]. The phase's later members are left out too, so the string
    // in bytesProcessed has to be reported ahead of them.
    const auto error = decodeError<FinalResultPayload>(
        R"({"hostname":"h","totalWriteBytes":0,"totalReadBytes":0,"averageWriteThroughput":0,"averageReadThroughput":0,"success":true,)"
        R"("cycleResults":[{"cycleNumber":1},{"cycleNumber":2,"writePhase":{"phase":"write","cycleNumber":2,"bytesProcessed":"x"}}]})");
    EXPECT_NE(error.find("cycleResults[1].writePhase.bytesProcessed"), std::string::npos) << error;
}

TEST(Payloads, FinalResultDatesOnTheWireAndInFiles) {
    const FinalResultPayload result = sampleResult();
    const Json wire = toJson(result);
    EXPECT_EQ(wire["timestamp"], "2025-12-14T17:44:35Z");
    // The sample's time keeps its fraction: it is a number, not a date.
    EXPECT_DOUBLE_EQ(wire["streamResults"][0]["timestamp"].get<double>(), 1765734275.125);
    EXPECT_EQ(FinalResultPayload::fromJson(JsonReader(wire)), result);

    const Json file = toJson(result, DateEncoding::secondsSince2001);
    // 978307200 is the number of seconds from the start of 1970 to the start of 2001 in UTC, so
    // the file holds 787427075.
    EXPECT_DOUBLE_EQ(file["timestamp"].get<double>(), 1765734275.0 - 978307200.0);
    EXPECT_EQ(FinalResultPayload::fromJson(JsonReader(file), DateEncoding::secondsSince2001), result);
    // A file date is not accepted as wire text, nor the other way round.
    EXPECT_THROW(FinalResultPayload::fromJson(JsonReader(file)), JsonDecodeError);
    EXPECT_THROW(FinalResultPayload::fromJson(JsonReader(wire), DateEncoding::secondsSince2001), JsonDecodeError);
}

TEST(Payloads, NonFiniteNumbersCannotBeEncoded) {
    FinalResultPayload result = sampleResult();
    result.averageReadThroughput = std::nan("");
    EXPECT_THROW(encodePayload(result), PayloadEncodeError);
    // Starts from a fresh sample so the NaN is gone and only the nested infinity can cause the
    // second throw. JSON has no number for either.
    result = sampleResult();
    (*result.streamResults)[0].throughput = std::numeric_limits<double>::infinity();
    EXPECT_THROW(encodePayload(result), PayloadEncodeError);
}

TEST(Payloads, Iso8601Shape) {
    EXPECT_TRUE(parseIso8601("2024-02-29T23:59:59Z"));
    // One o'clock at an offset of +01:00 is midnight UTC, hence zero.
    EXPECT_DOUBLE_EQ(secondsSince1970(*parseIso8601("1970-01-01T01:00:00+01:00")), 0.0);
    // In turn: no zone, a fraction of a second, a day that even a leap-year February lacks, a
    // space in place of the T, and empty text.
    for (const char* bad : {"2024-02-29T23:59:59", "2024-02-29T23:59:59.5Z", "2024-02-30T00:00:00Z", "2024-02-29 23:59:59Z", ""})
        EXPECT_FALSE(parseIso8601(bad)) << bad;
    // The fraction is cut off, not rounded: 0.999 stays in second 0.
    EXPECT_EQ(iso8601Text(fromSecondsSince1970(0.999)), "1970-01-01T00:00:00Z");
}

TEST(Payloads, CoordinationModeRawValues) {
    EXPECT_EQ(rawValue(CoordinationMode::sync), "Sync");
    EXPECT_EQ(coordinationModeFromRawValue("Staggered"), CoordinationMode::staggered);
    // Matching is case-sensitive: the enumerator's lower-case spelling is not its raw value.
    EXPECT_FALSE(coordinationModeFromRawValue("staggered"));
}

TEST(Payloads, PeerConfigurationRanges) {
    ConfigurePayload ok;
    // A false result means there is no complaint. The defaults must pass, since the cases below
    // replace only four fields and rely on the rest being valid.
    EXPECT_FALSE(validateConfiguration(ok));
    // Columns are queue depth, cycles, chunk size, bytes per cycle and the verdict. Depths 1 and
    // 32 pass while 0 and 33 fail; chunks of 65536 and 67108864 pass while 32768 fails. 1048577
    // lies between accepted sizes and is still refused.
    const struct {
        std::int64_t queueDepth, cycles;
        std::uint64_t chunk, bytes;
        bool valid;
    } cases[] = {
        {1, 1, 65536, 65536, true},     {32, 1, 67108864, 67108864, true}, {0, 1, 1048576, 1048576, false},
        {33, 1, 1048576, 1048576, false}, {4, 0, 1048576, 1048576, false},  {4, 1, 1048577, 1048577, false},
        {4, 1, 32768, 32768, false},    {4, 1, 1048576, 0, false},
        // Less than one chunk moves nothing; more than the largest signed size prints negative.
        {4, 1, 1048576, 1048575, false}, {4, 1, 65536, 1, false},
        {4, 1, 65536, 9223372036854775807ull, true}, {4, 1, 65536, 9223372036854775808ull, false},
    };
    for (const auto& c : cases) {
        ConfigurePayload config;
        config.queueDepth = c.queueDepth;
        config.totalCycles = c.cycles;
        config.chunkSize = c.chunk;
        config.bytesPerCycle = c.bytes;
        EXPECT_EQ(!validateConfiguration(config), c.valid) << c.queueDepth << " " << c.cycles << " " << c.chunk << " " << c.bytes;
    }
}

TEST(Payloads, AResultCarriesABoundedNumberOfSamples) {
    // The count is judged before any sample is read, so a list of anything shows it.
    const auto resultWith = [](std::size_t samples, const std::string& sample) {
        std::string text = R"({"hostname":"h","totalWriteBytes":0,"totalReadBytes":0,"averageWriteThroughput":0,)"
                           R"("averageReadThroughput":0,"cycleResults":[],"success":true,"streamResults":[)";
        // Room for each sample with its comma, plus the closing "]}", so the text of two million
        // elements is not reallocated as it grows.
        text.reserve(text.size() + samples * (sample.size() + 1) + 2);
        for (std::size_t i = 0; i < samples; ++i) text += (i ? "," : "") + sample;
        return QByteArray::fromStdString(text + "]}");
    };
    const std::string sample = R"({"timestamp":1,"operation":"write","throughput":2,"seconds":3,"phaseId":4})";
    // A short list of real samples must still decode, or the refusal below could have another
    // cause.
    EXPECT_EQ(decodePayload<FinalResultPayload>(resultWith(3, sample)).streamResults->size(), 3u);
    try {
        // One element over the limit. "0" is not a sample object, so reading elements first would
        // complain about its type instead of the count; it also keeps the list near 4 MB.
        decodePayload<FinalResultPayload>(resultWith(FinalResultPayload::maxStreamSamples + 1, "0"));
        // Without this line, a decoder that accepted the list would let the test pass silently.
        ADD_FAILURE() << "an oversized sample list was taken";
    } catch (const JsonDecodeError& error) {
        EXPECT_NE(std::string(error.what()).find("streamResults"), std::string::npos) << error.what();
        EXPECT_NE(std::string(error.what()).find("at most 2000000"), std::string::npos) << error.what();
    }
}
