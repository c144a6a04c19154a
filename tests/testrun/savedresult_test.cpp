/*
 * Checks that a saved run survives the way to JSON bytes and back, and that a file which cannot be
 * opened ends in the right alert. `fullRecord` supplies a well-filled record that tests save,
 * reopen or spoil in one field, while fixtures and edited copies of a minimal file drive the
 * decoding errors. An opened file is expected to hold either a record or an alert, so the tests
 * assert the one they need before they read it. Files that are written go to temporary folders,
 * and the fixtures are just read.
 */
#include "testrun/SavedTestResult.h"

#include "support/TestEnvironment.h"

#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>
#include <QTimeZone>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

QString fixture(const QString& name) { return QStringLiteral(TESTRUN_FIXTURES "/") + name; }

std::string s(const QString& text) { return text.toStdString(); }

// Sets the optional fields along with the lists, so that one dropped in saving or opening shows up
// in a comparison. The ids are drawn anew on each call, so two calls give different records: a
// test has to compare against the very record it encoded.
SavedTestResult fullRecord() {
    SavedTestResult r;
    // The digits go down to microseconds, so a clock that kept whole milliseconds would lose the
    // last three and fail the round trip.
    r.result.timestamp = fromSecondsSince1970(1741010709.123456);
    r.result.metrics = {{"readSpeed", 812.5}, {"writeSpeed", 640.0}};
    r.result.details = {{"chunkSize", "1MB"}, {"cycleCompletion", "Manually stopped"}};
    r.result.success = true;
    r.result.errorMessage = "partial";
    // The cycle has one phase and lacks the other, so the round trip also has to keep an absent
    // phase absent.
    r.result.cycleResults = {CycleResult{1, PhaseResult{640, 536870912, 0.8, 2.5, 0.5, 3}, std::nullopt}};
    r.testConfig.selectedFileSize = ThroughputTestOptions::size4MB;
    r.testConfig.selectedBytesPerCycle = BytesPerCycleOptions::custom;
    // 3000000000 is above 2147483647, the largest signed 32-bit value, so the field has to be
    // wider than that from end to end.
    r.testConfig.customBytesValue = 3000000000;
    r.testConfig.totalCycles = 3;
    r.testConfig.readPhaseEnabled = false;
    r.streamResults = {{1741010700.5, "write", 600.25, 0.1, 1}, {1741010700.6, "write", 610.0, 0.2, 1}};
    r.timelineMarkers = {{QUuid::createUuid(), fromSecondsSince1970(1741010700.0), "Write phase 1 started", "write"}};
    r.graphHistoryDuration = 14;
    r.finalReferenceTime = fromSecondsSince1970(1741010711.75);
    r.writeValue = 640;
    r.readValue = 0;
    r.testRunTime = 11;
    r.testLocation = "/srv/media";
    r.isNetworkLocation = true;
    r.networkProtocol = "SMB";
    r.serverName = "nas01";
    r.shareName = "media";
    r.networkInterface = "eth0";
    r.networkSpeed = "10 Gbps";
    r.networkMaxSpeedMbps = 10000;
    r.interfaceMTU = 9000;
    r.hostname = "render-07";
    FinalResultPayload client;
    client.hostname = "render-08";
    client.totalWriteBytes = 536870912;
    client.averageWriteThroughput = 590.5;
    client.success = true;
    client.cycleResults = {CycleResultPayload{1, PhaseCompletePayload{"write", 1, 536870912, 0.9, 590.5, 1, 2, 3}, std::nullopt}};
    client.streamResults = std::vector<StreamResultEntry>{{1741010700.7, "write", 580, 0.1, 1}};
    client.timestamp = fromSecondsSince1970(1741010712.5);
    // The results are keyed by a UUID text, while the stream results and time offsets below are
    // keyed by host name. Code that joins these maps cannot use one key for all three.
    const QString key = uuidText(QUuid::createUuid());
    r.clientResults = std::map<QString, FinalResultPayload>{{key, client}};
    // Copies the list out of the optional set above, so this has to come after
    // `client.streamResults` is filled.
    r.clientStreamResults = std::map<QString, std::vector<StreamResultEntry>>{{"render-08", *client.streamResults}};
    r.clientTimeOffsets = std::map<QString, double>{{"render-08", -2.5}};
    return r;
}

}  // namespace

