#pragma once

#include <QString>

#include <cstdint>
#include <optional>

// The location chooser's decisions: which rows are marked, where the folder panel
// opens, what a cancelled panel changes, and what a row's storage pie shows.
namespace LocationRules {

// `path` equals `folder` or lies under it, compared by whole path components
// ("/mnt/data" holds "/mnt/data/x" but not "/mnt/data2"); "/" holds every absolute path.
bool pathIsWithin(const QString& path, const QString& folder);

// A share row is marked when the selected share has the same mount point (share
// records get fresh identities at every refresh, their mount points stay).
bool shareRowSelected(const std::optional<QString>& selectedShareMountPath, const QString& rowMountPath);
// A drive row is marked for a local location that lies on it.
bool driveRowSelected(bool isNetworkLocation, const QString& selectedLocation, const QString& driveMountPath);

// Where the folder panel opens for a chosen drive: the default test folder for the
// start-up volume, else the drive's mount point.
QString driveStartFolder(const QString& driveMountPath, const QString& defaultTestFolder);
// Where "Choose Folder…" opens: the current location, else the default test folder.
QString folderPanelStart(const QString& currentLocation, const QString& defaultTestFolder);

// A cancelled folder panel leaves a location in place; without any location the
// default test folder becomes it.
enum class CancelOutcome { keepLocation, useDefaultFolder };
CancelOutcome folderPanelCancelled(const QString& currentLocation);

// Sizes a row can draw its pie from: both known and a total of at least one byte.
bool sizesKnown(std::optional<std::int64_t> total, std::optional<std::int64_t> free);
// The used share of the volume, held to [0, 1] (a free figure above the total, or a
// negative one, never draws outside the pie).
double usedFraction(std::int64_t total, std::int64_t free);

}  // namespace LocationRules
