#pragma once

#include "engine/RunRequest.h"
#include "storage/NetworkShare.h"
#include "testrun/TestConfiguration.h"

#include <QString>

// The engine's request for one run of what the user chose, on `share`, in `location`
// (the chosen folder; may be empty, then the share's mount path is used).
RunRequest makeRunRequest(const TestConfiguration& config, const NetworkShare& share, const QString& location);