TEST(TestRecords, ConfigurationJsonAndEquality) {
    const TestConfiguration config;
    const Json json = toJson(config);
    // Pins the defaults and the exact set of keys. The order of keys plays no part in this
    // comparison, but one key too many would fail it, so the popover flag must stay out of the
    // JSON.
    EXPECT_EQ(json, Json::parse(R"({"selectedFileSize":1048576,"queueDepth":4,"selectedBytesPerCycle":536870912,
        "customBytesValue":1073741824,"totalCycles":1,"disableCache":true,"writePhaseEnabled":true,"readPhaseEnabled":true})"));
    TestConfiguration open = config;
    // The popover flag is state of the window and not of the test setup, so a change to it leaves
    // two configurations equal; a change to the cycle count does not.
    open.showingCustomBytesPopover = true;
    EXPECT_TRUE(open == config);
    open.totalCycles = 2;
    EXPECT_FALSE(open == config);

    // Each altered copy starts from the good JSON, so the one change in it is what the decoder
    // reacts to.
    Json withoutRead = json;
    withoutRead.erase("readPhaseEnabled");
    EXPECT_THROW(TestConfiguration::fromJson(JsonReader(withoutRead)), JsonDecodeError);
    Json oddSize = json;
    // A whole number is not enough here: 1000 matches no size option and has to be refused, not
    // rounded to a near one.
    oddSize["selectedFileSize"] = 1000;
    EXPECT_THROW(TestConfiguration::fromJson(JsonReader(oddSize)), JsonDecodeError);
    Json custom = json;
    // 0 is how the custom choice is stored; the amount itself travels in `customBytesValue`.
    custom["selectedBytesPerCycle"] = 0;
    EXPECT_EQ(TestConfiguration::fromJson(JsonReader(custom)).selectedBytesPerCycle, BytesPerCycleOptions::custom);
}

TEST(TestRecords, PointAndMarkerJson) {
    const TestData point{QUuid::createUuid(), fromSecondsSince1970(1.5), "read", 812.5, 3.25, 2};
    const Json json = toJson(point);
    // 1.5 has an exact binary form, so the comparison needs no tolerance. The date counts from
    // 1970.
    EXPECT_EQ(json["timestamp"], 1.5);
    // Ids are written in upper case without braces, and QUuid gives lower case, hence the
    // conversion.
    EXPECT_EQ(json["id"].get<std::string>(), s(point.id.toString(QUuid::WithoutBraces).toUpper()));
    const TestData back = TestData::fromJson(JsonReader(json));
    EXPECT_EQ(back.id, point.id);
    EXPECT_EQ(secondsSince1970(back.timestamp), 1.5);
    EXPECT_EQ(back.phaseId, 2);

    Json fractional = json;
    // A fraction must be refused, since cutting 2.5 down to 2 would quietly move the point to
    // another phase.
    fractional["phaseId"] = 2.5;
    EXPECT_THROW(TestData::fromJson(JsonReader(fractional)), JsonDecodeError);
    Json badId = json;
    badId["id"] = "not-a-uuid";
    EXPECT_THROW(TestData::fromJson(JsonReader(badId)), JsonDecodeError);

    // The type is matched letter for letter: "write" is warm, but "Write" falls to gray like an
    // unknown or empty type.
    const struct {
        const char* type;
        MarkerColor color;
    } colours[] = {{"write", MarkerColor::warm}, {"read", MarkerColor::cool}, {"error", MarkerColor::red},
                   {"Write", MarkerColor::gray}, {"info", MarkerColor::gray}, {"", MarkerColor::gray}};
    // The extra parentheses keep the macro from taking the commas inside the braces as separators
    // between its arguments.
    for (const auto& c : colours) EXPECT_EQ((TimelineMarker{{}, {}, "m", c.type}.color()), c.color) << c.type;
}

