#pragma once

#include <QString>

// Which way a phase moves its bytes.
enum class PhaseDirection { write, read };

// "write" or "read": the operation of samples, markers and log lines.
inline QString operationName(PhaseDirection direction) {
    return direction == PhaseDirection::read ? QStringLiteral("read") : QStringLiteral("write");
}

// "Write" or "Read": the start of a sentence.
inline QString phaseName(PhaseDirection direction) {
    return direction == PhaseDirection::read ? QStringLiteral("Read") : QStringLiteral("Write");
}
