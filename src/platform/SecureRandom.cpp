/*
 * Collects kernel random bytes by calling getrandom() until the buffer is full, adding up short
 * reads; a zero length succeeds without a call.
 */
#include "platform/SecureRandom.h"

#include <cerrno>

#include <sys/random.h>

bool fillSecureRandom(void* buffer, std::size_t length) {
    auto* out = static_cast<unsigned char*>(buffer);
    std::size_t filled = 0;
    while (filled < length) {
        const ssize_t n = ::getrandom(out + filled, length - filled, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        filled += static_cast<std::size_t>(n);
    }
    return true;
}