TEST(SavedResult, SaveThenOpenGivesTheSameRecord) {
    const SavedTestResult original = fullRecord();
    const auto bytes = encodeResultFile(original);
    ASSERT_TRUE(bytes.has_value());
    const QString path = TestEnvironment::makeTempFolder("save") + "/run.json";
    QFile out(path);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    out.write(*bytes);
    // `out` lives until the end of the test, so without this call part of the bytes could still
    // sit in its buffer when the file is opened below.
    out.close();

    const OpenedResultFile opened = openResultFile(path);
    // The alert is dereferenced just for the failure message, which GoogleTest builds only when
    // the assertion fails, and then an alert is there.
    ASSERT_FALSE(opened.alert.has_value()) << s(opened.alert->message) << " / " << s(opened.alert->informativeText);
    const SavedTestResult& back = *opened.record;
    EXPECT_EQ(toJson(back), toJson(original));  // every field, dates to the double
    EXPECT_EQ(secondsSince1970(back.result.timestamp), 1741010709.123456);
    EXPECT_TRUE(back.testConfig == original.testConfig);
    EXPECT_EQ(back.clientResults->begin()->second, original.clientResults->begin()->second);
    // The id of a record is its result timestamp in seconds, so it has to survive saving
    // unchanged.
    EXPECT_EQ(back.id(), 1741010709.123456);

    // Sorted keys, and client result dates counted from 2001.
    const Json json = Json::parse(bytes->constData());
    EXPECT_EQ(json.begin().key(), "clientResults");
    // 978307200 is the number of seconds from the start of 1970 to the start of 2001, so
    // 1741010712.5 is stored as 762703512.5. The record's own dates, such as the one checked next,
    // still count from 1970, and a reader must not mix the two.
    EXPECT_EQ(json["clientResults"].begin().value()["timestamp"].get<double>(), 1741010712.5 - 978307200.0);
    EXPECT_EQ(json["finalReferenceTime"].get<double>(), 1741010711.75);
    EXPECT_TRUE(bytes->contains("\n  \""));  // pretty-printed
}

TEST(SavedResult, OptionalKeysOmittedNeverNull) {
    SavedTestResult r;
    r.result.timestamp = fromSecondsSince1970(100);
    r.hostname = "h";
    const Json json = Json::parse(encodeResultFile(r)->constData());
    // This list is not optional: with no samples it is still written, as an empty array.
    EXPECT_TRUE(json["streamResults"].is_array() && json["streamResults"].empty());
    for (const char* key : {"finalReferenceTime", "testRunTime", "networkProtocol", "serverName", "shareName",
                            "networkInterface", "networkSpeed", "networkMaxSpeedMbps", "interfaceMTU", "clientResults",
                            "clientStreamResults", "clientTimeOffsets"})
        EXPECT_FALSE(json.contains(key)) << key;
    // The count catches a key that the list above does not name, such as a new optional field
    // written without a value.
    EXPECT_EQ(json.size(), 11u);
}

TEST(SavedResult, NonFiniteNumbersAreRefused) {
    SavedTestResult r = fullRecord();
    // JSON has no way to write NaN or infinity, so encoding must give nothing at all. The three
    // cases put the bad number in a plain field, in a map and inside a client's result, each in a
    // fresh record so that no earlier one causes the refusal.
    r.writeValue = std::nan("");
    EXPECT_FALSE(encodeResultFile(r).has_value());
    r = fullRecord();
    r.result.metrics["readSpeed"] = INFINITY;
    EXPECT_FALSE(encodeResultFile(r).has_value());
    r = fullRecord();
    r.clientResults->begin()->second.averageReadThroughput = NAN;
    EXPECT_FALSE(encodeResultFile(r).has_value());
}

TEST(SavedResult, ProposedFileName) {
    // The time is built in the system's zone because the name shows local time, which makes the
    // expected text hold wherever the test runs. The 700 ms show that seconds are cut and not
    // rounded: 9.7 is written as 09.
    const QDateTime local(QDate(2025, 3, 3), QTime(14, 5, 9, 700), QTimeZone::systemTimeZone());
    const WallTime when = fromSecondsSince1970(local.toMSecsSinceEpoch() / 1000.0);
    struct Case {
        QString location;
        QString folderPart;
    };
    // The folder part is the last piece of the path, with a closing slash ignored; the root has
    // none and becomes "_". Control characters and direction marks are dropped, and a double quote
    // becomes "_".
    const Case cases[] = {
        {"/Volumes/Media", "Media"},
        {"/srv/media/", "media"},
        {"/", "_"},
        {"/srv/new\nline\t\x1b", "newline"},
        // The file dialog reads quoted text as a list of names.
        {"/srv/my \"run\" x", "my _run_ x"},
        // Marks that reorder text would show the name turned round, not ending in ".json".
        {QString::fromUtf16(u"/srv/nlx\u202Ertl"), "nlxrtl"},
        {QString::fromUtf16(u"/srv/a\u202Ab\u202Bc\u202Cd\u202De"), "abcde"},
        {QString::fromUtf16(u"/srv/\u2066in\u2067s\u2068i\u2069de\u200E\u200F"), "inside"},
        // Every other character stays as it is, however long the name.
        {QString::fromUtf16(u"/srv/Über 'Projekt' <1>*?|\\日本"), QString::fromUtf16(u"Über 'Projekt' <1>*?|\\日本")},
        {"/srv/" + QString(250, 'n'), QString(250, 'n')},
    };
    for (const Case& c : cases)
        EXPECT_EQ(proposedResultFileName(c.location, when), "Vellumtide_" + c.folderPart + "_2025-03-03_140509.json")
            << c.location.toStdString();
}

