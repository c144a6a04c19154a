#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

class QSaveFile;

// Writes `bytes` as the whole content of an open QSaveFile and puts it in place of the
// file it replaces, only when every byte reached the storage. Qt alone says a save
// succeeded when it did not: a write cut short by a disk that filled part-way is not an
// error to it, its commit flushes the last buffered bytes without looking at the outcome,
// and it ignores what the storage says when the file is synced (where a network share
// reports a full quota); it then renamed a short or empty file over the earlier one.
// Returns why nothing was replaced, or nothing when the file is in place.
std::optional<QString> writeAndCommitSaveFile(QSaveFile& file, const QByteArray& bytes);
