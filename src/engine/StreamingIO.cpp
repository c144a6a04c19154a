#include "engine/StreamingIO.h"

#include "core/ElasticExecutor.h"
#include "core/LogManager.h"
#include "core/WaitGroup.h"

#include <algorithm>
#include <memory>
#include <mutex>
#include <system_error>

namespace {

QString errorText(std::int64_t negativeErrno) {
    return QString::fromStdString(std::generic_category().message(static_cast<int>(-negativeErrno)));
}

// Reports only the first error of a call; later ones are consequences of it.
class FirstError {
public:
    FirstError(std::atomic<bool>& cancel, const std::function<void(const QString&)>& sink)
        : m_cancel(cancel), m_sink(sink) {}
    void report(const QString& message) {
        logError(message);
        m_cancel.store(true);
        std::call_once(m_once, [&] {
            if (m_sink) m_sink(message);
        });
    }

private:
    std::atomic<bool>& m_cancel;
    const std::function<void(const QString&)>& m_sink;
    std::once_flag m_once;
};

using Clock = std::chrono::steady_clock;

// Runs work(index, count) as `count` streams on pooled threads (the previous phase's
// streams, idle again, take them without a thread being made) and waits for all of
// them. Returns when the last stream ended, as that stream saw it: the waiter's own
// wake-up is no part of the I/O.
Clock::time_point runStreams(int count, const std::function<void(int, int)>& work) {
    struct Streams {
        WaitGroup group;
        std::atomic<int> running{0};
        Clock::time_point lastEnd;  // written by the last stream before it leaves the group
    };
    const auto streams = std::make_shared<Streams>();
    streams->running = count;
    streams->group.add(count);
    for (int i = 0; i < count; ++i) {
        // By reference: this call outlives every stream, since it waits for all of them.
        runOnElasticThread([streams, &work, i, count] {
            work(i, count);
            if (streams->running.fetch_sub(1) == 1) streams->lastEnd = Clock::now();
            streams->group.done();
        });
    }
    streams->group.wait();
    return streams->lastEnd;
}

}  // namespace

std::uint64_t plannedWriteCount(std::uint64_t totalBytes, std::uint64_t chunkSize, std::size_t files) {
    if (chunkSize == 0 || files == 0) return 0;
    const std::uint64_t chunks = totalBytes / chunkSize;
    const std::uint64_t perFile = std::max<std::uint64_t>(1, chunks / files);
    return std::min<std::uint64_t>(perFile * files, 2 * chunks);
}

StreamingIOResult runStreamingIO(const std::vector<FileOperationUtility::Handle>& handles, int concurrency,
                                 bool isRead, std::size_t chunkSize, std::uint64_t totalBytes,
                                 const FileOperationUtility::DataBuffer& data,
                                 const std::shared_ptr<DirectIO::AlignedBuffer>& readBuffer,
                                 const std::function<void(std::uint64_t)>& progress,
                                 std::atomic<bool>& cancelRequested,
                                 const std::function<void(const QString&)>& onError) {
    const QString op = isRead ? QStringLiteral("read") : QStringLiteral("write");
    if (!isRead && (!data || data->size() != chunkSize)) return {0, Clock::now(), {}};

    logInfo(QStringLiteral("Starting %1 concurrent %2 streams").arg(concurrency).arg(op));
    std::atomic<std::uint64_t> transferred{0};
    std::atomic<std::uint64_t> nextItem{0};
    FirstError firstError(cancelRequested, onError);
    const std::size_t files = handles.size();
    const int streams = std::max(1, concurrency);
    std::vector<std::atomic<std::uint64_t>> perHandle(files);
    Clock::time_point ioEnd;

    if (!isRead) {
        const std::uint64_t writes = plannedWriteCount(totalBytes, chunkSize, files);
        // One stream per file where the queue depth allows: each file is written from
        // its start to its end by one thread, like one sequential writer per file.
        const int writers = std::min<int>(streams, static_cast<int>(files));
        ioEnd = runStreams(writers, [&](int stream, int count) {
            for (std::uint64_t item = static_cast<std::uint64_t>(stream); item < writes; item += count) {
                if (cancelRequested.load(std::memory_order_relaxed) ||
                    transferred.load(std::memory_order_relaxed) >= totalBytes)
                    return;
                const auto& handle = handles[item % files];
                const std::uint64_t offset = item / files * chunkSize;
                const std::int64_t written = handle->withDescriptor(
                    [&](int fd) { return DirectIO::writeAt(fd, data->data(), chunkSize, offset); });
                if (written < 0) {
                    firstError.report(QStringLiteral("Write failed: ") + errorText(written));
                    return;
                }
                transferred.fetch_add(chunkSize);
                perHandle[item % files].fetch_add(chunkSize, std::memory_order_relaxed);
                if (progress) progress(chunkSize);
            }
        });
    } else {
        // The bytes read are only counted, never looked at, so every stream reads into
        // one shared buffer: memory stays at one chunk whatever the queue depth.
        std::shared_ptr<DirectIO::AlignedBuffer> buffer = readBuffer;
        if (!buffer || buffer->size() < chunkSize) {
            try {
                buffer = std::make_shared<DirectIO::AlignedBuffer>(chunkSize);
            } catch (const std::bad_alloc&) {
                firstError.report(QStringLiteral("Read failed: ") + errorText(-ENOMEM));
                return {0, Clock::now(), std::vector<std::uint64_t>(files, 0)};
            }
        }
        ioEnd = runStreams(std::min<int>(streams, static_cast<int>(std::max<std::size_t>(files, 1))), [&](int, int) {
            while (!cancelRequested.load(std::memory_order_relaxed)) {
                const std::uint64_t item = nextItem.fetch_add(1);
                if (item >= files) return;
                const auto& handle = handles[item];
                std::uint64_t offset = 0;
                for (;;) {
                    const std::int64_t n = handle->withDescriptor(
                        [&](int fd) { return DirectIO::readAt(fd, buffer->data(), chunkSize, offset); });
                    if (n < 0) {
                        firstError.report(QStringLiteral("Read failed: ") + errorText(n));
                        return;
                    }
                    if (n == 0) break;
                    offset += static_cast<std::uint64_t>(n);
                    transferred.fetch_add(static_cast<std::uint64_t>(n));
                    perHandle[item].fetch_add(static_cast<std::uint64_t>(n), std::memory_order_relaxed);
                    if (progress) progress(static_cast<std::uint64_t>(n));
                    if (cancelRequested.load(std::memory_order_relaxed)) return;
                    if (static_cast<std::size_t>(n) < chunkSize) break;  // end of the file
                }
            }
        });
    }
    logInfo(QStringLiteral("All %1 operations completed").arg(op));
    std::vector<std::uint64_t> counts;
    counts.reserve(files);
    for (const auto& count : perHandle) counts.push_back(count.load());
    return {transferred.load(), ioEnd, std::move(counts)};
}
