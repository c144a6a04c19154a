#pragma once

#include "core/WaitGroup.h"
#include "engine/RunRecord.h"
#include "engine/RunRequest.h"
#include "engine/TestFolder.h"

#include <QString>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

// Everything one run shares between the main thread and its phase and I/O threads.
// Held by shared ownership, so work that outlives its run writes only into its own
// run; a run that is no longer the engine's current one is ignored by the engine.
struct RunState {
    using Clock = std::chrono::steady_clock;

    // Fixed when the run starts.
    std::uint64_t generation = 0;
    RunRequest request;
    QString testPath;
    TestFolder::Made testFolder;  // its descriptor: every test file is made and opened through it
    std::uint64_t targetBytes = 0;    // per phase: bytes per cycle in whole chunks
    std::uint64_t bytesPerCycle = 0;  // before rounding to whole chunks

    std::atomic<bool> cancel{false};
    // Set on the main thread when the run ends (unlike `cancel`, which an owner may set
    // and the run wait on); read by work still under way, which then makes nothing new
    // in a folder that is about to go.
    std::atomic<bool> ending{false};
    // Set on the main thread when the end stopped waiting for the file work (a hung
    // share): the result went out without the phase still under way, which then closes
    // its files and leaves without syncing, recording or telling of a phase nobody sees.
    std::atomic<bool> givenUp{false};
    // Entered by each phase body and the re-read preparation while they work.
    std::shared_ptr<WaitGroup> fileOperations = std::make_shared<WaitGroup>();

    // Live progress: the phase's byte counter and the bytes since the last sample,
    // added to by the I/O threads, read and reset on the main thread.
    std::atomic<std::uint64_t> phaseBytes{0};
    std::atomic<std::uint64_t> sinceLastSample{0};
    void countBytes(std::uint64_t bytes) {
        sinceLastSample.fetch_add(bytes, std::memory_order_relaxed);
        phaseBytes.fetch_add(bytes, std::memory_order_relaxed);
    }
    Clock::time_point startTime;
    Clock::time_point lastSampleTime;  // main thread
    double samplingInterval = 0.1;     // main thread

    // Written by the phase bodies, read on the main thread, under the mutex.
    mutable std::mutex mutex;
    RunRecord record;
    bool cacheBypassRefused = false;
    // Bytes the latest write phase that wrote each test file gave it, by file name:
    // a read of that file must get at least as many back.
    std::map<QString, std::uint64_t> writtenBytes;

    // Main thread only.
    bool completed = false;
};
