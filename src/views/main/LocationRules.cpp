/*
 * Answers the chooser's questions about paths and sizes with functions that keep no state and do
 * not touch the disk. Paths are compared as text, component by component, so links and ".." are
 * not resolved. A row asks sizesKnown before it calls usedFraction.
 */
#include "views/main/LocationRules.h"

#include <QStringList>

#include <algorithm>
#include <cmath>

namespace LocationRules {

namespace {

// "/mnt//data/" gives "mnt" and "data"; "/" gives an empty list.
QStringList components(const QString& path) { return path.split(QLatin1Char('/'), Qt::SkipEmptyParts); }

}  // namespace

bool pathIsWithin(const QString& path, const QString& folder) {
    if (!path.startsWith(QLatin1Char('/')) || !folder.startsWith(QLatin1Char('/'))) return false;
    const QStringList inner = components(path);
    const QStringList outer = components(folder);
    // Must come before std::equal, which reads as many inner components as there are outer ones.
    if (outer.size() > inner.size()) return false;
    return std::equal(outer.begin(), outer.end(), inner.begin());
}

bool shareRowSelected(const std::optional<QString>& selectedShareMountPath, const QString& rowMountPath) {
    // Splitting drops the leading slash, so it is compared separately: "mnt/nas" is not
    // "/mnt/nas".
    return selectedShareMountPath && !rowMountPath.isEmpty() && components(*selectedShareMountPath) == components(rowMountPath) &&
           selectedShareMountPath->startsWith(QLatin1Char('/')) == rowMountPath.startsWith(QLatin1Char('/'));
}

bool driveRowSelected(bool isNetworkLocation, const QString& selectedLocation, const QString& driveMountPath) {
    if (isNetworkLocation) return false;
    return pathIsWithin(selectedLocation, driveMountPath);
}

QString driveStartFolder(const QString& driveMountPath, const QString& defaultTestFolder) {
    return driveMountPath == QStringLiteral("/") ? defaultTestFolder : driveMountPath;
}

QString folderPanelStart(const QString& currentLocation, const QString& defaultTestFolder) {
    return currentLocation.isEmpty() ? defaultTestFolder : currentLocation;
}

CancelOutcome folderPanelCancelled(const QString& currentLocation) {
    return currentLocation.isEmpty() ? CancelOutcome::useDefaultFolder : CancelOutcome::keepLocation;
}

bool sizesKnown(std::optional<std::int64_t> total, std::optional<std::int64_t> free) {
    return total && free && *total >= 1;
}

double usedFraction(std::int64_t total, std::int64_t free) {
    if (total <= 0) return 0;
    // Converted before subtracting, so extreme values cannot overflow the integer. A total of 1000
    // with 1200 free gives -0.2, held to 0.
    const double fraction = (static_cast<double>(total) - static_cast<double>(free)) / static_cast<double>(total);
    if (!std::isfinite(fraction)) return 0;
    return std::clamp(fraction, 0.0, 1.0);
}

}  // namespace LocationRules
