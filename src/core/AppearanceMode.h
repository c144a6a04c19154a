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

constexpr std::string_view rawValue(AppearanceMode mode) {
    switch (mode) {
    case AppearanceMode::automatic: return "Auto";
    case AppearanceMode::light: return "Light";
    case AppearanceMode::dark: return "Dark";
    }
    return {};
}

template <>
inline std::span<const AppearanceMode> allCases<AppearanceMode>() {
    static constexpr std::array cases{AppearanceMode::automatic, AppearanceMode::light, AppearanceMode::dark};
    return cases;
}
