#include "testrun/ResultFileFastDecoder.h"

#include <simdjson.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string_view>

namespace ondemand = simdjson::ondemand;

static_assert(fastDecoderPadding >= simdjson::SIMDJSON_PADDING);

namespace {

// Thrown inside this file only: the file is not one the quick way can take.
struct NotFast {};

template <typename T>
T get(simdjson::simdjson_result<T>&& result) {
    T value;
    if (std::move(result).get(value) != simdjson::SUCCESS) throw NotFast{};
    return value;
}

QString operationText(std::string_view text) {
    // Nearly every sample says one of these two: share their text.
    static const QString write = QStringLiteral("write");
    static const QString read = QStringLiteral("read");
    if (text == "write") return write;
    if (text == "read") return read;
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// The value's JSON text, for the strict parser.
std::string_view rawText(ondemand::value value) {
    const ondemand::json_type type = get(value.type());
    switch (type) {
    case ondemand::json_type::object: return get(get(value.get_object()).raw_json());
    case ondemand::json_type::array: return get(get(value.get_array()).raw_json());
    default: break;
    }
    // A scalar's token is only looked at, not taken: take it, so that the parser goes on
    // from behind it and checks what follows.
    const std::string_view token = value.raw_json_token();
    switch (type) {
    case ondemand::json_type::string: static_cast<void>(get(value.get_raw_json_string())); break;
    case ondemand::json_type::number: static_cast<void>(get(value.get_number())); break;
    case ondemand::json_type::boolean: static_cast<void>(get(value.get_bool())); break;
    default: if (!get(value.is_null())) throw NotFast{};
    }
    return token;
}

// The deepest nesting of arrays and objects in a parsed value (a number or text is 0).
int depthOf(const Json& value) {
    if (!value.is_structured()) return 0;
    int deepest = 0;
    for (const Json& child : value) deepest = std::max(deepest, depthOf(child));
    return deepest + 1;
}

// The value parsed by the strict parser, which checks every byte of its text. `enclosing`
// counts the arrays and objects around the value in the file: the strict decoder refuses
// a file nested deeper than the parser allows anywhere, and so must this way.
Json parsed(ondemand::value value, int enclosing) {
    constexpr int maxDepth = 128;
    Json json = parseJson(rawText(value));
    if (enclosing + depthOf(json) > maxDepth) throw NotFast{};
    return json;
}

// A sample's number. The simdjson of this platform (3.0) misreads, without an error, a
// number written as "0." followed by more than 19 significant digits: "0.18446744073709551616"
// comes out as 0, "0.99999999999999999999" as 0.078. Such a number goes to the strict
// decoder. Files this program writes never hold one (at most 17 digits). Inlined: a call
// that takes the parser's value by reference made reading a file 70 % slower.
[[gnu::always_inline]] inline double number(ondemand::value& value) {
    const char* p = get(value.current_location());
    p += *p == '-';
    if (p[0] == '0' && p[1] == '.') {
        // At most 43 bytes from the number's start: within the padding behind the text,
        // whatever the padding holds. A longer fraction goes the strict way too.
        p += 2;
        const char* const stop = p + 40;
        while (p < stop && *p == '0') ++p;
        int digits = 0;
        for (; p < stop && *p >= '0' && *p <= '9'; ++p) ++digits;
        if (digits > 19 || p == stop) throw NotFast{};
    }
    return get(value.get_double());
}

// One sample as StreamResultEntry::fromJson reads it: five required keys of exact
// types; a later duplicate key replaces an earlier one, as in the strict parser.
StreamResultEntry entry(ondemand::value value, int enclosing) {
    StreamResultEntry e;
    unsigned seen = 0;
    for (auto field : get(value.get_object())) {
        const std::string_view key = get(field.unescaped_key());
        ondemand::value v = get(field.value());
        if (key == "timestamp") {
            e.timestamp = number(v);
            seen |= 1;
        } else if (key == "operation") {
            e.operation = operationText(get(v.get_string()));
            seen |= 2;
        } else if (key == "throughput") {
            e.throughput = number(v);
            seen |= 4;
        } else if (key == "seconds") {
            e.seconds = number(v);
            seen |= 8;
        } else if (key == "phaseId") {
            // get_int64 refuses 5.0 and anything beyond the signed range, as the strict reader does.
            e.phaseId = get(v.get_int64());
            seen |= 16;
        } else {
            // Other keys are ignored, but their text must be JSON all the same: the
            // quick parser would step over it unread.
            static_cast<void>(parsed(v, enclosing + 1));
        }
    }
    if (seen != 31) throw NotFast{};
    return e;
}

// A sample list at `enclosing` arrays and objects deep.
std::vector<StreamResultEntry> entries(ondemand::value value, int enclosing) {
    ondemand::array list = get(value.get_array());
    std::vector<StreamResultEntry> out;
    // Counting first spares the copies of a growing list of a million samples.
    out.reserve(get(list.count_elements()));
    for (auto item : list) out.push_back(entry(get(std::move(item)), enclosing + 1));
    return out;
}

bool isNewerVersion(const Json& version) {
    if (version.is_number_unsigned()) return version.get<std::uint64_t>() >= 2;
    if (version.is_number_float()) {
        const double v = version.get<double>();
        return std::isfinite(v) && v >= 2 && v == std::floor(v);
    }
    return false;
}

}  // namespace

std::optional<SavedTestResult> decodeResultFileFast(const char* data, std::size_t length, std::size_t capacity) {
    if (capacity < length + fastDecoderPadding) return std::nullopt;
    // A NUL byte is never valid JSON text, but the strict parser reads it as the end of
    // its input: a value's text handed to it with a NUL inside would be read up to there.
    if (std::memchr(data, 0, length)) return std::nullopt;
    try {
        ondemand::parser parser;
        ondemand::document document = get(parser.iterate(data, length, capacity));
        ondemand::object top = get(document.get_object());

        // Everything but the sample lists, for the strict decoder; the lists stand empty.
        Json light = Json::object();
        std::optional<std::vector<StreamResultEntry>> samples;
        std::map<std::string, std::vector<StreamResultEntry>> clientSamples;
        std::map<std::string, std::optional<std::vector<StreamResultEntry>>> payloadSamples;
        for (auto field : top) {
            const std::string key(get(field.unescaped_key()));
            ondemand::value value = get(field.value());
            const ondemand::json_type type = get(value.type());
            // A later duplicate key replaces an earlier one, whichever way each was read.
            if (key == "streamResults") samples.reset();
            if (key == "clientStreamResults") clientSamples.clear();
            if (key == "clientResults") payloadSamples.clear();
            if (key == "streamResults" && type == ondemand::json_type::array) {
                samples = entries(value, 1);
                light[key] = Json::array();
            } else if (key == "clientStreamResults" && type == ondemand::json_type::object) {
                Json hosts = Json::object();
                for (auto host : get(value.get_object())) {
                    const std::string name(get(host.unescaped_key()));
                    ondemand::value list = get(host.value());
                    if (get(list.type()) != ondemand::json_type::array) throw NotFast{};
                    clientSamples[name] = entries(list, 2);
                    hosts[name] = Json::array();
                }
                light[key] = std::move(hosts);
            } else if (key == "clientResults" && type == ondemand::json_type::object) {
                Json clients = Json::object();
                for (auto client : get(value.get_object())) {
                    const std::string id(get(client.unescaped_key()));
                    Json payload = Json::object();
                    std::optional<std::vector<StreamResultEntry>> list;
                    for (auto member : get(get(client.value()).get_object())) {
                        const std::string name(get(member.unescaped_key()));
                        ondemand::value memberValue = get(member.value());
                        if (name == "streamResults") {
                            const ondemand::json_type memberType = get(memberValue.type());
                            if (memberType == ondemand::json_type::null) {
                                if (!parsed(memberValue, 3).is_null()) throw NotFast{};
                                list.reset();
                            } else if (memberType == ondemand::json_type::array) {
                                list = entries(memberValue, 3);
                            } else {
                                throw NotFast{};
                            }
                            continue;
                        }
                        payload[name] = parsed(memberValue, 3);
                    }
                    clients[id] = std::move(payload);
                    payloadSamples[id] = std::move(list);
                }
                light[key] = std::move(clients);
            } else {
                light[key] = parsed(value, 1);
            }
        }
        // Nothing may follow the top-level object.
        const char* after = nullptr;
        if (document.current_location().get(after) != simdjson::OUT_OF_BOUNDS) throw NotFast{};
        if (!light.contains("version") || !light.contains("result") || !light.contains("testConfig")) return std::nullopt;
        if (isNewerVersion(light["version"])) return std::nullopt;

        SavedTestResult record = SavedTestResult::fromJson(JsonReader(light));
        if (samples) record.streamResults = std::move(*samples);
        if (record.clientStreamResults)
            for (auto& [host, list] : *record.clientStreamResults) list = std::move(clientSamples.at(host.toStdString()));
        if (record.clientResults)
            for (auto& [key, payload] : *record.clientResults)
                payload.streamResults = std::move(payloadSamples.at(key.toStdString()));
        return record;
    } catch (const NotFast&) {
        return std::nullopt;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::optional<SavedTestResult> decodeResultFileFast(const QByteArray& bytes) {
    const simdjson::padded_string text(bytes.constData(), static_cast<std::size_t>(bytes.size()));
    return decodeResultFileFast(text.data(), text.size(), text.size() + simdjson::SIMDJSON_PADDING);
}