TEST(SavedResult, ProposedFileNameOfATimeNoDateHolds) {
    // A stored time beyond any date is held at the first or last second a date can write.
    const auto name = [](double seconds) { return proposedResultFileName("/srv/media", fromSecondsSince1970(seconds)); };
    const QString lastSecond = name(253402300799.0);   // 9999-12-31 23:59:59 UTC
    const QString firstSecond = name(-62135596800.0);  // 0001-01-01 00:00:00 UTC
    // The name is in local time, so east of UTC the last second can already fall in the year
    // 10000; that is why four or five digits are accepted.
    EXPECT_TRUE(QRegularExpression("^Vellumtide_media_\\d{4,5}-\\d\\d-\\d\\d_\\d{6}\\.json$").match(lastSecond).hasMatch())
        << lastSecond.toStdString();
    // 9.3e15 seconds are 9.3e18 milliseconds, just past the signed 64-bit limit of about 9.22e18,
    // so the value has to be held in range before it is converted.
    for (const double huge : {1e300, 9.3e15, std::numeric_limits<double>::infinity()}) EXPECT_EQ(name(huge), lastSecond);
    for (const double tiny : {-1e300, -std::numeric_limits<double>::infinity()}) EXPECT_EQ(name(tiny), firstSecond);
    // Comparisons with NaN are false, so limits alone would let it through; it has to be caught by
    // itself and is then named like time 0.
    EXPECT_EQ(name(std::numeric_limits<double>::quiet_NaN()), name(0));
}

TEST(SavedResult, OpenAlerts) {
    struct Case {
        const char* file;
        QString message, informative;
    };
    // The cases follow the stages of opening. Text that does not parse, or whose outermost value
    // is a list, is not valid JSON; then the required fields are looked for, then the version, and
    // after that a wrong field is named by its path. A position in a list reads "Index 0". The
    // byte counts that are too large or negative are refused as types, not wrapped round.
    const std::vector<Case> cases = {
        {"truncated.json", "\"truncated.json\" is not a valid JSON file.", ""},
        {"not-json.txt", "\"not-json.txt\" is not a valid JSON file.", ""},
        {"nan.json", "\"nan.json\" is not a valid JSON file.", ""},
        {"list.json", "\"list.json\" is not a valid JSON file.", ""},
        {"missing-required.json", "\"missing-required.json\" is not a Vellumtide result file.",
         "Missing required fields (version, result, testConfig)."},
        {"version-2.json", "This file was saved by a newer version of Vellumtide (format v2).",
         "Update Vellumtide to open this file."},
        {"version-text.json", "Could not parse \"version-text.json\".", "Type mismatch for version: expected Int"},
        {"version-null.json", "Could not parse \"version-null.json\".", "Missing value at version"},
        {"missing-hostname.json", "Could not parse \"missing-hostname.json\".", "Missing field: hostname"},
        {"huge-number.json", "\"huge-number.json\" is not a valid JSON file.", ""},
        {"huge-bytes.json", "Could not parse \"huge-bytes.json\".",
         "Type mismatch for result.cycleResults.Index 0.writePhase.bytes: expected UInt64"},
        {"negative-bytes.json", "Could not parse \"negative-bytes.json\".",
         "Type mismatch for result.cycleResults.Index 0.writePhase.bytes: expected UInt64"},
    };
    for (const Case& c : cases) {
        const OpenedResultFile opened = openResultFile(fixture(c.file));
        ASSERT_TRUE(opened.alert.has_value()) << c.file;
        EXPECT_EQ(opened.alert->message, c.message) << c.file;
        EXPECT_EQ(opened.alert->informativeText, c.informative) << c.file;
        EXPECT_FALSE(opened.record.has_value());
    }
    const OpenedResultFile missing = openResultFile(fixture("no-such-file.json"));
    ASSERT_TRUE(missing.alert.has_value());
    EXPECT_EQ(missing.alert->message, "Could not read \"no-such-file.json\".");
    // The reason comes from outside the decoder, so the test asks just that there is one.
    EXPECT_FALSE(missing.alert->informativeText.isEmpty());
}

