#pragma once

// The payload records of the controller-client protocol. Each record has a toJson
// and a strict fromJson (throws JsonDecodeError naming the field path). The result
// records also live on in saved result files, where dates are written as seconds
// since 2001 instead of the wire's ISO 8601 text.

#include "core/EnumCases.h"
#include "core/JsonCodec.h"
#include "core/WallClock.h"

#include <QByteArray>
#include <QString>

#include <array>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <vector>

// How a record writes and reads a date.
enum class DateEncoding {
    iso8601,           // "2026-12-14T17:44:35Z": messages
    secondsSince2001,  // a JSON number: saved result files
};

// A record that cannot be written (a NaN or infinite number): the message is not sent.
class PayloadEncodeError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

enum class CoordinationMode { sync, staggered };

template <>
struct EnumTable<CoordinationMode> {
    static constexpr std::array<EnumCase<CoordinationMode>, 2> cases{
        {{CoordinationMode::sync, "Sync"}, {CoordinationMode::staggered, "Staggered"}}};
};

QString rawValue(CoordinationMode mode);
std::optional<CoordinationMode> coordinationModeFromRawValue(const QString& text);
inline const std::span<const CoordinationMode> allCoordinationModes = allCases<CoordinationMode>();

struct AuthResultPayload {
    bool success = false;
    std::optional<QString> message;
    // Present on a successful result: the controller's own proof of the shared secret.
    std::optional<QString> proof;

    static AuthResultPayload fromJson(const JsonReader& in);
};

struct TestLocationPayload {
    QString path;

    static TestLocationPayload fromJson(const JsonReader& in);
};

struct ConfigurePayload {
    std::uint64_t chunkSize = 1048576;
    std::int64_t queueDepth = 4;
    std::uint64_t bytesPerCycle = 536870912;
    std::int64_t totalCycles = 1;
    bool disableCache = true;
    QString testLocationPath;
    CoordinationMode mode = CoordinationMode::staggered;
    bool writePhaseEnabled = true;
    bool readPhaseEnabled = true;

    friend bool operator==(const ConfigurePayload&, const ConfigurePayload&) = default;

    static ConfigurePayload fromJson(const JsonReader& in);
};

// Why a peer's configuration cannot be run (queue depth 1-32, cycles >= 1, a known chunk
// size, bytes per cycle > 0), or nothing when it can.
std::optional<QString> validateConfiguration(const ConfigurePayload& config);

struct ReadyPayload {
    QString hostname;
    std::optional<std::uint64_t> freeSpaceBytes;

    static ReadyPayload fromJson(const JsonReader& in);
};

struct ReadyErrorPayload {
    QString hostname;
    QString reason;

    static ReadyErrorPayload fromJson(const JsonReader& in);
};

struct PhaseCompletePayload {
    QString phase;  // "write" or "read"
    std::int64_t cycleNumber = 0;
    std::uint64_t bytesProcessed = 0;
    double durationSeconds = 0;
    double throughputMBps = 0;
    double latencyIOToSync = 0;
    double latencySyncToClose = 0;
    double latencyTotal = 0;

    friend bool operator==(const PhaseCompletePayload&, const PhaseCompletePayload&) = default;

    static PhaseCompletePayload fromJson(const JsonReader& in);
};

struct CycleResultPayload {
    std::int64_t cycleNumber = 0;
    std::optional<PhaseCompletePayload> writePhase;
    std::optional<PhaseCompletePayload> readPhase;

    friend bool operator==(const CycleResultPayload&, const CycleResultPayload&) = default;

    static CycleResultPayload fromJson(const JsonReader& in);
};

// One stored throughput sample; `timestamp` is seconds since 1970 in every form.
struct StreamResultEntry {
    double timestamp = 0;
    QString operation;
    double throughput = 0;
    double seconds = 0;
    std::int64_t phaseId = 0;

    friend bool operator==(const StreamResultEntry&, const StreamResultEntry&) = default;

    static StreamResultEntry fromJson(const JsonReader& in);
};

struct FinalResultPayload {
    // The most samples a result may carry: over two days of one sample every 0.1 s. A
    // longer list is refused whole rather than held in memory.
    static constexpr std::size_t maxStreamSamples = 2'000'000;

    QString hostname;
    std::uint64_t totalWriteBytes = 0;
    std::uint64_t totalReadBytes = 0;
    double averageWriteThroughput = 0;
    double averageReadThroughput = 0;
    std::vector<CycleResultPayload> cycleResults;
    bool success = false;
    std::optional<QString> errorMessage;
    std::optional<std::vector<StreamResultEntry>> streamResults;
    std::optional<WallTime> timestamp;

    friend bool operator==(const FinalResultPayload&, const FinalResultPayload&) = default;

    static FinalResultPayload fromJson(const JsonReader& in, DateEncoding dates = DateEncoding::iso8601);
};

// Why a peer's final result holds figures no run measures (a throughput, duration or
// latency that is negative or not finite), or nothing when it can be taken.
std::optional<QString> validateFinalResult(const FinalResultPayload& result);

struct ErrorPayload {
    QString message;
    bool fatal = false;

    static ErrorPayload fromJson(const JsonReader& in);
};

// Writing. Each throws PayloadEncodeError for a non-finite number.
Json toJson(const AuthResultPayload& payload);
Json toJson(const TestLocationPayload& payload);
Json toJson(const ConfigurePayload& payload);
Json toJson(const ReadyPayload& payload);
Json toJson(const ReadyErrorPayload& payload);
Json toJson(const PhaseCompletePayload& payload);
Json toJson(const CycleResultPayload& payload);
Json toJson(const StreamResultEntry& payload);
Json toJson(const FinalResultPayload& payload, DateEncoding dates = DateEncoding::iso8601);
Json toJson(const ErrorPayload& payload);

// Dates on the wire: ISO 8601 internet date-time, UTC, whole seconds (the fraction is
// dropped).
QString iso8601Text(WallTime time);
// Accepts "yyyy-MM-ddTHH:mm:ss" with "Z" or a "+hh:mm"/"-hh:mm" zone; nothing else.
std::optional<WallTime> parseIso8601(const QString& text);

// Compact JSON bytes of one record, as a message carries it. Throws PayloadEncodeError.
template <typename Record>
QByteArray encodePayload(const Record& record) {
    const std::string text = toJson(record).dump();
    return QByteArray(text.data(), static_cast<qsizetype>(text.size()));
}

// Parses and strictly decodes one record from a message's payload bytes. Throws
// JsonDecodeError (also for bytes that are not JSON).
template <typename Record>
Record decodePayload(const QByteArray& bytes) {
    const Json json = parseJson(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
    return Record::fromJson(JsonReader(json));
}
