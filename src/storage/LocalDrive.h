#pragma once

#include <QString>
#include <QUuid>

#include <cstdint>
#include <optional>

// One local volume on which a test can run.
struct LocalDrive {
    QUuid id = QUuid::createUuid();
    QString name;
    QString mountPath;
    QString filesystemType;  // the format's display name, "Unknown" when the system gives none
    bool isInternal = false;
    QString connectionType;  // "Internal", "USB", "Thunderbolt", ... or the bus's own text
    std::optional<std::int64_t> totalStorageBytes;
    std::optional<std::int64_t> freeStorageBytes;

    bool operator==(const LocalDrive&) const = default;
};
