/*
 * Writes bytes through a QSaveFile in the order write, flush, sync, commit, and sends a failure
 * before the commit through discard, so the earlier file stays as it was.
 */
#include "core/SaveFiles.h"

#include "platform/DirectIO.h"

#include <QSaveFile>

#include <system_error>

namespace {

std::optional<QString> discard(QSaveFile& file, const QString& why) {
    file.cancelWriting();
    file.commit();  // discards the new file
    return why;
}

std::optional<QString> commitSaveFile(QSaveFile& file) {
    if (!file.flush() || file.error() != QFileDevice::NoError) return discard(file, file.errorString());
    // The flush has to come first: a sync covers only what has left Qt's buffer for the
    // descriptor.
    if (const int error = DirectIO::sync(file.handle()))
        return discard(file, QString::fromStdString(std::generic_category().message(error)));
    if (!file.commit()) return file.errorString();
    return std::nullopt;
}

}  // namespace

std::optional<QString> writeAndCommitSaveFile(QSaveFile& file, const QByteArray& bytes) {
    qint64 written = 0;
    while (written < bytes.size()) {
        const qint64 n = file.write(bytes.constData() + written, bytes.size() - written);
        // A write cut short is carried on until it fails outright, so its reason is known.
        if (n <= 0) {
            const QString why = file.error() != QFileDevice::NoError ? file.errorString()
                                                                      : QStringLiteral("The file could not be written");
            return discard(file, why);
        }
        // If 4 of 10 bytes were accepted, the next pass offers the remaining 6 from offset 4.
        written += n;
    }
    return commitSaveFile(file);
}
