#pragma once

#include "engine/RunRequest.h"
#include "multiclient/Payloads.h"
#include "storage/NetworkShare.h"
#include "testrun/TestConfiguration.h"

#include <QString>

// What a run asks of the engine and of the clients, made from the user's choice, and
// back: the choice a client takes from its controller's configuration.

// The engine's request for one run of what the user chose, on `share`, in `location`
// (the chosen folder; may be empty, then the share's mount path is used).
RunRequest makeRunRequest(const TestConfiguration& config, const NetworkShare& share, const QString& location);

// The configuration a controller sends its clients for a run in `location`.
ConfigurePayload makeConfigurePayload(const TestConfiguration& config, const QString& location, CoordinationMode mode);

// `config` with the options of a controller's configuration; a byte count that is no
// preset becomes the custom size.
TestConfiguration configurationFromPayload(TestConfiguration config, const ConfigurePayload& payload);
