/*
 * Picks a marker's colour by exact, case-sensitive match of its type; unmatched types are gray.
 */
#include "engine/TimelineMarker.h"

MarkerColor TimelineMarker::color() const {
    if (type == QLatin1String("write")) return MarkerColor::warm;
    if (type == QLatin1String("read")) return MarkerColor::cool;
    if (type == QLatin1String("error")) return MarkerColor::red;
    return MarkerColor::gray;
}
