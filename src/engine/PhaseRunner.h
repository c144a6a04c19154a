#pragma once

#include "core/WallClock.h"
#include "engine/FileOperationUtility.h"
#include "engine/PhaseDirection.h"
#include "engine/RunState.h"

#include <QString>
#include <QStringList>

#include <chrono>
#include <cstdint>

// What one phase works on, fixed when the engine starts it on the main thread.
struct PhaseTask {
    PhaseDirection direction = PhaseDirection::write;
    std::int64_t cycle = 0;
    std::chrono::steady_clock::time_point start;  // the phase's duration counts from here
    QStringList files;
    FileOperationUtility::Folder folder;  // the run's folder, which every file is opened in
    FileOperationUtility::Folder location;  // the folder it was made in
    FileOperationUtility::DataBuffer data;  // the test chunk every write writes; none for reads
    std::shared_ptr<DirectIO::AlignedBuffer> readBuffer;  // what reads land in; none for writes
    double synchronizeTimeout = 45;
    double closeTimeout = 10;
    double verifyTimeout = 10;
    int filesNotMadeError = 0;  // the error the phase's missing files could not be made with
};

// How a phase body reaches its engine. Called on the phase's threads; the engine hands
// each call to the main thread and drops it once the run is no longer its current one.
class PhaseEvents {
public:
    virtual ~PhaseEvents() = default;
    // A timeline marker of the phase's operation.
    virtual void marker(WallTime when, const QString& message) = 0;
    // The I/O is over: the phase's byte count is final.
    virtual void ioFinished() = 0;
    // The run cannot go on (no file opened, an I/O error): it ends with this error.
    virtual void failed(const QString& message) = 0;
    // The phase is recorded: report its end, then choose what follows.
    virtual void finished() = 0;
};

// The body of one write or read phase, on a thread of its own that it blocks
// throughout: opens the phase's files, streams its bytes (at most queue-depth chunks
// in flight), for reads checks that the files can be opened again, synchronises,
// closes, and records the phase in the run. The duration runs from the task's start
// to the end of synchronisation; the latencies run from the end of the I/O to the
// end of synchronisation and of closing.
void runPhaseOnPhaseThread(RunState& run, const PhaseTask& task, PhaseEvents& events);
