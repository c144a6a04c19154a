/*
 * Turns a finished run's record into a JSON result file and back, proposes a name for that file,
 * and words the alert when one cannot be opened. Saving goes from toJson through encodeResultFile,
 * which gives nothing if a number is not finite. Opening goes from openResultFile to
 * decodeResultFile, which tries the fast decoder and hands the same bytes to the strict one when
 * that yields no record. The strict decoder checks the shape and version first and then runs
 * fromJson, whose exceptions become alert texts. fromJson and toJson must agree on key names, on
 * which keys are optional and on the epoch of each date.
 */
#include "testrun/SavedTestResult.h"

#include "core/Format.h"
#include "core/WallClockDate.h"
#include "platform/WholeFileReader.h"
#include "testrun/ResultFileFastDecoder.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

namespace {

QString text(const JsonReader& in) { return QString::fromStdString(in.as<std::string>()); }
// nlohmann's dump() throws on strings that are not UTF-8, so text enters the JSON through this
// conversion.
std::string utf8(const QString& value) { return value.toStdString(); }

// Decodes an object whose keys are data, such as host names. Each value's reader gets the parent's
// path plus "." and the key, so a failure inside it names the entry, and valueAt can later look
// for it by that path.
template <typename T, typename Decode>
std::map<QString, T> objectOf(const JsonReader& in, Decode&& decode) {
    // Without this check, items() would also walk an array, handing out "0", "1" and so on as
    // keys.
    in.requireObject();
    std::map<QString, T> out;
    for (const auto& [key, value] : in.json().items())
        out.emplace(QString::fromStdString(key), decode(JsonReader(value, in.path() + "." + key)));
    return out;
}

// Takes a JsonReader so that it can itself be the decode argument of objectOf for
// clientStreamResults.
std::vector<StreamResultEntry> entries(const JsonReader& in) { return in.arrayOf(StreamResultEntry::fromJson); }

Json entriesJson(const std::vector<StreamResultEntry>& list) {
    Json out = Json::array();
    for (const StreamResultEntry& entry : list) out.push_back(toJson(entry));
    return out;
}

// An unset value leaves its key out instead of writing null, which matches the optional reads in
// fromJson.
void putText(Json& out, const char* key, const std::optional<QString>& value) {
    if (value) out[key] = utf8(*value);
}

// nlohmann writes NaN and infinity as null; a result file must never hold them.
bool allFinite(const Json& value) {
    // Integers cannot be NaN or infinite, so floats are the numbers to test; arrays and objects
    // are searched child by child, and an empty one passes.
    if (value.is_number_float()) return std::isfinite(value.get<double>());
    if (value.is_structured())
        for (const Json& child : value)
            if (!allFinite(child)) return false;
    return true;
}

}  // namespace

// Fields read with required() or field() must be present; the others stay unset when absent. The
// first failure throws and ends the decoding, so the order of the reads decides which of several
// problems the alert names.
SavedTestResult SavedTestResult::fromJson(const JsonReader& in) {
    in.requireObject();
    SavedTestResult r;
    // Taken as it stands: the refusal of newer formats happens in decodeResultFileStrict, before
    // this is called.
    r.version = in.required<std::int64_t>("version");
    r.result = PerformanceTestResult::fromJson(in.field("result"));
    r.testConfig = TestConfiguration::fromJson(in.field("testConfig"));
    r.streamResults = entries(in.field("streamResults"));
    r.timelineMarkers = in.field("timelineMarkers").arrayOf(timelineMarkerFromJson);
    r.graphHistoryDuration = in.required<double>("graphHistoryDuration");
    if (auto t = in.optional<double>("finalReferenceTime")) r.finalReferenceTime = fromSecondsSince1970(*t);
    r.writeValue = in.required<double>("writeValue");
    r.readValue = in.required<double>("readValue");
    r.testRunTime = in.optional<double>("testRunTime");
    r.testLocation = text(in.field("testLocation"));
    r.isNetworkLocation = in.required<bool>("isNetworkLocation");
    const auto optionalText = [&](const char* key) -> std::optional<QString> {
        if (auto value = in.optionalField(key)) return text(*value);
        return std::nullopt;
    };
    r.networkProtocol = optionalText("networkProtocol");
    r.serverName = optionalText("serverName");
    r.shareName = optionalText("shareName");
    r.networkInterface = optionalText("networkInterface");
    r.networkSpeed = optionalText("networkSpeed");
    r.networkMaxSpeedMbps = in.optional<std::int64_t>("networkMaxSpeedMbps");
    r.interfaceMTU = in.optional<std::int64_t>("interfaceMTU");
    r.hostname = text(in.field("hostname"));
    if (auto clients = in.optionalField("clientResults"))
        r.clientResults = objectOf<FinalResultPayload>(*clients, [](const JsonReader& value) {
            // Dates in a client result count from 2001, while finalReferenceTime above counts from
            // 1970. The two epochs lie 978307200 s apart, so mixing them up would move a date by
            // 31 years without any error. toJson must use the same encoding.
            return FinalResultPayload::fromJson(value, DateEncoding::secondsSince2001);
        });
    if (auto streams = in.optionalField("clientStreamResults"))
        r.clientStreamResults = objectOf<std::vector<StreamResultEntry>>(*streams, entries);
    if (auto offsets = in.optionalField("clientTimeOffsets"))
        r.clientTimeOffsets = objectOf<double>(*offsets, [](const JsonReader& value) { return value.as<double>(); });
    return r;
}

