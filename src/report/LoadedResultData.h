#pragma once

#include "core/WallClock.h"
#include "testrun/ReportData.h"
#include "testrun/SavedTestResult.h"

#include <optional>

// The report of an opened result file: the same record a just-finished run gives.
// `now` stands in for the reference time of a file without samples or a stored one.
ReportData reportDataFromSaved(const SavedTestResult& saved, WallTime now);

// The graph maximum of an opened file (MB/s): 1.1 x the controller's peak sample (200
// without samples), held between 1.1 x and 2 x the link's rate when the link speed is
// known; never 0 or not a number.
double savedResultMaxY(const std::vector<TestData>& chartData, std::optional<std::int64_t> linkSpeedMbps);
