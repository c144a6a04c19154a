#pragma once

#include <QString>

#include <optional>

class QSaveFile;

// Puts a written QSaveFile in place of the file it replaces, only when every byte written
// reached the disk. Qt's commit flushes its last buffered bytes without looking at the
// outcome: on a full disk it renamed an empty file over the earlier one and said it had
// succeeded. Returns why nothing was replaced, or nothing when the file is in place.
std::optional<QString> commitSaveFile(QSaveFile& file);
