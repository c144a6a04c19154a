#pragma once

#include "engine/RunRequest.h"
#include "multiclient/Payloads.h"

// The engine's request for the run a controller configured: its location stands for a
// share named "test" mounted there, with no free-space figure. A byte count that is no
// size option becomes a custom size.
RunRequest makeRunRequest(const ConfigurePayload& config);