TEST(SavedResult, OpensMinimalAndVersionZeroFiles) {
    for (const char* name : {"minimal-v1.json", "version-0.json"}) {
        const OpenedResultFile opened = openResultFile(fixture(name));
        // The message reads the alert, which relies on the rule that a result without a record
        // carries one.
        ASSERT_TRUE(opened.record.has_value()) << name << ": " << s(opened.alert->informativeText);
        EXPECT_EQ(opened.record->hostname, "render-07");
        EXPECT_FALSE(opened.record->clientResults.has_value());
        EXPECT_FALSE(opened.record->testRunTime.has_value());
        // at() throws on an empty list, so a fixture without markers fails the test instead of
        // reading past the end.
        EXPECT_EQ(opened.record->timelineMarkers.at(0).color(), MarkerColor::warm);
    }
}

TEST(SavedResult, DecodeErrorsNameTheField) {
    QFile f(fixture("minimal-v1.json"));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const Json base = Json::parse(f.readAll().toStdString());
    struct Case {
        std::function<void(Json&)> edit;
        QString informative;
    };
    // Each edit breaks one field. A type mismatch gives the whole path, but a missing field gives
    // just its key: "cycleNumber" comes without the cycle it belongs to. A null in a required
    // field is a missing value, unlike null in an optional one, which is tried at the end.
    const std::vector<Case> cases = {
        {[](Json& j) { j["testConfig"]["queueDepth"] = 5.5; }, "Type mismatch for testConfig.queueDepth: expected Int"},
        {[](Json& j) { j["testConfig"]["queueDepth"] = "5"; }, "Type mismatch for testConfig.queueDepth: expected Int"},
        {[](Json& j) { j["result"]["cycleResults"][0].erase("cycleNumber"); }, "Missing field: cycleNumber"},
        {[](Json& j) { j["result"]["metrics"]["readSpeed"] = "fast"; },
         "Type mismatch for result.metrics.readSpeed: expected Double"},
        {[](Json& j) { j["isNetworkLocation"] = nullptr; }, "Missing value at isNetworkLocation"},
        {[](Json& j) { j["clientTimeOffsets"] = Json{{"a", "x"}}; }, "Type mismatch for clientTimeOffsets.a: expected Double"},
        {[](Json& j) { j["streamResults"] = Json::object(); }, "Type mismatch for streamResults: expected Array<Any>"},
    };
    for (const Case& c : cases) {
        // A fresh copy for each case, so edits do not pile up.
        Json edited = base;
        c.edit(edited);
        const std::string text = edited.dump();
        const OpenedResultFile opened = decodeResultFile(QByteArray(text.data(), text.size()), "x.json");
        ASSERT_TRUE(opened.alert.has_value()) << s(c.informative);
        EXPECT_EQ(opened.alert->message, "Could not parse \"x.json\".");
        EXPECT_EQ(opened.alert->informativeText, c.informative);
    }
    Json oddSize = base;
    oddSize["testConfig"]["selectedFileSize"] = 1000;
    const std::string text = oddSize.dump();
    const auto opened = decodeResultFile(QByteArray(text.data(), text.size()), "x.json");
    ASSERT_TRUE(opened.alert.has_value());
    // Just the path is checked for a size that matches no option, which leaves the rest of the
    // wording free to change.
    EXPECT_TRUE(opened.alert->informativeText.contains("testConfig.selectedFileSize")) << s(opened.alert->informativeText);
    // Null optional keys read as absent.
    Json nulls = base;
    nulls["serverName"] = nullptr;
    nulls["clientResults"] = nullptr;
    const std::string nullText = nulls.dump();
    EXPECT_TRUE(decodeResultFile(QByteArray(nullText.data(), nullText.size()), "x.json").record.has_value());
}