Json toJson(const SavedTestResult& r) {
    Json markers = Json::array();
    for (const TimelineMarker& marker : r.timelineMarkers) markers.push_back(toJson(marker));
    // nlohmann builds an object from this list because each element is a pair that starts with a
    // string. These are the keys fromJson insists on; the optional ones are added below only when
    // set.
    Json out = {
        {"version", r.version},
        {"result", toJson(r.result)},
        {"testConfig", toJson(r.testConfig)},
        {"streamResults", entriesJson(r.streamResults)},
        {"timelineMarkers", std::move(markers)},
        {"graphHistoryDuration", r.graphHistoryDuration},
        {"writeValue", r.writeValue},
        {"readValue", r.readValue},
        {"testLocation", utf8(r.testLocation)},
        {"isNetworkLocation", r.isNetworkLocation},
        {"hostname", utf8(r.hostname)},
    };
    if (r.finalReferenceTime) out["finalReferenceTime"] = secondsSince1970(*r.finalReferenceTime);
    if (r.testRunTime) out["testRunTime"] = *r.testRunTime;
    putText(out, "networkProtocol", r.networkProtocol);
    putText(out, "serverName", r.serverName);
    putText(out, "shareName", r.shareName);
    putText(out, "networkInterface", r.networkInterface);
    putText(out, "networkSpeed", r.networkSpeed);
    if (r.networkMaxSpeedMbps) out["networkMaxSpeedMbps"] = *r.networkMaxSpeedMbps;
    if (r.interfaceMTU) out["interfaceMTU"] = *r.interfaceMTU;
    // A set but empty map is still written, as {}, so it stays distinct from an unset one, which
    // gets no key. The same holds for the two maps below.
    if (r.clientResults) {
        Json clients = Json::object();
        for (const auto& [key, payload] : *r.clientResults)
            clients[utf8(key)] = toJson(payload, DateEncoding::secondsSince2001);
        out["clientResults"] = std::move(clients);
    }
    if (r.clientStreamResults) {
        Json streams = Json::object();
        for (const auto& [host, list] : *r.clientStreamResults) streams[utf8(host)] = entriesJson(list);
        out["clientStreamResults"] = std::move(streams);
    }
    if (r.clientTimeOffsets) {
        Json offsets = Json::object();
        for (const auto& [host, offset] : *r.clientTimeOffsets) offsets[utf8(host)] = offset;
        out["clientTimeOffsets"] = std::move(offsets);
    }
    return out;
}

// A number that is not finite can show up in two ways: a nested toJson throws PayloadEncodeError,
// or a double stored directly, such as writeValue, sits in the finished tree until allFinite finds
// it. Both end in no file content at all rather than a file with nulls.
std::optional<QByteArray> encodeResultFile(const SavedTestResult& record) {
    Json json;
    try {
        json = toJson(record);
    } catch (const PayloadEncodeError&) {
        return std::nullopt;
    }
    if (!allFinite(json)) return std::nullopt;
    // nlohmann's objects are ordered maps: every object comes out with sorted keys.
    const std::string text = json.dump(2);
    return QByteArray(text.data(), static_cast<qsizetype>(text.size()));
}

// "/mnt/raid/" loses its trailing slash and gives "raid". The root "/" survives the trimming
// because of the size test, and becomes "_" further down.
QString proposedResultFileName(const QString& location, WallTime resultTime) {
    QString folder = location;
    while (folder.size() > 1 && folder.endsWith(QLatin1Char('/'))) folder.chop(1);
    // For the root, the last section would be empty and the name would lose its middle part.
    if (folder != QLatin1String("/")) folder = folder.section(QLatin1Char('/'), -1);
    folder.replace(QLatin1Char('/'), QLatin1Char('_'));  // a file name holds no slash
    // The file dialog reads quoted text as a list of names: `my "run" x` would save as "run".
    folder.replace(QLatin1Char('"'), QLatin1Char('_'));
    // Nor, proposed by us, a line break, a control character or a mark that turns the
    // name around on screen so that it seems not to end in ".json". Kept whole otherwise.
    folder = Format::displayText(folder, folder.size());
    // The time is written without colons, 14:07:09 as 140709, and with fixed widths, so names for
    // the same folder sort by local time.
    const QString stamp = localDateTime(resultTime).toString(QStringLiteral("yyyy-MM-dd_HHmmss"));
    return QStringLiteral("Vellumtide_") + folder + QLatin1Char('_') + stamp + QStringLiteral(".json");
}

