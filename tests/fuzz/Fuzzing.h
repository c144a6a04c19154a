#pragma once

// Shared by the libFuzzer targets: the input as Qt types, and property checks that
// count as findings.

#include <QByteArray>
#include <QString>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>

namespace Fuzzing {

// The input itself, not a copy: libFuzzer holds each input in an allocation of exactly
// its size, so a read one byte past the end is a sanitizer report. A copy would end in
// a '\0' and often in spare capacity, both inside the allocation, where a decoder that
// reads too far goes unseen. Valid only while the input is being run.
inline QByteArray bytes(const std::uint8_t* data, std::size_t size) {
    return QByteArray::fromRawData(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
}

// Tool output and file text are decoded leniently, as the program decodes them. The
// decoded text is moved into an allocation of exactly its length for the same reason;
// it lives until the next call.
inline QString text(const std::uint8_t* data, std::size_t size) {
    static std::unique_ptr<QChar[]> exact;
    const QString decoded = QString::fromUtf8(bytes(data, size));
    exact = std::make_unique_for_overwrite<QChar[]>(static_cast<std::size_t>(decoded.size()));
    std::copy(decoded.cbegin(), decoded.cend(), exact.get());
    return QString::fromRawData(exact.get(), decoded.size());
}

[[noreturn]] inline void propertyFailed(const char* condition, const char* file, int line) {
    std::fprintf(stderr, "%s:%d: property does not hold: %s\n", file, line, condition);
    std::abort();
}

}  // namespace Fuzzing

// A property every input must keep; a violation is a finding like a sanitizer report.
#define FUZZ_CHECK(condition) \
    ((condition) ? static_cast<void>(0) : Fuzzing::propertyFailed(#condition, __FILE__, __LINE__))
