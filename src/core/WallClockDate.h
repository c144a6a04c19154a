#pragma once

#include "core/WallClock.h"

#include <QDateTime>

// The instant as a local date and time, for texts and file names. Times come from
// files and peers too: one that is not a number counts as 1970-01-01 00:00:00 UTC, and
// any other is held within the years 1 to 9999, the range a date pattern can write.
QDateTime localDateTime(WallTime time);
