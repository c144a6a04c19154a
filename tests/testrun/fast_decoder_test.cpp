/*
 * Holds the quick result-file decoder to the strict one as its reference. Whole files, either
 * fixtures from disk or a filled-in JSON template, go through decodeResultFile and
 * decodeResultFileStrict, and the record or the alert has to match. The later tests also call
 * decodeResultFileFast directly, because the combined call does not show which decoder did the
 * work.
 */
#include "testrun/ResultFileFastDecoder.h"
#include "testrun/SavedTestResult.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

namespace {

// A file that can't be opened gives empty bytes, not a failure, so a caller that depends on the
// content has to check for it.
QByteArray fixtureBytes(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The quick way and the strict decoder agree: the same record, or the same alert.
void expectSameOutcome(const QByteArray& bytes, const std::string& what) {
    const OpenedResultFile either = decodeResultFile(bytes, "x.json");
    const OpenedResultFile strict = decodeResultFileStrict(bytes, "x.json");
    // Has to stay ahead of the branch, which dereferences the record or alert of "either" going by
    // what "strict" holds. A failure returns from this helper alone, so a caller's loop goes on.
    ASSERT_EQ(either.record.has_value(), strict.record.has_value()) << what;
    if (strict.record) {
        EXPECT_EQ(toJson(*either.record), toJson(*strict.record)) << what;
    } else {
        EXPECT_EQ(*either.alert, *strict.alert) << what;
    }
}

// Not JSON until file() fills it in. STREAM stands inside the brackets of two lists, PAYLOAD is a
// whole value, and TRAILER follows the closing brace.
const char* validFile = R"({
  "version": 1, "graphHistoryDuration": 14.0, "hostname": "h", "isNetworkLocation": false,
  "readValue": 1, "writeValue": 2, "testLocation": "/srv", "timelineMarkers": [],
  "result": {"cycleResults": [], "details": {}, "isAutoStop": true, "metrics": {}, "success": true,
             "testType": "Throughput Test", "timestamp": 1741010709.25},
  "testConfig": {"customBytesValue": 1073741824, "disableCache": true, "queueDepth": 4, "readPhaseEnabled": true,
                 "selectedBytesPerCycle": 536870912, "selectedFileSize": 1048576, "totalCycles": 1,
                 "writePhaseEnabled": true},
  "streamResults": [STREAM],
  "clientStreamResults": {"a": [STREAM]},
  "clientResults": {"5A0C1F9E-3B7D-4E21-9C55-1D2E3F405162": {"hostname": "a", "totalWriteBytes": 1,
      "totalReadBytes": 1, "averageWriteThroughput": 1, "averageReadThroughput": 1, "cycleResults": [],
      "success": true, "streamResults": PAYLOAD}}
}TRAILER)";

QByteArray file(const QByteArray& stream, const QByteArray& payload = "[]", const QByteArray& trailer = "") {
    QByteArray text(validFile);
    // Every occurrence is replaced, so one bad sample lands both in the top-level list and in
    // client "a". The later replacements scan the inserted text too: it must not contain their
    // placeholders.
    text.replace("STREAM", stream);
    text.replace("PAYLOAD", payload);
    text.replace("TRAILER", trailer);
    return text;
}

}  // namespace

TEST(FastResultDecoder, AgreesWithTheStrictDecoderOnEveryFixture) {
    for (const QString& folder : {QString(TESTRUN_FIXTURES), QString(REPORT_FIXTURES)})
        for (const QString& name : QDir(folder).entryList({"*.json", "*.txt"}, QDir::Files))
            expectSameOutcome(fixtureBytes(folder + "/" + name), name.toStdString());
}

TEST(FastResultDecoder, TakesTheLongListsItselfAndRefusesWhatTheStrictOneWould) {
    const char* sample = R"({"operation": "write", "phaseId": 3, "seconds": 0.1, "throughput": 5, "timestamp": 17})";
    const QByteArray good = file(sample, QByteArray("[") + sample + "]");
    const OpenedResultFile strict = decodeResultFileStrict(good, "x.json");
    ASSERT_TRUE(strict.record.has_value()) << strict.alert->informativeText.toStdString();
    // A refusal here would go unnoticed in expectSameOutcome if the strict decoder then supplied
    // the record.
    ASSERT_TRUE(decodeResultFileFast(good).has_value());
    const SavedTestResult record = *decodeResultFileFast(good);
    ASSERT_EQ(record.streamResults.size(), 1u);
    EXPECT_EQ(record.streamResults[0].phaseId, 3);
    EXPECT_EQ(record.clientStreamResults->at("a").size(), 1u);
    EXPECT_EQ(record.clientResults->begin()->second.streamResults->size(), 1u);
    expectSameOutcome(good, "valid");

    struct Case {
        const char* what;
        QByteArray bytes;
    };
    // Only agreement is asked for here, not a particular outcome. Some numbers sit just past a
    // limit: 9223372036854775808 is 2^63, one above the int64 maximum, and the digits of
    // 0.18446744073709551616 form 2^64, one more than 64 unsigned bits hold. The duplicate-key
    // pair has the text "x" last, then first, so decoders that picked different occurrences of
    // phaseId would disagree.
    for (const Case& c : {
             Case{"phase id 3.0", file(R"({"operation": "write", "phaseId": 3.0, "seconds": 0, "throughput": 5, "timestamp": 1})")},
             Case{"phase id past int64", file(R"({"operation": "w", "phaseId": 9223372036854775808, "seconds": 0, "throughput": 5, "timestamp": 1})")},
             Case{"throughput as text", file(R"({"operation": "w", "phaseId": 1, "seconds": 0, "throughput": "5", "timestamp": 1})")},
             Case{"missing seconds", file(R"({"operation": "w", "phaseId": 1, "throughput": 5, "timestamp": 1})")},
             Case{"null sample", file("null")},
             Case{"duplicate key, last bad", file(R"({"operation": "w", "phaseId": 1, "seconds": 0, "throughput": 5, "timestamp": 1, "phaseId": "x"})")},
             Case{"duplicate key, last good", file(R"({"operation": "w", "phaseId": "x", "seconds": 0, "throughput": 5, "timestamp": 1, "phaseId": 2})")},
             Case{"payload samples null", file(sample, "null")},
             Case{"payload sample bad", file(sample, R"([{"operation": 1}])")},
             Case{"payload samples a number", file(sample, "7")},
             Case{"trailing text", file(sample, "[]", " {}")},
             Case{"trailing comma", file(sample, "[]", ",")},
             Case{"huge number", file(R"({"operation": "w", "phaseId": 1, "seconds": 1e999, "throughput": 5, "timestamp": 1})")},
             // The quick parser reads these wrongly without an error (found by fuzzing).
             Case{"a fraction of 20 digits", file(R"({"operation": "w", "phaseId": 1, "seconds": 0.18446744073709551616, "throughput": 5, "timestamp": 1})")},
             Case{"a fraction of 20 nines", file(R"({"operation": "w", "phaseId": 1, "seconds": 0, "throughput": 0.99999999999999999999, "timestamp": 1})")},
             Case{"a negative one", file(R"({"operation": "w", "phaseId": 1, "seconds": 0, "throughput": -0.018446744073709551616, "timestamp": 1})")},
         }) {
        expectSameOutcome(c.bytes, c.what);
    }
}

