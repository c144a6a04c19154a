#pragma once

#include <QLatin1String>
#include <QString>

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <type_traits>

// How an enumeration is tied to its raw values (the texts and numbers that leave the
// process in messages, settings and files): one table per type, beside the type,
// listing its cases in display order with their raw values,
//
//     template <>
//     struct EnumTable<AppearanceMode> {
//         static constexpr std::array<EnumCase<AppearanceMode>, 3> cases{
//             {{AppearanceMode::automatic, "Auto"}, {AppearanceMode::light, "Light"}, {AppearanceMode::dark, "Dark"}}};
//     };
//
// and these lookups, shared by every type: allCases, rawValueOf, rawText and
// fromRawValue (an exact, case-sensitive match; none for anything else).

template <typename E, typename Raw = std::string_view>
struct EnumCase {
    E value;
    Raw raw;
};

template <typename E>
struct EnumTable;

// A table whose raw values are the cases' own numbers (the byte-size options).
template <typename E, std::size_t N>
constexpr std::array<EnumCase<E, std::uint64_t>, N> numericEnumCases(const std::array<E, N>& values) {
    std::array<EnumCase<E, std::uint64_t>, N> cases{};
    for (std::size_t i = 0; i < N; ++i) cases[i] = {values[i], static_cast<std::uint64_t>(values[i])};
    return cases;
}

template <typename E>
using EnumRaw = std::remove_cvref_t<decltype(EnumTable<E>::cases[0].raw)>;

template <typename E>
std::span<const E> allCases() {
    static constexpr auto values = [] {
        std::array<E, EnumTable<E>::cases.size()> out{};
        for (std::size_t i = 0; i < out.size(); ++i) out[i] = EnumTable<E>::cases[i].value;
        return out;
    }();
    return values;
}

// The raw value of a case; an empty one for a value outside the table.
template <typename E>
constexpr EnumRaw<E> rawValueOf(E value) {
    for (const auto& entry : EnumTable<E>::cases)
        if (entry.value == value) return entry.raw;
    return {};
}

template <typename E>
QString rawText(E value) {
    const std::string_view raw = rawValueOf(value);
    return QLatin1String(raw.data(), static_cast<qsizetype>(raw.size()));
}

namespace EnumCasesDetail {
inline bool rawEquals(std::uint64_t raw, std::uint64_t candidate) { return raw == candidate; }
inline bool rawEquals(std::string_view raw, std::string_view candidate) { return raw == candidate; }
inline bool rawEquals(std::string_view raw, const char* candidate) { return raw == candidate; }
inline bool rawEquals(std::string_view raw, const QString& candidate) {
    return candidate == QLatin1String(raw.data(), static_cast<qsizetype>(raw.size()));
}
}  // namespace EnumCasesDetail

template <typename E, typename T>
std::optional<E> fromRawValue(const T& raw) {
    for (const auto& entry : EnumTable<E>::cases)
        if (EnumCasesDetail::rawEquals(entry.raw, raw)) return entry.value;
    return std::nullopt;
}
