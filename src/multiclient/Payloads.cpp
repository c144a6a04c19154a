/*
 * Converts the peer messages' payloads between structs and JSON and judges the values that arrive.
 * The fromJson functions check shape and type through JsonReader, while ranges are left to
 * validateConfiguration and validateFinalResult, which a caller runs on the decoded struct. The
 * toJson functions leave out absent optionals and throw PayloadEncodeError for a double that is
 * not finite. Nested records use their own conversions, so a key has to be spelled alike in both
 * directions.
 */
#include "multiclient/Payloads.h"

#include <QRegularExpression>
#include <QDateTime>

#include <limits>

#include <cmath>
#include <string>


namespace {

QString qtext(const JsonReader& in, std::string_view key) {
    return QString::fromStdString(in.required<std::string>(key));
}

std::optional<QString> optionalText(const JsonReader& in, std::string_view key) {
    if (auto value = in.optional<std::string>(key)) return QString::fromStdString(*value);
    return std::nullopt;
}

// JSON has no notation for NaN or infinity, so encoding stops with an exception that names the
// field. Records made by finalResultOfRun have had such figures replaced by 0 beforehand.
double finite(double value, const char* key) {
    if (!std::isfinite(value))
        throw PayloadEncodeError(std::string("non-finite number in \"") + key + "\" cannot be encoded");
    return value;
}

std::string text(const QString& value) { return value.toStdString(); }

// The two forms differ in precision: the ISO text holds whole seconds, the number keeps the
// fraction.
Json dateToJson(WallTime time, DateEncoding dates) {
    if (dates == DateEncoding::iso8601) return text(iso8601Text(time));
    return finite(secondsSince2001(time), "timestamp");
}

WallTime dateFromJson(const JsonReader& in, DateEncoding dates) {
    if (dates == DateEncoding::iso8601) {
        const auto parsed = parseIso8601(QString::fromStdString(in.as<std::string>()));
        // The dereference that follows relies on fail() not returning.
        if (!parsed) in.fail("expected an ISO 8601 date");
        return *parsed;
    }
    const double seconds = in.as<double>();
    // Tested first, so that NaN or infinity never reaches the time conversion.
    if (!std::isfinite(seconds)) in.fail("expected a finite number");
    return fromSecondsSince2001(seconds);
}

}  // namespace

QString rawValue(CoordinationMode mode) { return rawText(mode); }

std::optional<CoordinationMode> coordinationModeFromRawValue(const QString& text) {
    return fromRawValue<CoordinationMode>(text);
}

QString iso8601Text(WallTime time) {
    // floor rounds towards the earlier second also before 1970: -0.5 becomes -1, where a plain
    // cast would give 0.
    const auto seconds = static_cast<qint64>(std::floor(secondsSince1970(time)));
    // The quoted Z is literal text; it is correct because the date is built in UTC.
    return QDateTime::fromSecsSinceEpoch(seconds, Qt::UTC).toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss'Z'"));
}

std::optional<WallTime> parseIso8601(const QString& text) {
    // Qt's ISO parser takes more forms than are wanted here. The pattern demands whole seconds and
    // a zone, so a fraction of a second or a missing zone is refused. Being static, it is
    // constructed only once.
    static const QRegularExpression shape(
        QStringLiteral("^\\d{4}-\\d{2}-\\d{2}T\\d{2}:\\d{2}:\\d{2}(Z|[+-]\\d{2}:\\d{2})$"));
    if (!shape.match(text).hasMatch()) return std::nullopt;
    const QDateTime parsed = QDateTime::fromString(text, Qt::ISODate);
    // The pattern checks only digits and separators; a month of 13 passes it and is caught here.
    if (!parsed.isValid()) return std::nullopt;
    // The zone is accounted for in the epoch seconds: 12:00:00+02:00 gives the same time as
    // 10:00:00Z.
    return fromSecondsSince1970(static_cast<double>(parsed.toSecsSinceEpoch()));
}

