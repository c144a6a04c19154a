#pragma once

#include "engine/FileOperationUtility.h"

#include <QString>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

struct StreamingIOResult {
    std::uint64_t bytes = 0;
    std::chrono::steady_clock::time_point ioEnd;
    std::vector<std::uint64_t> bytesPerHandle;  // in the order of the handles given
};

// The work items of a write phase: how many chunk writes go to the files in all.
// Item i writes file i mod files at offset (i / files) x chunk.
std::uint64_t plannedWriteCount(std::uint64_t totalBytes, std::uint64_t chunkSize, std::size_t files);

// The parallel I/O core of both phases (runs on the phase's worker thread). At most
// `concurrency` chunks are in flight, each on its own pooled I/O thread with explicit
// offsets. Write mode writes `data` until totalBytes are written; read mode reads
// every file from its start to its end into `readBuffer` (one chunk or more, shared
// by all streams; made here when absent or too small). Stops taking new work once
// cancelRequested is set; an I/O error is reported once through onError ("Write
// failed: ..." or "Read failed: ...") and sets cancelRequested. Returns when every
// started item has ended, with the moment the last one did.
StreamingIOResult runStreamingIO(const std::vector<FileOperationUtility::Handle>& handles, int concurrency,
                                 bool isRead, std::size_t chunkSize, std::uint64_t totalBytes,
                                 const FileOperationUtility::DataBuffer& data,
                                 const std::shared_ptr<DirectIO::AlignedBuffer>& readBuffer,
                                 const std::function<void(std::uint64_t)>& progress,
                                 std::atomic<bool>& cancelRequested,
                                 const std::function<void(const QString&)>& onError);
