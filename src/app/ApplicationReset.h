#pragma once

#include <QString>
#include <QStringList>

#include <memory>

class SecretStore;

// Deleting the application's own state: its data folder, its settings file (after the
// live settings are cleared), its stored shared secret and its log files. Each path is
// checked first: absolute, not a symbolic link, and ending in the name this program
// gives it; anything else is refused rather than deleted.
namespace ApplicationReset {

struct Targets {
    QString dataFolder;    // ends in "/com.pelmar.vellumtide"
    QString settingsFile;  // ends in "/pelmar/vellumtide.ini"
    QString logFolder;     // ends in "/pelmar"; only vellumtide.log and its rotated copies go
};

// The running program's paths.
Targets currentTargets();

// True when the path is absolute, clean and ends in `expectedEnding` (which starts with "/"). Pure.
bool isExpectedPath(const QString& path, const QString& expectedEnding);
// "vellumtide.log" and the rotated "vellumtide_<time>.log". Pure.
bool isOwnLogFileName(const QString& name);

struct Outcome {
    bool success = false;
    QString error;          // the first failure, for the alert
    QStringList remaining;  // what is still there after the reset
};

// Deletes everything in the order data folder, settings, secret, logs, stopping at the
// first failure. Blocks (the credential store may wait for the desktop): worker
// threads only.
Outcome resetOnWorker(const Targets& targets, const std::shared_ptr<SecretStore>& secretStore);

// What of the application's state still exists (for the final check). Blocks.
QStringList remainingState(const Targets& targets, const std::shared_ptr<SecretStore>& secretStore);

}  // namespace ApplicationReset
