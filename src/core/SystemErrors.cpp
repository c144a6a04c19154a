#include "core/SystemErrors.h"

#include <cstring>

QString errnoText(int error) {
    char buffer[256];
    // GNU strerror_r: returns the text, which may or may not live in the buffer.
    const char* text = ::strerror_r(error, buffer, sizeof buffer);
    return QString::fromLocal8Bit(text);
}