// Returns the first problem found, or nothing when the configuration can be run. The chunk size is
// judged before the bytes per cycle, whose lower bound it is.
std::optional<QString> validateConfiguration(const ConfigurePayload& config) {
    if (config.queueDepth < 1 || config.queueDepth > 32) return QStringLiteral("queue depth must be 1 to 32");
    if (config.totalCycles < 1) return QStringLiteral("cycles must be at least 1");
    // Accepts the powers of two from 2^16 to 2^26. A power of two shares no bit with the number
    // below it: 65536 & 65535 is 0, but 98304 & 98303 is 65536, so 98304 is refused.
    const bool knownChunk = config.chunkSize >= 65536 && config.chunkSize <= 67108864 &&
                            (config.chunkSize & (config.chunkSize - 1)) == 0;
    if (!knownChunk) return QStringLiteral("unknown chunk size");
    // Below one chunk a run moves nothing; above the largest signed size it cannot be shown.
    if (config.bytesPerCycle < config.chunkSize ||
        config.bytesPerCycle > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
        return QStringLiteral("bytes per cycle must be between the chunk size and 9223372036854775807");
    return std::nullopt;
}

namespace {

// A peer's measured figure: a count of something done, so never below 0 and always finite.
bool measured(double value) { return std::isfinite(value) && value >= 0; }

// Reports the first bad figure; zero is allowed for each of them.
std::optional<QString> phaseProblem(const PhaseCompletePayload& p) {
    if (!measured(p.durationSeconds)) return QStringLiteral("a phase's duration is negative or not finite");
    if (!measured(p.throughputMBps)) return QStringLiteral("a phase's throughput is negative or not finite");
    if (!measured(p.latencyIOToSync) || !measured(p.latencySyncToClose) || !measured(p.latencyTotal))
        return QStringLiteral("a phase's latency is negative or not finite");
    return std::nullopt;
}

}  // namespace

// Meant for results from a peer: decoding ensures that the figures are numbers, and this rejects
// negative ones. The result is not changed, and the text returned names the kind of figure, not
// the cycle or sample that held it.
std::optional<QString> validateFinalResult(const FinalResultPayload& result) {
    if (!measured(result.averageWriteThroughput) || !measured(result.averageReadThroughput))
        return QStringLiteral("an average throughput is negative or not finite");
    for (const CycleResultPayload& cycle : result.cycleResults) {
        // Pointers let one loop body serve both phases without copying them.
        for (const std::optional<PhaseCompletePayload>* phase : {&cycle.writePhase, &cycle.readPhase}) {
            // A phase that is absent from the cycle is no problem.
            if (!*phase) continue;
            if (auto problem = phaseProblem(**phase)) return problem;
        }
    }
    if (result.streamResults)
        for (const StreamResultEntry& sample : *result.streamResults)
            if (!measured(sample.throughput)) return QStringLiteral("a sample's throughput is negative or not finite");
    return std::nullopt;
}

// --- decoding ---------------------------------------------------------------

AuthResultPayload AuthResultPayload::fromJson(const JsonReader& in) {
    in.requireObject();
    // Matched to the members by position: success, message, proof. The last two may be missing.
    return {in.required<bool>("success"), optionalText(in, "message"), optionalText(in, "proof")};
}

TestLocationPayload TestLocationPayload::fromJson(const JsonReader& in) {
    in.requireObject();
    return {qtext(in, "path")};
}

// Checks presence, type and the mode's text only; a queue depth of 0 decodes without complaint and
// is left for validateConfiguration to refuse.
ConfigurePayload ConfigurePayload::fromJson(const JsonReader& in) {
    in.requireObject();
    ConfigurePayload c;
    c.chunkSize = in.required<std::uint64_t>("chunkSize");
    c.queueDepth = in.required<std::int64_t>("queueDepth");
    c.bytesPerCycle = in.required<std::uint64_t>("bytesPerCycle");
    c.totalCycles = in.required<std::int64_t>("totalCycles");
    c.disableCache = in.required<bool>("disableCache");
    c.testLocationPath = qtext(in, "testLocationPath");
    // The field's own reader is kept so that an unknown mode is reported against that field and
    // not the whole object.
    const JsonReader mode = in.field("mode");
    const auto parsed = coordinationModeFromRawValue(QString::fromStdString(mode.as<std::string>()));
    if (!parsed) mode.fail("expected \"Sync\" or \"Staggered\"");
    c.mode = *parsed;
    c.writePhaseEnabled = in.required<bool>("writePhaseEnabled");
    c.readPhaseEnabled = in.required<bool>("readPhaseEnabled");
    return c;
}

ReadyPayload ReadyPayload::fromJson(const JsonReader& in) {
    in.requireObject();
    // A missing freeSpaceBytes stays empty, which keeps an unknown figure apart from 0 bytes free.
    return {qtext(in, "hostname"), in.optional<std::uint64_t>("freeSpaceBytes")};
}

ReadyErrorPayload ReadyErrorPayload::fromJson(const JsonReader& in) {
    in.requireObject();
    return {qtext(in, "hostname"), qtext(in, "reason")};
}

PhaseCompletePayload PhaseCompletePayload::fromJson(const JsonReader& in) {
    in.requireObject();
    PhaseCompletePayload p;
    // Any text is accepted as the phase name; it is not compared with "write" or "read" here.
    p.phase = qtext(in, "phase");
    p.cycleNumber = in.required<std::int64_t>("cycleNumber");
    p.bytesProcessed = in.required<std::uint64_t>("bytesProcessed");
    p.durationSeconds = in.required<double>("durationSeconds");
    p.throughputMBps = in.required<double>("throughputMBps");
    p.latencyIOToSync = in.required<double>("latencyIOToSync");
    p.latencySyncToClose = in.required<double>("latencySyncToClose");
    p.latencyTotal = in.required<double>("latencyTotal");
    return p;
}

CycleResultPayload CycleResultPayload::fromJson(const JsonReader& in) {
    in.requireObject();
    CycleResultPayload c;
    c.cycleNumber = in.required<std::int64_t>("cycleNumber");
    // The phase as a whole may be missing, but one that is present needs all its fields, because
    // its own fromJson requires each of them.
    if (auto w = in.optionalField("writePhase")) c.writePhase = PhaseCompletePayload::fromJson(*w);
    if (auto r = in.optionalField("readPhase")) c.readPhase = PhaseCompletePayload::fromJson(*r);
    return c;
}

StreamResultEntry StreamResultEntry::fromJson(const JsonReader& in) {
    in.requireObject();
    StreamResultEntry e;
    e.timestamp = in.required<double>("timestamp");
    e.operation = qtext(in, "operation");
    e.throughput = in.required<double>("throughput");
    e.seconds = in.required<double>("seconds");
    e.phaseId = in.required<std::int64_t>("phaseId");
    return e;
}

FinalResultPayload FinalResultPayload::fromJson(const JsonReader& in, DateEncoding dates) {
    in.requireObject();
    FinalResultPayload p;
    p.hostname = qtext(in, "hostname");
    p.totalWriteBytes = in.required<std::uint64_t>("totalWriteBytes");
    p.totalReadBytes = in.required<std::uint64_t>("totalReadBytes");
    p.averageWriteThroughput = in.required<double>("averageWriteThroughput");
    p.averageReadThroughput = in.required<double>("averageReadThroughput");
    // Read as a plain field, not an optional one: toJson writes this list even when it is empty.
    p.cycleResults = in.field("cycleResults").arrayOf(CycleResultPayload::fromJson);
    p.success = in.required<bool>("success");
    p.errorMessage = optionalText(in, "errorMessage");
    if (auto samples = in.optionalField("streamResults")) {
        // The type is settled first, because the element count below is only meaningful for an
        // array.
        samples->requireArray();
        // The count is compared before any entry is converted, so an oversized list costs no
        // decoding. Exactly maxStreamSamples entries are still accepted.
        if (samples->json().size() > maxStreamSamples)
            samples->fail("holds " + std::to_string(samples->json().size()) + " samples; at most " +
                          std::to_string(maxStreamSamples) + " are taken");
        p.streamResults = samples->arrayOf(StreamResultEntry::fromJson);
    }
    // The caller's date encoding has to be the one the record was written with, since the two
    // forms have different JSON types.
    if (auto time = in.optionalField("timestamp")) p.timestamp = dateFromJson(*time, dates);
    return p;
}

ErrorPayload ErrorPayload::fromJson(const JsonReader& in) {
    in.requireObject();
    return {qtext(in, "message"), in.required<bool>("fatal")};
}

// --- encoding ---------------------------------------------------------------

Json toJson(const AuthResultPayload& p) {
    Json j = Json::object();
    j["success"] = p.success;
    // An absent optional is left out altogether and not written as null; the same holds for the
    // other records below.
    if (p.message) j["message"] = text(*p.message);
    if (p.proof) j["proof"] = text(*p.proof);
    return j;
}

Json toJson(const TestLocationPayload& p) { return Json{{"path", text(p.path)}}; }

Json toJson(const ConfigurePayload& c) {
    Json j = Json::object();
    j["chunkSize"] = c.chunkSize;
    j["queueDepth"] = c.queueDepth;
    j["bytesPerCycle"] = c.bytesPerCycle;
    j["totalCycles"] = c.totalCycles;
    j["disableCache"] = c.disableCache;
    j["testLocationPath"] = text(c.testLocationPath);
    // Written as the raw text that coordinationModeFromRawValue turns back into the mode.
    j["mode"] = text(rawValue(c.mode));
    j["writePhaseEnabled"] = c.writePhaseEnabled;
    j["readPhaseEnabled"] = c.readPhaseEnabled;
    return j;
}

Json toJson(const ReadyPayload& p) {
    Json j = Json::object();
    j["hostname"] = text(p.hostname);
    // Written only when known, so the receiver does not mistake a missing figure for a full disk.
    if (p.freeSpaceBytes) j["freeSpaceBytes"] = *p.freeSpaceBytes;
    return j;
}

Json toJson(const ReadyErrorPayload& p) {
    return Json{{"hostname", text(p.hostname)}, {"reason", text(p.reason)}};
}

Json toJson(const PhaseCompletePayload& p) {
    Json j = Json::object();
    j["phase"] = text(p.phase);
    j["cycleNumber"] = p.cycleNumber;
    j["bytesProcessed"] = p.bytesProcessed;
    // Each measured figure passes through finite(); the first bad one throws, and no partly filled
    // object reaches the caller.
    j["durationSeconds"] = finite(p.durationSeconds, "durationSeconds");
    j["throughputMBps"] = finite(p.throughputMBps, "throughputMBps");
    j["latencyIOToSync"] = finite(p.latencyIOToSync, "latencyIOToSync");
    j["latencySyncToClose"] = finite(p.latencySyncToClose, "latencySyncToClose");
    j["latencyTotal"] = finite(p.latencyTotal, "latencyTotal");
    return j;
}

Json toJson(const CycleResultPayload& c) {
    Json j = Json::object();
    j["cycleNumber"] = c.cycleNumber;
    // A missing key is how the reader learns that this phase is absent from the cycle.
    if (c.writePhase) j["writePhase"] = toJson(*c.writePhase);
    if (c.readPhase) j["readPhase"] = toJson(*c.readPhase);
    return j;
}

Json toJson(const StreamResultEntry& e) {
    Json j = Json::object();
    j["timestamp"] = finite(e.timestamp, "timestamp");
    j["operation"] = text(e.operation);
    j["throughput"] = finite(e.throughput, "throughput");
    j["seconds"] = finite(e.seconds, "seconds");
    j["phaseId"] = e.phaseId;
    return j;
}

Json toJson(const FinalResultPayload& p, DateEncoding dates) {
    Json j = Json::object();
    j["hostname"] = text(p.hostname);
    j["totalWriteBytes"] = p.totalWriteBytes;
    j["totalReadBytes"] = p.totalReadBytes;
    j["averageWriteThroughput"] = finite(p.averageWriteThroughput, "averageWriteThroughput");
    j["averageReadThroughput"] = finite(p.averageReadThroughput, "averageReadThroughput");
    // Starting from an explicit array makes a run without cycles encode as an empty list.
    Json cycles = Json::array();
    for (const auto& c : p.cycleResults) cycles.push_back(toJson(c));
    j["cycleResults"] = std::move(cycles);
    j["success"] = p.success;
    if (p.errorMessage) j["errorMessage"] = text(*p.errorMessage);
    // Absent samples and an empty list remain distinct: the first writes no key, the second an
    // empty array.
    if (p.streamResults) {
        Json samples = Json::array();
        for (const auto& e : *p.streamResults) samples.push_back(toJson(e));
        j["streamResults"] = std::move(samples);
    }
    // This is the only value that depends on `dates`; sample timestamps are written as plain
    // numbers in either encoding.
    if (p.timestamp) j["timestamp"] = dateToJson(*p.timestamp, dates);
    return j;
}

// Both fields are written unconditionally, because ErrorPayload::fromJson requires them.
Json toJson(const ErrorPayload& p) { return Json{{"message", text(p.message)}, {"fatal", p.fatal}}; }
