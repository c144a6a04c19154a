#include "engine/TestFileHandle.h"

#include "platform/DirectIO.h"
#include "platform/FileSystem.h"

#include <cerrno>

TestFileHandle::~TestFileHandle() {
    if (m_fd >= 0) FileSystem::closeDescriptor(m_fd);
}

int TestFileHandle::acquire() {
    std::lock_guard lock(m_mutex);
    if (m_fd < 0 || m_closeRequested) return -1;
    ++m_users;
    return m_fd;
}

void TestFileHandle::release() {
    std::lock_guard lock(m_mutex);
    if (--m_users == 0 && m_closeRequested && m_fd >= 0) {
        FileSystem::closeDescriptor(m_fd);
        m_fd = -1;
    }
}

int TestFileHandle::close() {
    int fd;
    {
        std::lock_guard lock(m_mutex);
        if (m_fd < 0 || m_closeRequested) return EBADF;
        m_closeRequested = true;
        // A call still running keeps the number; the last one out closes it.
        if (m_users > 0) return 0;
        fd = m_fd;
        m_fd = -1;
    }
    // Linux releases the number even when close reports an error (EIO, EINTR):
    // closing it again could close another file's descriptor.
    return DirectIO::closeFile(fd);
}

int TestFileHandle::synchronize() {
    const int result = withDescriptor([](int fd) { return DirectIO::fullSync(fd); });
    return result < 0 ? -result : result;
}
