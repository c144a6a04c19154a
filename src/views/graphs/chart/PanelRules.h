#pragma once

#include "engine/TestOptions.h"
#include "views/graphs/chart/NamedColors.h"

#include <QString>

#include <cstdint>
#include <span>

// What the control panel shows for the options and its Start/Stop place.
namespace PanelRules {

// Run time as "MM:SS", from an hour on "HH:MM:SS" (hours not wrapped at 24); the
// seconds are truncated. A time that is not a number or negative shows as 00:00.
QString formatTime(double seconds);

// The bytes-per-cycle text: the option's label, or for the custom option the custom
// size in binary units ("1 GB", "1.5 GB").
QString bytesPerCycleText(BytesPerCycleOptions option, std::uint64_t customBytes);

// The picker choices of the Cycles and Streams rows.
std::span<const std::int64_t> cycleChoices();
std::span<const std::int64_t> streamChoices();

// What the place below the options holds.
enum class Slot { button, runTime, empty };
Slot slotContent(bool isClientMode, bool isHoveringControls, bool isPostTest, bool isRunningTest, double testRunTime);

struct StartStopLook {
    QString text;           // "Start", "Stop" or "Stopping"
    NamedColor background;  // gray, warm or cool
    bool enabled = true;
};
StartStopLook startStopLook(bool isStoppingTest, bool isRunningTest, bool writePhaseEnabled, bool readPhaseEnabled);

}  // namespace PanelRules
