#pragma once

// Shared by the libFuzzer targets: the input as Qt types, and property checks that
// count as findings.

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace Fuzzing {

inline QByteArray bytes(const std::uint8_t* data, std::size_t size) {
    return QByteArray(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
}

// Tool output and file text are decoded leniently, as the program decodes them.
inline QString text(const std::uint8_t* data, std::size_t size) { return QString::fromUtf8(bytes(data, size)); }

[[noreturn]] inline void propertyFailed(const char* condition, const char* file, int line) {
    std::fprintf(stderr, "%s:%d: property does not hold: %s\n", file, line, condition);
    std::abort();
}

}  // namespace Fuzzing

// A property every input must keep; a violation is a finding like a sanitizer report.
#define FUZZ_CHECK(condition) \
    ((condition) ? static_cast<void>(0) : Fuzzing::propertyFailed(#condition, __FILE__, __LINE__))
