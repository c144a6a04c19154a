/*
 * Pins the stored form of test options and results: the order, labels and raw values of the enums,
 * the JSON a record encodes to, and the exact message a bad document gives. Several tests start
 * from sampleResult, encode it with toJson, dump it to text and read it back through parseJson,
 * JsonReader and fromJson. Others edit the encoded JSON in between, to see how absent, null or
 * wrongly typed fields are taken. The last test drives JsonReader directly for integer ranges,
 * error paths and brackets inside strings. The tests share no state, so they can run in any order.
 */
#include "engine/TestOptions.h"
#include "engine/TestResults.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>

namespace {

// Parsing happens inside the try as well, so malformed text and a wrong field both come back as a
// message. Any other exception type escapes and fails the calling test, and "decoded" marks input
// that was accepted.
std::string decodeError(const std::string& text) {
    try {
        PerformanceTestResult::fromJson(JsonReader(parseJson(text)));
    } catch (const JsonDecodeError& error) {
        return error.what();
    }
    return "decoded";
}

// Seeds 1, 2 and 3 give values that differ between phases (1.25, 1.5 and 1.75 for seed 1), so
// phases swapped on the way through JSON would show. Quarters are exact in binary, which suits the
// exact comparisons in expectSamePhase.
PhaseResult samplePhase(double seed) {
    return PhaseResult{seed, 1073741824, 2.5, seed + 0.25, seed + 0.5, seed + 0.75};
}

// Two gaps are deliberate inputs for the tests below: errorMessage is left unset, and the second
// cycle has no write phase. Filling either one breaks AbsentOptionalsAreOmittedAndReadBackAbsent.
PerformanceTestResult sampleResult() {
    PerformanceTestResult result;
    result.timestamp = fromSecondsSince1970(1740837909.123456);
    result.metrics = {{"writeSpeed", 512.5}, {"readSpeed", 800.0}};
    result.details = {{"Chunk Size", "1MB"}, {"Test Folder", "/mnt/share/Vellumtide_Test_Data_1"}};
    result.success = true;
    result.isAutoStop = true;
    result.cycleResults = {CycleResult{1, samplePhase(1), samplePhase(2)}, CycleResult{2, std::nullopt, samplePhase(3)}};
    return result;
}

void expectSamePhase(const std::optional<PhaseResult>& a, const std::optional<PhaseResult>& b) {
    // A failed ASSERT leaves only this helper, so the caller goes on with its next phase. It also
    // guards the dereferences below: past it, a and b are both present or both absent, and
    // checking a alone is enough.
    ASSERT_EQ(a.has_value(), b.has_value());
    if (!a) return;
    EXPECT_EQ(a->throughput, b->throughput);
    EXPECT_EQ(a->bytes, b->bytes);
    EXPECT_EQ(a->duration, b->duration);
    EXPECT_EQ(a->latencyIOToSync, b->latencyIOToSync);
    EXPECT_EQ(a->latencySyncToClose, b->latencySyncToClose);
    EXPECT_EQ(a->latencyTotal, b->latencyTotal);
}

}  // namespace

