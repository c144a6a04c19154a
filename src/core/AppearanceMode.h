#pragma once

#include "core/EnumCases.h"

#include <array>
#include <string_view>

// Light, dark, or following the desktop ("Auto"). `automatic` stands for the raw
// value "Auto" because `auto` is a C++ keyword.
enum class AppearanceMode {
    automatic,
    light,
    dark,
};

template <>
struct EnumTable<AppearanceMode> {
    static constexpr std::array<EnumCase<AppearanceMode>, 3> cases{
        {{AppearanceMode::automatic, "Auto"}, {AppearanceMode::light, "Light"}, {AppearanceMode::dark, "Dark"}}};
};

constexpr std::string_view rawValue(AppearanceMode mode) { return rawValueOf(mode); }