namespace {

// Decoder paths as "result.cycleResults.Index 0.writePhase" (array positions as "Index N").
QString codingPath(const std::string& path) {
    QString out;
    for (const char c : path) {
        if (c == '[') out += QStringLiteral(".Index ");
        else if (c != ']') out += QLatin1Char(c);
    }
    // The loop added each byte as one Latin-1 character. Going back to Latin-1 restores the
    // original bytes, which are then read as UTF-8, so a key with non-ASCII letters comes out
    // intact.
    return QString::fromUtf8(out.toLatin1());
}

// The value a decoder path points at, or none when it cannot be followed.
const Json* valueAt(const Json& root, const std::string& path) {
    const Json* node = &root;
    std::size_t i = 0;
    while (i < path.size() && node) {
        if (path[i] == '.') ++i;
        if (path[i] == '[') {
            const std::size_t close = path.find(']', i);
            if (close == std::string::npos || !node->is_array()) return nullptr;
            // The path holds the file's own keys too ("x[zz]"): an index that does not
            // read as one means the path cannot be followed.
            std::size_t index = 0;
            const char* first = path.data() + i + 1;
            const char* last = path.data() + close;
            const auto [end, error] = std::from_chars(first, last, index);
            if (error != std::errc() || end != last || first == last) return nullptr;
            // An index past the end gives null, which also ends the loop.
            node = index < node->size() ? &(*node)[index] : nullptr;
            i = close + 1;
            continue;
        }
        const std::size_t end = path.find_first_of(".[", i);
        const std::string key = path.substr(i, end == std::string::npos ? std::string::npos : end - i);
        if (!node->is_object()) return nullptr;
        const auto it = node->find(key);
        node = it == node->end() ? nullptr : &*it;
        i = end == std::string::npos ? path.size() : end;
    }
    return node;
}

// Matches the decoder's problem texts word for word. A text that is not listed gives an empty
// name, and decodeFailureText then shows the whole message, so a reworded problem loses its type
// mismatch alert.
QString expectedTypeName(const std::string& problem) {
    if (problem == "expected a boolean") return QStringLiteral("Bool");
    if (problem == "expected a number") return QStringLiteral("Double");
    if (problem == "expected a string") return QStringLiteral("String");
    if (problem == "expected an integer") return QStringLiteral("Int");
    if (problem == "expected an unsigned integer") return QStringLiteral("UInt64");
    if (problem == "expected an object") return QStringLiteral("Dictionary<String, Any>");
    if (problem == "expected an array") return QStringLiteral("Array<Any>");
    return {};
}

QString decodeFailureText(const JsonDecodeError& error, const Json& root) {
    const std::string& path = error.path();
    const std::string message = error.what();
    const std::string prefix = (path.empty() ? std::string("(top level)") : path) + ": ";
    // Strips the path that the message starts with, so that "a.b: missing" leaves "missing" to
    // compare; a message without that prefix is compared whole.
    const std::string problem = message.rfind(prefix, 0) == 0 ? message.substr(prefix.size()) : message;
    if (problem == "missing") {
        // Names just the last part of the path: "result.x" is reported as "x", and a top-level key
        // as it is.
        const std::size_t dot = path.find_last_of('.');
        return QStringLiteral("Missing field: ") + QString::fromStdString(dot == std::string::npos ? path : path.substr(dot + 1));
    }
    const QString type = expectedTypeName(problem);
    if (!type.isEmpty()) {
        const Json* value = valueAt(root, path);
        // A null in the file is reported as a missing value, not as a wrong type. When valueAt
        // cannot follow the path, the mismatch text below is used.
        if (value && value->is_null()) return QStringLiteral("Missing value at ") + codingPath(path);
        return QStringLiteral("Type mismatch for ") + codingPath(path) + QStringLiteral(": expected ") + type;
    }
    return QString::fromStdString(message);
}

// Builds the failing outcome. Each path through the decoders sets either the record or the alert,
// not both.
OpenedResultFile alert(QString message, QString informative = {}) {
    return {std::nullopt, ResultFileAlert{std::move(message), std::move(informative)}};
}

}  // namespace

OpenedResultFile decodeResultFile(const QByteArray& bytes, const QString& fileName) {
    // A QByteArray says how much it holds, not how much of it is readable behind the
    // text (its data may start inside the block): the quick decoder gets a padded copy.
    const auto size = static_cast<std::size_t>(bytes.size());
    // Giving the size as the capacity too declares no spare bytes, which selects the copying
    // branch of the other overload.
    return decodeResultFile(bytes.constData(), size, size, fileName);
}

