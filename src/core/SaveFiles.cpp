#include "core/SaveFiles.h"

#include <QSaveFile>

std::optional<QString> commitSaveFile(QSaveFile& file) {
    if (!file.flush() || file.error() != QFileDevice::NoError) {
        const QString why = file.errorString();
        file.cancelWriting();
        file.commit();  // discards the new file
        return why;
    }
    if (!file.commit()) return file.errorString();
    return std::nullopt;
}
