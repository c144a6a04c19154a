#include "testrun/ResultFileFastDecoder.h"

#include <simdjson.h>

#include <cmath>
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

// One sample as StreamResultEntry::fromJson reads it: five required keys of exact
// types; a later duplicate key replaces an earlier one, as in the strict parser.
StreamResultEntry entry(ondemand::value value) {
    StreamResultEntry e;
    unsigned seen = 0;
    for (auto field : get(value.get_object())) {
        const std::string_view key = get(field.unescaped_key());
        ondemand::value v = get(field.value());
        if (key == "timestamp") {
            e.timestamp = get(v.get_double());
            seen |= 1;
        } else if (key == "operation") {
            e.operation = operationText(get(v.get_string()));
            seen |= 2;
        } else if (key == "throughput") {
            e.throughput = get(v.get_double());
            seen |= 4;
        } else if (key == "seconds") {
            e.seconds = get(v.get_double());
            seen |= 8;
        } else if (key == "phaseId") {
            // get_int64 refuses 5.0 and anything beyond the signed range, as the strict reader does.
            e.phaseId = get(v.get_int64());
            seen |= 16;
        } else {
            static_cast<void>(v.raw_json_token());  // other keys are ignored
        }
    }
    if (seen != 31) throw NotFast{};
    return e;
}

std::vector<StreamResultEntry> entries(ondemand::value value) {
    ondemand::array list = get(value.get_array());
    std::vector<StreamResultEntry> out;
    // Counting first spares the copies of a growing list of a million samples.
    out.reserve(get(list.count_elements()));
    for (auto item : list) out.push_back(entry(get(std::move(item))));
    return out;
}

// The value's JSON text, for the strict parser.
std::string_view rawText(ondemand::value value) {
    switch (get(value.type())) {
    case ondemand::json_type::object: return get(get(value.get_object()).raw_json());
    case ondemand::json_type::array: return get(get(value.get_array()).raw_json());
    default: return value.raw_json_token();
    }
}

Json parsed(ondemand::value value) {
    const std::string_view text = rawText(value);
    return parseJson(text);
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
            if (key == "streamResults" && type == ondemand::json_type::array) {
                samples = entries(value);
                light[key] = Json::array();
            } else if (key == "clientStreamResults" && type == ondemand::json_type::object) {
                Json hosts = Json::object();
                clientSamples.clear();
                for (auto host : get(value.get_object())) {
                    const std::string name(get(host.unescaped_key()));
                    ondemand::value list = get(host.value());
                    if (get(list.type()) != ondemand::json_type::array) throw NotFast{};
                    clientSamples[name] = entries(list);
                    hosts[name] = Json::array();
                }
                light[key] = std::move(hosts);
            } else if (key == "clientResults" && type == ondemand::json_type::object) {
                Json clients = Json::object();
                payloadSamples.clear();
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
                                static_cast<void>(memberValue.raw_json_token());
                                list.reset();
                            } else if (memberType == ondemand::json_type::array) {
                                list = entries(memberValue);
                            } else {
                                throw NotFast{};
                            }
                            continue;
                        }
                        payload[name] = parsed(memberValue);
                    }
                    clients[id] = std::move(payload);
                    payloadSamples[id] = std::move(list);
                }
                light[key] = std::move(clients);
            } else {
                light[key] = parsed(value);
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
