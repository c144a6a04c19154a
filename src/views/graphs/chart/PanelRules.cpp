/*
 * Decides what a control panel shows from the test's options and state. The functions keep no
 * state of their own: formatTime and bytesPerCycleText give texts, the two choice lists are fixed,
 * and slotContent and startStopLook turn flags into what is shown. In both of these the order of
 * the conditions sets which state wins.
 */
#include "views/graphs/chart/PanelRules.h"

#include "core/Format.h"

#include <array>
#include <cmath>
#include <limits>

namespace PanelRules {

QString formatTime(double seconds) {
    std::int64_t t = 0;
    // NaN, infinities and negative times leave t at 0. The 9.2e18 bound lies just under 2^63, so
    // the cast below it is defined.
    if (std::isfinite(seconds) && seconds > 0)
        t = seconds >= 9.2e18 ? std::numeric_limits<std::int64_t>::max() : static_cast<std::int64_t>(seconds);
    const std::int64_t minutes = (t % 3600) / 60;
    const std::int64_t secs = t % 60;
    auto two = [](std::int64_t n) { return QStringLiteral("%1").arg(n, 2, 10, QLatin1Char('0')); };
    // 3599.9 shows as 59:59 and 3725 as 01:02:05. Two digits are a minimum width, so 360000 shows
    // as 100:00:00.
    if (t < 3600) return two(minutes) + u':' + two(secs);
    return two(t / 3600) + u':' + two(minutes) + u':' + two(secs);
}

QString bytesPerCycleText(BytesPerCycleOptions option, std::uint64_t customBytes) {
    if (option != BytesPerCycleOptions::custom) return label(option);
    const std::uint64_t limit = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    // The limit is applied while the value is still unsigned; cast first, a size above it would
    // turn negative.
    return Format::byteCount(static_cast<std::int64_t>(std::min(customBytes, limit)));
}

std::span<const std::int64_t> cycleChoices() {
    static const std::array<std::int64_t, 7> choices{1, 2, 5, 10, 20, 30, 50};
    return choices;
}

std::span<const std::int64_t> streamChoices() {
    static const std::array<std::int64_t, 6> choices{1, 2, 4, 8, 16, 32};
    return choices;
}

Slot slotContent(bool isClientMode, bool isHoveringControls, bool isPostTest, bool isRunningTest, double testRunTime) {
    // The button comes first, so hovering during a run replaces the run time with it. In client
    // mode this branch is not taken.
    if (!isClientMode && (isHoveringControls || (!isPostTest && !isRunningTest))) return Slot::button;
    // A positive run time keeps the time on show after the run has ended.
    if (isRunningTest || testRunTime > 0) return Slot::runTime;
    return Slot::empty;
}

StartStopLook startStopLook(bool isStoppingTest, bool isRunningTest, bool writePhaseEnabled, bool readPhaseEnabled) {
    StartStopLook look;
    look.text = isStoppingTest ? QStringLiteral("Stopping") : isRunningTest ? QStringLiteral("Stop") : QStringLiteral("Start");
    // A run in progress counts as something to act on even with both phases off, so it can still
    // be stopped.
    const bool nothingToRun = !isRunningTest && !writePhaseEnabled && !readPhaseEnabled;
    look.enabled = !isStoppingTest && !nothingToRun;
    // Disabled is tested first, so a run that is stopping is gray although isRunningTest may still
    // be true.
    look.background = !look.enabled ? NamedColor::gray : isRunningTest ? NamedColor::warm : NamedColor::cool;
    return look;
}

}  // namespace PanelRules
