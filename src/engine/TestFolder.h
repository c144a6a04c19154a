#pragma once

#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>

// The run's folder on the location under test and the test files in it: where it
// goes, its exclusive creation, the files of each cycle, and its deletion after the
// run. Main thread, except where a function says otherwise.
namespace TestFolder {

// prefix + "_" + Unix seconds, in the location, else the mount path, else the
// temporary folder (with a warning).
QString pathFor(const QString& prefix, const QString& location, const QString& mountPath);

// Makes the folder, or "_1", "_2", ... beside it when the name is taken (instances
// that start in the same second on one share never share a folder). The path made,
// or none after the error is logged.
std::optional<QString> create(const QString& path);

// One 1024-byte file of zeros per queue slot, replacing files of the same name; the
// paths made, in slot order (a failure is logged and left out). The first cycle's
// files are "streaming_write_initial_<slot>.dat", later cycles'
// "streaming_write_<cycle>_<slot>.dat".
QStringList createInitialFiles(const QString& folder, std::int64_t slotCount);
QStringList createCycleFiles(const QString& folder, std::int64_t cycle, std::int64_t slotCount);

// Deletes the folder on a thread of its own (never following links); when it stays,
// opens and closes the lingering files once so a server lets them go.
void deleteInBackground(const std::optional<QString>& folder, const QStringList& lingeringFiles);

}  // namespace TestFolder