// The table is the contract: its order must be that of allCases, and its raw values are byte
// counts, so 1MB is 1048576. Labels below one megabyte end in a bare K.
TEST(TestOptions, ChunkSizesInOrderWithLabelsAndRawValues) {
    const struct { ThroughputTestOptions option; std::uint64_t raw; const char* label; } table[] = {
        {ThroughputTestOptions::size64KB, 65536, "64K"},     {ThroughputTestOptions::size128KB, 131072, "128K"},
        {ThroughputTestOptions::size256KB, 262144, "256K"},  {ThroughputTestOptions::size512KB, 524288, "512K"},
        {ThroughputTestOptions::size1MB, 1048576, "1MB"},    {ThroughputTestOptions::size2MB, 2097152, "2MB"},
        {ThroughputTestOptions::size4MB, 4194304, "4MB"},    {ThroughputTestOptions::size8MB, 8388608, "8MB"},
        {ThroughputTestOptions::size16MB, 16777216, "16MB"}, {ThroughputTestOptions::size32MB, 33554432, "32MB"},
        {ThroughputTestOptions::size64MB, 67108864, "64MB"},
    };
    const auto cases = allCases<ThroughputTestOptions>();
    // Must stop the test on a mismatch, since the loop indexes the table by the position in cases.
    ASSERT_EQ(cases.size(), std::size(table));
    for (std::size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(cases[i], table[i].option);
        EXPECT_EQ(rawValue(cases[i]), table[i].raw);
        EXPECT_EQ(label(cases[i]), QString::fromLatin1(table[i].label));
        EXPECT_EQ(fromRawValue<ThroughputTestOptions>(table[i].raw), table[i].option);
    }
    // 100000 lies between 65536 and 131072: a raw value has to match exactly and is not rounded to
    // a neighbour.
    EXPECT_EQ(fromRawValue<ThroughputTestOptions>(100000), std::nullopt);
    EXPECT_EQ(fromRawValue<ThroughputTestOptions>(0), std::nullopt);
}

// Zero is a real raw value here and stands for custom, unlike in the chunk sizes, where it is
// rejected. From 4294967296 (4GB) on, the raw values no longer fit in 32 bits.
TEST(TestOptions, BytesPerCycleInOrderWithCustomAsZero) {
    const struct { BytesPerCycleOptions option; std::uint64_t raw; const char* label; } table[] = {
        {BytesPerCycleOptions::size512MB, 536870912, "512MB"}, {BytesPerCycleOptions::size1GB, 1073741824, "1GB"},
        {BytesPerCycleOptions::size2GB, 2147483648, "2GB"},    {BytesPerCycleOptions::size4GB, 4294967296, "4GB"},
        {BytesPerCycleOptions::size8GB, 8589934592, "8GB"},    {BytesPerCycleOptions::size16GB, 17179869184, "16GB"},
        {BytesPerCycleOptions::custom, 0, "Custom"},
    };
    const auto cases = allCases<BytesPerCycleOptions>();
    ASSERT_EQ(cases.size(), std::size(table));
    for (std::size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(cases[i], table[i].option);
        EXPECT_EQ(rawValue(cases[i]), table[i].raw);
        EXPECT_EQ(label(cases[i]), QString::fromLatin1(table[i].label));
        EXPECT_EQ(fromRawValue<BytesPerCycleOptions>(table[i].raw), table[i].option);
    }
    // 3 GB falls between two listed sizes. It gives no option at all rather than falling back to
    // custom.
    EXPECT_EQ(fromRawValue<BytesPerCycleOptions>(3221225472), std::nullopt);
}

TEST(TestOptions, TestTypeAndJsonForms) {
    ASSERT_EQ(allCases<PerformanceTestType>().size(), 1u);
    EXPECT_EQ(rawValue(PerformanceTestType::throughputTest), "Throughput Test");
    EXPECT_EQ(fromRawValue<PerformanceTestType>("Throughput Test"), PerformanceTestType::throughputTest);
    // The raw text is matched with its case.
    EXPECT_EQ(fromRawValue<PerformanceTestType>("throughput test"), std::nullopt);

    // Options are stored as their raw value, not their label, so a label can change without
    // touching stored data, while a raw value cannot.
    EXPECT_EQ(toJson(ThroughputTestOptions::size1MB).dump(), "1048576");
    EXPECT_EQ(toJson(BytesPerCycleOptions::custom).dump(), "0");
    EXPECT_EQ(toJson(PerformanceTestType::throughputTest).dump(), "\"Throughput Test\"");
    EXPECT_EQ(throughputTestOptionsFromJson(JsonReader(parseJson("67108864"))), ThroughputTestOptions::size64MB);
    EXPECT_EQ(bytesPerCycleOptionsFromJson(JsonReader(parseJson("0"))), BytesPerCycleOptions::custom);
    EXPECT_THROW(throughputTestOptionsFromJson(JsonReader(parseJson("100000"))), JsonDecodeError);
    // A fraction is refused, not cut down to 1048576, which would have been a valid size.
    EXPECT_THROW(throughputTestOptionsFromJson(JsonReader(parseJson("1048576.5"))), JsonDecodeError);
    // A number too large for a double is a decode error, not an escaping library exception.
    EXPECT_THROW(parseJson(R"({"chunkSize": 10e8576})"), JsonDecodeError);
    // A negative number must fail as a number and not wrap round to a huge unsigned one.
    EXPECT_THROW(bytesPerCycleOptionsFromJson(JsonReader(parseJson("-1"))), JsonDecodeError);
    EXPECT_THROW(performanceTestTypeFromJson(JsonReader(parseJson("\"Latency Test\""))), JsonDecodeError);
}