// Hostile files end in an alert: no exception leaves the decoder, however its keys
// read as decoder paths, and absurd nesting is refused before anything walks it.
TEST(SavedResult, HostileFilesGiveAnAlert) {
    QFile f(fixture("minimal-v1.json"));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const Json base = Json::parse(f.readAll().toStdString());
    const Json goodEntry = {{"operation", "write"}, {"phaseId", 1}, {"seconds", 0.1}, {"throughput", 5.0}, {"timestamp", 1.0}};
    // The text in `throughput` is the single fault, so the expected message can name it under each
    // of the odd keys.
    Json badEntry = goodEntry;
    badEntry["throughput"] = "fast";
    struct Case {
        std::string label;
        std::string text;
        QString message, informative;
    };
    std::vector<Case> cases;
    // The keys look like index syntax: with letters, a number too large for an integer, a negative
    // one, brackets left open or never opened, and a dot. Taken as a path, such a key could lead
    // to an entry that does not exist.
    for (const char* key : {"x[zz]", "x[99999999999999999999999]", "x[-1]", "x[", "x[0", "x]", "x.y", "x[0]"}) {
        Json edited = base;
        // "x" sorts first and decodes, so a path through "x[...]" can be followed up to the index.
        edited["clientStreamResults"] = Json{{"x", Json::array({goodEntry})}, {key, Json::array({badEntry})}};
        // The expected text turns "[" into ".Index " and drops "]", as the alert does. For "x[-1]"
        // it reads "clientStreamResults.x.Index -1.Index 0.throughput", and "x.y" stays as it is.
        cases.push_back({std::string("stream key ") + key, edited.dump(), "Could not parse \"x.json\".",
                         QStringLiteral("Type mismatch for clientStreamResults.") +
                             QString::fromUtf8(key).replace(u'[', QStringLiteral(".Index ")).remove(u']') +
                             QStringLiteral(".Index 0.throughput: expected Double")});
    }
    Json nested = base;
    // The 200 brackets are all closed, so the text is well formed and the depth alone has to cause
    // the refusal.
    std::string deep = std::string(200, '[') + std::string(200, ']');
    std::string deepText = nested.dump();
    // Position 1 is right behind the opening brace; the comma at the end joins the new member to
    // the ones that follow.
    deepText.insert(1, "\"deep\":" + deep + ",");
    cases.push_back({"nesting", deepText, "\"x.json\" is not a valid JSON file.", ""});
    for (const Case& c : cases) {
        OpenedResultFile opened;
        // `opened` is declared outside the macro because the statement runs in a block of its own
        // and a variable made there would be gone afterwards.
        ASSERT_NO_THROW(opened = decodeResultFile(QByteArray(c.text.data(), static_cast<qsizetype>(c.text.size())), "x.json"))
            << c.label;
        ASSERT_TRUE(opened.alert.has_value()) << c.label;
        EXPECT_EQ(opened.alert->message, c.message) << c.label;
        EXPECT_EQ(opened.alert->informativeText, c.informative) << c.label;
    }
}

TEST(SavedResult, LargeFileOpens) {
    // About 50 MB of samples (days of run time), written as text: opens whole.
    const auto bytes = encodeResultFile(fullRecord());
    ASSERT_TRUE(bytes.has_value());
    std::string text(bytes->constData(), bytes->size());
    // The line break and exactly two spaces pick the outermost list, since the client's list of
    // the same name is indented further. Adding 3 steps over those characters to the opening quote
    // of the key.
    const std::size_t list = text.find("\n  \"streamResults\": [") + 3;
    ASSERT_NE(list, std::string::npos);
    std::string samples;
    samples.reserve(52'000'000);
    constexpr int count = 440000;
    for (int i = 0; i < count; ++i) {
        // 1000 samples share a phase: the last index, 439999, gives 1 + 439 = 440, the value
        // checked at the end.
        samples += "{\"operation\":\"write\",\"phaseId\":" + std::to_string(1 + i / 1000) +
                   ",\"seconds\":" + std::to_string(i * 0.1) + ",\"throughput\":612.5,\"timestamp\":" +
                   std::to_string(1741010700.0 + i * 0.1) + "}";
        // JSON allows no comma after the last entry, so that one gets none.
        samples += i + 1 < count ? ",\n        " : "";
    }
    const std::size_t close = text.find(']', list);
    // The key with its quotes, colon, space and "[" is 18 characters long, so the replaced range
    // starts right behind the bracket and ends before "]". The old entries hold no bracket, so the
    // first "]" found is the one that closes the list.
    text.replace(list + 18, close - (list + 18), samples);
    ASSERT_GT(text.size(), 50'000'000u);
    const QString path = TestEnvironment::makeTempFolder("big") + "/big.json";
    QFile out(path);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    out.write(text.data(), static_cast<qint64>(text.size()));
    out.close();
    const OpenedResultFile opened = openResultFile(path);
    ASSERT_TRUE(opened.record.has_value()) << s(opened.alert->message) << s(opened.alert->informativeText);
    EXPECT_EQ(opened.record->streamResults.size(), static_cast<std::size_t>(count));
    EXPECT_EQ(opened.record->streamResults.back().phaseId, 440);
}