// Text the quick parser steps over without reading it (a value's tail, an ignored key,
// a null) is checked as closely as the strict decoder checks it.
TEST(FastResultDecoder, RefusesMalformedTextItWouldOtherwiseStepOver) {
    const char* sample = R"({"operation": "write", "phaseId": 3, "seconds": 0.1, "throughput": 5, "timestamp": 17})";
    // The text goes in raw as the value of a last, unknown key, so it can also run past that
    // value: 1: "x" puts a colon where a comma belongs.
    const auto withExtra = [](const QByteArray& extra) {
        return file(R"({"operation": "w", "phaseId": 1, "seconds": 0, "throughput": 5, "timestamp": 1, "extra": )" + extra + "}");
    };
    QByteArray nulInNumber = file(sample);
    // The length is given because the constructor would otherwise stop at the first NUL: 14 bytes
    // up to the digit 1, three NULs and a 0 make 18. The literal is split before that 0, or it
    // would be read as part of the octal escape.
    nulInNumber.replace("\"readValue\": 1", QByteArray("\"readValue\": 1\0\0\0" "0", 18));
    const auto seedFile = [](const char* name) { return fixtureBytes(QStringLiteral(RESULT_FILE_SEEDS "/") + name); };
    const QByteArray seed = seedFile("malformed-number-inside-a-whole-file.json");
    // Empty bytes are no JSON either, so with an unreadable seed the refusal expected below would
    // prove nothing.
    ASSERT_FALSE(seed.isEmpty());
    struct Case {
        const char* what;
        QByteArray bytes;
        bool strictOpens;
    };
    // Only the client's list goes over the limit: 4 + 125 = 129 levels, while the top-level list
    // has 3 around the value and reaches 128. Dropping a bracket at each end of these 250 bytes
    // leaves 124 levels, and 4 + 124 = 128.
    const QByteArray deep = QByteArray(125, '[') + QByteArray(125, ']');
    for (const Case& c : {
             Case{"NUL bytes inside a number (found by fuzzing)", seed, false},
             Case{"NUL bytes inside a number", nulInNumber, false},
             Case{"NUL bytes inside an ignored key's value", withExtra(QByteArray("[1\0]", 4)), false},
             Case{"an ignored key's array without commas", withExtra("[1 2]"), false},
             Case{"an ignored key's object with mismatched brackets", withExtra(R"({"a": [1}])"), false},
             Case{"an ignored key's misspelt literal", withExtra("tru"), false},
             Case{"an ignored key's valid value", withExtra(R"({"a": [1, null, "x"]})"), true},
             Case{"payload samples a misspelt null", file(sample, "nul"), false},
             Case{"payload samples null followed by junk", file(sample, "null null"), false},
             // In a client's list four levels enclose the value: 125 more are one too many.
             Case{"nested one level too deep", withExtra(deep), false},
             Case{"nested as deep as allowed", withExtra(deep.mid(1, 248)), true},
             // Found by fuzzing: a text value only looked at let the parser skip what followed it.
             Case{"colons for commas after a text value", seedFile("colons-for-commas-after-a-text-value.json"), false},
             Case{"a colon for a comma after a top-level value", file(sample).replace("\"hostname\": \"h\",", "\"hostname\": \"h\":"), false},
             Case{"a colon for a comma inside a sample", withExtra("1: \"x\""), false},
             Case{"a colon for a comma between samples", file(QByteArray(sample) + ": " + sample), false},
         }) {
        ASSERT_EQ(decodeResultFileStrict(c.bytes, "x.json").record.has_value(), c.strictOpens) << c.what;
        // Asks more than equal outcomes: where strictOpens is true, the quick decoder has to open
        // the file itself.
        EXPECT_EQ(decodeResultFileFast(c.bytes).has_value(), c.strictOpens) << c.what;
        expectSameOutcome(c.bytes, c.what);
    }
}
