#include "platform/WholeFileReader.h"

#include "platform/NoFollowFiles.h"

#include <QFile>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <utility>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr std::size_t hugePage = 2u << 20;
// Large enough that the calls cost nothing beside the copying, small enough that the
// kernel never holds a long stretch of fresh pages at once (one read of a whole
// 150 MB file took several times as long as reading it in pieces of a few MB).
constexpr std::size_t readChunk = 8u << 20;

// A block of at least `size` bytes that free() releases, or null. A large one is on
// transparent huge pages where the kernel offers them: first touching fresh memory
// 4 KiB at a time costs more than reading a long file into it.
char* allocate(std::size_t size) {
    if (size < hugePage) return static_cast<char*>(std::malloc(std::max<std::size_t>(size, 1)));
    const std::size_t rounded = (size + hugePage - 1) / hugePage * hugePage;
    char* block = static_cast<char*>(std::aligned_alloc(hugePage, rounded));
    if (block) ::madvise(block, rounded, MADV_HUGEPAGE);
    return block;
}

}  // namespace

WholeFileReader::Bytes::Bytes(Bytes&& other) noexcept
    : m_data(std::exchange(other.m_data, nullptr)),
      m_size(std::exchange(other.m_size, 0)),
      m_capacity(std::exchange(other.m_capacity, 0)) {}

WholeFileReader::Bytes& WholeFileReader::Bytes::operator=(Bytes&& other) noexcept {
    if (this != &other) {
        std::free(m_data);
        m_data = std::exchange(other.m_data, nullptr);
        m_size = std::exchange(other.m_size, 0);
        m_capacity = std::exchange(other.m_capacity, 0);
    }
    return *this;
}

WholeFileReader::Bytes::~Bytes() { std::free(m_data); }

WholeFileReader::WholeFileReader(const QString& path) {
    // Non-blocking: opening a pipe for reading would otherwise wait for a writer.
    m_fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (m_fd < 0) {
        m_errorText = NoFollowFiles::errorText(errno);
        return;
    }
    struct stat status {};
    if (::fstat(m_fd, &status) != 0) {
        m_errorText = NoFollowFiles::errorText(errno);
    } else if (S_ISDIR(status.st_mode)) {
        m_errorText = QStringLiteral("It is a folder, not a file.");
    } else if (!S_ISREG(status.st_mode)) {
        m_errorText = QStringLiteral("It is not a regular file (a pipe, socket or device).");
    } else {
        m_size = status.st_size;
        return;
    }
    ::close(m_fd);
    m_fd = -1;
}

WholeFileReader::~WholeFileReader() {
    if (m_fd >= 0) ::close(m_fd);
}

std::optional<WholeFileReader::Bytes> WholeFileReader::readAll(std::size_t padding, std::int64_t maximumSize) {
    if (m_fd < 0) return std::nullopt;
    m_errorText.clear();
    const auto limit = static_cast<std::size_t>(std::max<std::int64_t>(maximumSize, 0));
    std::size_t room = std::min(static_cast<std::size_t>(std::max<std::int64_t>(m_size, 0)), limit);
    char* block = allocate(room + padding);
    if (!block) {
        m_errorText = NoFollowFiles::errorText(ENOMEM);
        return std::nullopt;
    }
    Bytes bytes(block, 0, room + padding);
    std::size_t done = 0;
    while (true) {
        if (done == room) {
            // The file is longer than it was when opened (or than fstat says, as for
            // files the kernel makes up): make room for what came after.
            char probe = 0;
            const ssize_t more = ::pread(m_fd, &probe, 1, static_cast<off_t>(done));
            if (more == 0) break;
            if (more < 0) {
                if (errno == EINTR) continue;
                m_errorText = NoFollowFiles::errorText(errno);
                return std::nullopt;
            }
            if (done >= limit) {
                m_errorText = QStringLiteral("The file is larger than %1 bytes.").arg(maximumSize);
                return std::nullopt;
            }
            room = std::min(limit, std::max(room * 2, room + readChunk));
            char* larger = allocate(room + padding);
            if (!larger) {
                m_errorText = NoFollowFiles::errorText(ENOMEM);
                return std::nullopt;
            }
            std::memcpy(larger, bytes.m_data, done);
            bytes = Bytes(larger, done, room + padding);
        }
        const ssize_t n = ::pread(m_fd, bytes.m_data + done, std::min(readChunk, room - done), static_cast<off_t>(done));
        if (n < 0) {
            if (errno == EINTR) continue;
            m_errorText = NoFollowFiles::errorText(errno);
            return std::nullopt;
        }
        if (n == 0) break;
        done += static_cast<std::size_t>(n);
    }
    if (done < static_cast<std::size_t>(std::max<std::int64_t>(m_size, 0))) {
        m_errorText = QStringLiteral("The file became shorter while it was read (%1 of %2 bytes).")
                          .arg(QString::number(done), QString::number(m_size));
        return std::nullopt;
    }
    std::memset(bytes.m_data + done, 0, padding);
    bytes.m_size = done;
    bytes.m_capacity = done + padding;
    return bytes;
}
