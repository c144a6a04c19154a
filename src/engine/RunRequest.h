#pragma once

#include "engine/TestOptions.h"
#include "platform/FileSystem.h"

#include <QString>

#include <cstdint>
#include <optional>

// Everything one run of the engine is asked to do, fixed when it starts. Built once
// by the caller from what the user chose (testrun) or what a controller sent
// (multiclient); the engine reads nothing else about the location.
struct RunRequest {
    // The three facts of the share or folder under test that a run uses.
    struct Share {
        QString mountPath;                           // base of the test folder when no location is given
        QString name;                                // names the test path in the result when no location is given
        std::optional<std::int64_t> freeBytes;       // refuse the run when known and smaller than a cycle
    };

    QString location;  // the folder the user chose; may be empty
    Share share;
    // Set when the location came from someone else (a controller): the folder the local
    // user granted. The test folder is then made only inside it, and no symbolic link
    // below it is followed on the way; a location outside it fails the run.
    QString grantedFolder;
    // What the granted folder was when the grant was checked: a folder found at its path
    // later that is another one fails the run.
    std::optional<FileSystem::Identity> grantedFolderIdentity;

    ThroughputTestOptions chunkSize = ThroughputTestOptions::size1MB;
    std::int64_t queueDepth = 4;  // test files per cycle, all in flight at once
    BytesPerCycleOptions bytesPerCycle = BytesPerCycleOptions::size1GB;
    std::uint64_t customBytes = 0;  // bytes per cycle when bytesPerCycle is custom
    std::int64_t totalCycles = 1;

    bool writePhaseEnabled = true;
    bool readPhaseEnabled = true;
    bool disableCache = true;  // bypass the page cache on the test files
};