TEST(TestResults, RoundTripThroughTextKeepsEverything) {
    const PerformanceTestResult original = sampleResult();
    // Going through dumped text, not just the Json value, brings number formatting into the test:
    // each double must be printed with enough digits to read back as the same value.
    const PerformanceTestResult back = PerformanceTestResult::fromJson(JsonReader(parseJson(toJson(original).dump())));
    EXPECT_EQ(back.testType, original.testType);
    EXPECT_EQ(back.timestamp, original.timestamp);
    EXPECT_EQ(back.metrics, original.metrics);
    EXPECT_EQ(back.details, original.details);
    EXPECT_EQ(back.success, original.success);
    EXPECT_EQ(back.errorMessage, original.errorMessage);
    EXPECT_EQ(back.isAutoStop, original.isAutoStop);
    ASSERT_EQ(back.cycleResults.size(), original.cycleResults.size());
    for (std::size_t i = 0; i < back.cycleResults.size(); ++i) {
        EXPECT_EQ(back.cycleResults[i].cycleNumber, original.cycleResults[i].cycleNumber);
        expectSamePhase(back.cycleResults[i].writePhase, original.cycleResults[i].writePhase);
        expectSamePhase(back.cycleResults[i].readPhase, original.cycleResults[i].readPhase);
    }
}

// A result as a saved file holds it comes back out as the same text.
TEST(TestResults, SavedFileResultEncodesBackToTheSameText) {
    // The macro has to be a string literal, because it is joined to the file name at compile time.
    std::ifstream file(SAVED_RESULT_FIXTURES "/minimal-v1.json");
    ASSERT_TRUE(file.good());
    std::stringstream text;
    text << file.rdbuf();
    // at() throws if the key is absent, so a fixture without a result fails here and not in a
    // later comparison.
    const Json stored = parseJson(text.str()).at("result");
    const Json again = toJson(PerformanceTestResult::fromJson(JsonReader(stored)));
    EXPECT_EQ(again, stored);
    // The text is compared too, because Json equality treats 5 and 5.0 as equal although they are
    // written differently.
    EXPECT_EQ(again.dump(2), stored.dump(2));
}

TEST(TestResults, TimestampIsAPlainNumberWithItsFraction) {
    const Json json = toJson(sampleResult());
    ASSERT_TRUE(json["timestamp"].is_number_float());
    EXPECT_EQ(json["timestamp"].get<double>(), 1740837909.123456);
    // The fixed time above was made from a double, so it suits the format. A clock reading tests
    // the other direction: near 1.74e9 neighbouring doubles are about 2.4e-7 seconds apart, enough
    // to keep microseconds but not nanoseconds.
    const auto now = wallNow();
    PerformanceTestResult result = sampleResult();
    result.timestamp = now;
    const auto back = PerformanceTestResult::fromJson(JsonReader(parseJson(toJson(result).dump())));
    EXPECT_EQ(back.timestamp, now);
    // Equality alone would also hold if both times were whole seconds, so the fraction is checked
    // separately.
    EXPECT_NE(std::fmod(secondsSince1970(back.timestamp), 1.0), 0.0);
}

