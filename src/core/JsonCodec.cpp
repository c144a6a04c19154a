#include "core/JsonCodec.h"

#include <algorithm>

JsonDecodeError::JsonDecodeError(std::string path, std::string_view problem)
    : std::runtime_error((path.empty() ? std::string("(top level)") : path) + ": " + std::string(problem)),
      m_path(std::move(path)) {}

namespace {

// The deepest nesting of arrays and objects in JSON text, not counting brackets
// inside strings. Malformed text is left for the parser to report.
int nestingDepth(std::string_view text) {
    int depth = 0, deepest = 0;
    bool inString = false, escaped = false;
    for (const char c : text) {
        if (inString) {
            if (escaped) escaped = false;
            else if (c == '\\') escaped = true;
            else if (c == '"') inString = false;
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            deepest = std::max(deepest, ++depth);
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return deepest;
}

}  // namespace

Json parseJson(std::string_view text) {
    // Copying or printing a value recurses once per level: refuse absurd nesting
    // (a hostile peer's "[[[[...") before anything walks it.
    constexpr int maxDepth = 128;
    if (nestingDepth(text) > maxDepth) throw JsonDecodeError({}, "nested deeper than 128 levels");
    try {
        return Json::parse(text);
    } catch (const Json::exception& error) {
        // Not only syntax errors: a number like 1e999 fails as out_of_range.
        throw JsonDecodeError({}, std::string("not valid JSON (") + error.what() + ")");
    }
}

JsonReader JsonReader::field(std::string_view key) const {
    requireObject();
    const auto it = m_value->find(key);
    if (it == m_value->end()) throw JsonDecodeError(childPath(key), "missing");
    return JsonReader(*it, childPath(key));
}

std::optional<JsonReader> JsonReader::optionalField(std::string_view key) const {
    requireObject();
    const auto it = m_value->find(key);
    if (it == m_value->end() || it->is_null()) return std::nullopt;
    return JsonReader(*it, childPath(key));
}

void JsonReader::requireObject() const {
    if (!m_value->is_object()) fail("expected an object");
}

void JsonReader::requireArray() const {
    if (!m_value->is_array()) fail("expected an array");
}

void JsonReader::fail(std::string_view problem) const { throw JsonDecodeError(m_path, problem); }

JsonReader JsonReader::element(std::size_t index) const {
    return JsonReader((*m_value)[index], m_path + "[" + std::to_string(index) + "]");
}

std::string JsonReader::childPath(std::string_view key) const {
    return m_path.empty() ? std::string(key) : m_path + "." + std::string(key);
}

std::int64_t JsonReader::signedInteger() const {
    if (m_value->is_number_unsigned()) {
        const auto value = m_value->get<std::uint64_t>();
        if (value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) fail("integer out of range");
        return static_cast<std::int64_t>(value);
    }
    if (!m_value->is_number_integer()) fail("expected an integer");
    return m_value->get<std::int64_t>();
}

std::uint64_t JsonReader::unsignedInteger() const {
    if (m_value->is_number_unsigned()) return m_value->get<std::uint64_t>();
    // Parsed text keeps non-negative integers as unsigned; a built value may hold them signed.
    if (!m_value->is_number_integer() || m_value->get<std::int64_t>() < 0) fail("expected an unsigned integer");
    return static_cast<std::uint64_t>(m_value->get<std::int64_t>());
}
