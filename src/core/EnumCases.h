#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

// Enumerations with raw values: each type provides rawValue(E) and its own
// allCases<E>() listing its cases in display order; fromRawValue then finds the case
// whose raw value matches exactly.
template <typename E>
std::span<const E> allCases();

template <typename E>
std::optional<E> fromRawValue(std::uint64_t raw) {
    for (const E value : allCases<E>())
        if (rawValue(value) == raw) return value;
    return std::nullopt;
}

template <typename E>
std::optional<E> fromRawValue(std::string_view raw) {
    for (const E value : allCases<E>())
        if (rawValue(value) == raw) return value;
    return std::nullopt;
}
