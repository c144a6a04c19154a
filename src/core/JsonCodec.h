#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

using Json = nlohmann::json;

// A record that cannot be read. The message starts with the path of the offending
// value ("cycleResults[2].writePhase.bytes: expected an unsigned integer").
class JsonDecodeError : public std::runtime_error {
public:
    JsonDecodeError(std::string path, std::string_view problem);
    const std::string& path() const { return m_path; }

private:
    std::string m_path;
};

// Parses JSON text; malformed text throws JsonDecodeError.
Json parseJson(std::string_view text);

// Strict reading of one JSON value at a known path. Types are exact: an integer
// rejects 5.5 and "5", an unsigned integer rejects negatives, a floating-point number
// accepts integers, a boolean accepts only true and false. Every failure throws
// JsonDecodeError naming the path.
//
//   PhaseResult r{in.required<double>("throughput"), in.required<std::uint64_t>("bytes"), ...};
//   if (auto w = in.optionalField("writePhase")) cycle.writePhase = PhaseResult::fromJson(*w);
//   result.cycleResults = in.field("cycleResults").arrayOf(CycleResult::fromJson);
class JsonReader {
public:
    explicit JsonReader(const Json& value, std::string path = {}) : m_value(&value), m_path(std::move(path)) {}

    const Json& json() const { return *m_value; }
    const std::string& path() const { return m_path; }

    // The value itself as bool, any integer type, double or std::string.
    template <typename T>
    T as() const;

    // A key of this object. Missing is an error; null is returned as is (and then
    // fails as<T>() with the expected type).
    JsonReader field(std::string_view key) const;
    // A key of this object that may be missing or null (both mean absent).
    std::optional<JsonReader> optionalField(std::string_view key) const;

    template <typename T>
    T required(std::string_view key) const {
        return field(key).as<T>();
    }
    template <typename T>
    std::optional<T> optional(std::string_view key) const {
        if (auto value = optionalField(key)) return value->as<T>();
        return std::nullopt;
    }

    // Every element of this array through `decode` (a function taking a JsonReader).
    template <typename Decode>
    auto arrayOf(Decode&& decode) const -> std::vector<std::decay_t<decltype(decode(std::declval<JsonReader>()))>> {
        requireArray();
        std::vector<std::decay_t<decltype(decode(std::declval<JsonReader>()))>> out;
        out.reserve(m_value->size());
        for (std::size_t i = 0; i < m_value->size(); ++i) out.push_back(decode(element(i)));
        return out;
    }
    template <typename T>
    std::vector<T> arrayOf() const {
        return arrayOf([](const JsonReader& element) { return element.as<T>(); });
    }

    // Every member of this object through `decode` (a function taking a JsonReader).
    template <typename Decode>
    auto mapOf(Decode&& decode) const
        -> std::map<std::string, std::decay_t<decltype(decode(std::declval<JsonReader>()))>> {
        requireObject();
        std::map<std::string, std::decay_t<decltype(decode(std::declval<JsonReader>()))>> out;
        for (const auto& [key, value] : m_value->items()) out.emplace(key, decode(JsonReader(value, childPath(key))));
        return out;
    }
    template <typename T>
    std::map<std::string, T> mapOf() const {
        return mapOf([](const JsonReader& member) { return member.as<T>(); });
    }

    void requireObject() const;
    void requireArray() const;
    [[noreturn]] void fail(std::string_view problem) const;

private:
    JsonReader element(std::size_t index) const;
    std::string childPath(std::string_view key) const;
    std::int64_t signedInteger() const;
    std::uint64_t unsignedInteger() const;

    const Json* m_value;
    std::string m_path;
};

template <typename T>
T JsonReader::as() const {
    if constexpr (std::is_same_v<T, bool>) {
        if (!m_value->is_boolean()) fail("expected a boolean");
        return m_value->get<bool>();
    } else if constexpr (std::is_same_v<T, double>) {
        if (!m_value->is_number()) fail("expected a number");
        return m_value->get<double>();
    } else if constexpr (std::is_same_v<T, std::string>) {
        if (!m_value->is_string()) fail("expected a string");
        return m_value->get_ref<const std::string&>();
    } else if constexpr (std::is_integral_v<T> && std::is_unsigned_v<T>) {
        const std::uint64_t value = unsignedInteger();
        if (value > std::numeric_limits<T>::max()) fail("integer out of range");
        return static_cast<T>(value);
    } else if constexpr (std::is_integral_v<T>) {
        const std::int64_t value = signedInteger();
        if (value < std::numeric_limits<T>::min() || value > std::numeric_limits<T>::max())
            fail("integer out of range");
        return static_cast<T>(value);
    } else {
        static_assert(sizeof(T) == 0, "JsonReader::as supports bool, integers, double and std::string");
    }
}

// Writes `key` only when the optional holds a value; records go through their toJson().
template <typename T>
void putIfPresent(Json& object, const char* key, const std::optional<T>& value) {
    if (!value) return;
    if constexpr (requires { toJson(*value); })
        object[key] = toJson(*value);
    else
        object[key] = *value;
}