// `capacity` counts from `data` and must not be less than `size`: the subtraction is unsigned and
// would wrap to a huge spare room. The bytes must stay alive during the call, since fromRawData
// refers to them without copying.
OpenedResultFile decodeResultFile(const char* data, std::size_t size, std::size_t capacity, const QString& fileName) {
    // With room for the quick decoder's padding behind the text, it reads the bytes where
    // they are; a copy of a long run's file costs as much as decoding it.
    std::optional<SavedTestResult> record =
        capacity - size >= fastDecoderPadding
            ? decodeResultFileFast(data, size, capacity)
            : decodeResultFileFast(QByteArray::fromRawData(data, static_cast<qsizetype>(size)));
    if (record) return {std::move(record), std::nullopt};
    // No record from the fast decoder is not yet an error: the strict one starts over on the same
    // bytes and may still succeed.
    return decodeResultFileStrict(QByteArray::fromRawData(data, static_cast<qsizetype>(size)), fileName);
}

// The checks build on each other: the text must parse, the top level must be an object, the three
// keys must exist, and the version must be known before any field is decoded. A newer file thus
// gets the advice to update instead of a complaint about some field it changed.
OpenedResultFile decodeResultFileStrict(const QByteArray& bytes, const QString& fileName) {
    const QString name = QLatin1Char('"') + fileName + QLatin1Char('"');
    Json root;
    try {
        root = parseJson(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
    } catch (const JsonDecodeError&) {
        return alert(name + QStringLiteral(" is not a valid JSON file."));
    }
    if (!root.is_object()) return alert(name + QStringLiteral(" is not a valid JSON file."));
    if (!root.contains("version") || !root.contains("result") || !root.contains("testConfig"))
        return alert(name + QStringLiteral(" is not a Vellumtide result file."),
                     QStringLiteral("Missing required fields (version, result, testConfig)."));

    // The contains() check above must come first: on a non-const object, operator[] would insert a
    // null for a missing key.
    const Json& version = root["version"];
    std::optional<QString> newer;
    // nlohmann stores a parsed non-negative integer as unsigned, so 2 lands here, while a negative
    // version counts as not newer.
    if (version.is_number_unsigned() && version.get<std::uint64_t>() >= 2) {
        newer = QString::number(version.get<std::uint64_t>());
    } else if (version.is_number_float()) {
        const double v = version.get<double>();
        // A whole number written as a float counts too: 2.0 is reported as v2, while 2.5 is left
        // to the field decoding. The upper bound keeps the cast within the range of qint64.
        if (std::isfinite(v) && v >= 2 && v == std::floor(v) && v < 9.2e18) newer = QString::number(static_cast<qint64>(v));
    }
    if (newer)
        return alert(QStringLiteral("This file was saved by a newer version of Vellumtide (format v") + *newer +
                         QStringLiteral(")."),
                     QStringLiteral("Update Vellumtide to open this file."));

    try {
        return {SavedTestResult::fromJson(JsonReader(root)), std::nullopt};
    } catch (const JsonDecodeError& error) {
        return alert(QStringLiteral("Could not parse ") + name + QLatin1Char('.'), decodeFailureText(error, root));
    } catch (const std::exception& error) {
        // Other standard exceptions carry no decoder path, so their own text is shown.
        return alert(QStringLiteral("Could not parse ") + name + QLatin1Char('.'), QString::fromUtf8(error.what()));
    }
}

OpenedResultFile openResultFile(const QString& path) {
    const QString fileName = QFileInfo(path).fileName();
    const QString readFailure = QStringLiteral("Could not read \"") + fileName + QStringLiteral("\".");
    // A result file of a day-long run is tens of megabytes; anything far larger is not one
    // and would only exhaust memory.
    constexpr qint64 maximumFileSize = qint64(1) << 30;
    WholeFileReader file(path);
    if (!file.isOpen()) return alert(readFailure, file.errorText());
    // Refuses by size before anything is read; a file of exactly 1073741824 bytes still passes.
    if (file.size() > maximumFileSize)
        return alert(readFailure, QStringLiteral("The file is too large to be a result file (%1 bytes).").arg(file.size()));
    // Asking for the padding here is what lets decodeResultFile read this buffer in place. The
    // limit is given again because a file can grow after its size was taken.
    const std::optional<WholeFileReader::Bytes> bytes = file.readAll(fastDecoderPadding, maximumFileSize);
    if (!bytes) return alert(readFailure, file.errorText());
    return decodeResultFile(bytes->data(), bytes->size(), bytes->capacity(), fileName);
}
