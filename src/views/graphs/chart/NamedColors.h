#pragma once

#include "engine/TimelineMarker.h"

#include <QColor>

#include <array>
#include <cstddef>

// The colours the gauges, the live graph and the report draw with, from one sRGB
// table. The platform's named colours have one (light-mode) value; the two colours of
// our own, "warm" for writes and "cool" for reads, have a light and a dark variant.
enum class Appearance { light, dark };

enum class NamedColor { red, orange, yellow, green, mint, teal, cyan, blue, indigo, purple, pink, brown, gray, warm, cool };

QColor namedColor(NamedColor color, Appearance appearance = Appearance::light);

// The colour of a timeline marker's dot.
QColor markerColor(MarkerColor color, Appearance appearance = Appearance::light);

// The ten colours of other clients' series, by position in the sorted client list.
const std::array<NamedColor, 10>& clientOverlayColors();
// Position i (from 0) takes entry i mod 10.
QColor clientOverlayColor(std::size_t position);