TEST(TestResults, AbsentOptionalsAreOmittedAndReadBackAbsent) {
    const Json json = toJson(sampleResult());
    EXPECT_FALSE(json.contains("errorMessage"));
    const Json cycle = json["cycleResults"][1];
    // Two keys in all means writePhase is left out altogether, not written as null.
    EXPECT_EQ(cycle.size(), 2u);
    EXPECT_TRUE(cycle.contains("cycleNumber"));
    EXPECT_TRUE(cycle.contains("readPhase"));

    // Reading is more lenient than writing: an explicit null counts as absent. Assigning through
    // operator[] adds the keys that the encoder left out.
    Json withNulls = json;
    withNulls["errorMessage"] = nullptr;
    withNulls["cycleResults"][1]["writePhase"] = nullptr;
    const auto back = PerformanceTestResult::fromJson(JsonReader(withNulls));
    EXPECT_EQ(back.errorMessage, std::nullopt);
    EXPECT_FALSE(back.cycleResults[1].writePhase.has_value());
    EXPECT_TRUE(back.cycleResults[1].readPhase.has_value());
}

TEST(TestResults, FailedResult) {
    // Taken before the call, so that this and a second reading afterwards enclose the timestamp
    // without assuming how long the call takes.
    const auto before = wallNow();
    const PerformanceTestResult failed = makeFailedResult("Test directory not accessible");
    EXPECT_EQ(failed.testType, PerformanceTestType::throughputTest);
    EXPECT_GE(failed.timestamp, before);
    EXPECT_LE(failed.timestamp, wallNow());
    EXPECT_TRUE(failed.metrics.empty());
    EXPECT_TRUE(failed.details.empty());
    EXPECT_FALSE(failed.success);
    EXPECT_EQ(failed.errorMessage, "Test directory not accessible");
    EXPECT_FALSE(failed.isAutoStop);
    EXPECT_TRUE(failed.cycleResults.empty());

    const Json json = toJson(failed);
    // Empty containers must still be written as {} and []. A Json value that is never assigned is
    // null, which would change the type a reader finds.
    EXPECT_TRUE(json["metrics"].is_object());
    EXPECT_TRUE(json["details"].is_object());
    EXPECT_TRUE(json["cycleResults"].is_array());
    EXPECT_EQ(json["errorMessage"], "Test directory not accessible");
}

TEST(TestResults, DecodeErrorsNameTheField) {
    const Json good = toJson(sampleResult());
    // Each case edits a fresh copy of the good document, so changes do not add up and the message
    // can only come from that one edit.
    const auto withChange = [&](auto change) {
        Json json = good;
        change(json);
        return decodeError(json.dump());
    };
    // Messages are the path to the field, a colon and the reason. Object keys are joined with
    // dots, array positions go in brackets, and a fault in the document itself is reported at
    // "(top level)".
    EXPECT_EQ(withChange([](Json& j) { j.erase("isAutoStop"); }), "isAutoStop: missing");
    EXPECT_EQ(withChange([](Json& j) { j["isAutoStop"] = "true"; }), "isAutoStop: expected a boolean");
    EXPECT_EQ(withChange([](Json& j) { j["success"] = 1; }), "success: expected a boolean");
    EXPECT_EQ(withChange([](Json& j) { j["timestamp"] = "2025-03-01T14:05:09Z"; }), "timestamp: expected a number");
    EXPECT_EQ(withChange([](Json& j) { j["testType"] = "Other"; }), "testType: unknown test type");
    // The sample has no errorMessage, so this adds one. Optional means it may be absent or null,
    // not that it may have another type.
    EXPECT_EQ(withChange([](Json& j) { j["errorMessage"] = 5; }), "errorMessage: expected a string");
    EXPECT_EQ(withChange([](Json& j) { j["metrics"]["writeSpeed"] = "fast"; }), "metrics.writeSpeed: expected a number");
    EXPECT_EQ(withChange([](Json& j) { j["details"]["Chunk Size"] = 1; }), "details.Chunk Size: expected a string");
    EXPECT_EQ(withChange([](Json& j) { j["cycleResults"] = Json::object(); }), "cycleResults: expected an array");
    // The index counts from zero, so [1] is the cycle numbered 2. That cycle has only a read
    // phase, hence readPhase here.
    EXPECT_EQ(withChange([](Json& j) { j["cycleResults"][1]["readPhase"]["bytes"] = -1; }),
              "cycleResults[1].readPhase.bytes: expected an unsigned integer");
    EXPECT_EQ(withChange([](Json& j) { j["cycleResults"][0]["writePhase"]["bytes"] = 5.5; }),
              "cycleResults[0].writePhase.bytes: expected an unsigned integer");
    EXPECT_EQ(withChange([](Json& j) { j["cycleResults"][0]["cycleNumber"] = "1"; }),
              "cycleResults[0].cycleNumber: expected an integer");
    EXPECT_EQ(withChange([](Json& j) { j["cycleResults"][0]["writePhase"].erase("latencyTotal"); }),
              "cycleResults[0].writePhase.latencyTotal: missing");
    EXPECT_EQ(withChange([](Json& j) { j["cycleResults"][0]["writePhase"] = 3; }),
              "cycleResults[0].writePhase: expected an object");
    EXPECT_EQ(decodeError("[1]"), "(top level): expected an object");
    // The depth message wins over "expected an object", which "[1]" gets above, so the limit
    // applies before the top-level type is looked at.
    EXPECT_EQ(decodeError(std::string(100000, '[') + std::string(100000, ']')),
              "(top level): nested deeper than 128 levels");
    // Only a fragment is matched, which leaves the rest of the message free to change.
    EXPECT_NE(decodeError("{\"testType\": ").find("not valid JSON"), std::string::npos);
}

TEST(JsonReader, IntegerTypesAreExact) {
    // big is 2^64 - 1, the largest unsigned 64-bit value and too large for a signed one. 70000 is
    // just past the 16-bit limit of 65535.
    const Json json = parseJson(R"({"big": 18446744073709551615, "neg": -5, "whole": 5, "float": 5.0, "port": 70000})");
    const JsonReader in(json);
    EXPECT_EQ(in.required<std::uint64_t>("big"), 18446744073709551615u);
    EXPECT_THROW(in.required<std::int64_t>("big"), JsonDecodeError);
    EXPECT_EQ(in.required<std::int64_t>("neg"), -5);
    EXPECT_THROW(in.required<std::uint64_t>("neg"), JsonDecodeError);
    // The conversion works one way only: a whole number reads as a double, but 5.0 is refused as
    // an integer even though nothing would be lost.
    EXPECT_EQ(in.required<double>("whole"), 5.0);
    EXPECT_THROW(in.required<std::int64_t>("float"), JsonDecodeError);
    EXPECT_THROW(in.required<std::uint16_t>("port"), JsonDecodeError);
    EXPECT_EQ(in.required<int>("port"), 70000);
    EXPECT_EQ(in.optional<int>("absent"), std::nullopt);
    const Json phases = parseJson(R"({"a": {"cycleNumber": 1}, "b": {"cycleNumber": "2"}})");
    try {
        // The path starts from the name given to the reader, and mapOf adds the key. Entry a
        // decodes with a cycle number alone, since both phases are optional, so the error has to
        // come from b.
        JsonReader(phases, "clients").mapOf(CycleResult::fromJson);
        ADD_FAILURE() << "decoded";
    } catch (const JsonDecodeError& error) {
        EXPECT_STREQ(error.what(), "clients.b.cycleNumber: expected an integer");
    }
    // Brackets inside strings are text, not nesting.
    const Json text = parseJson("{\"path\": \"" + std::string(300, '[') + "\\\"{\"}");
    // 300 brackets would break the 128-level limit if they counted. The escaped quote does not end
    // the string, so the brace after it is text as well.
    EXPECT_EQ(JsonReader(text).required<std::string>("path"), std::string(300, '[') + "\"{");
    // A value built in memory holds non-negative integers signed; it still reads as unsigned.
    EXPECT_EQ(JsonReader(Json(std::int64_t{7})).as<std::uint64_t>(), 7u);
}
