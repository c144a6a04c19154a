#pragma once

#include <QString>

// Every test process runs with its own HOME and XDG folders, so settings, logs
// and application data never touch the real user's.
namespace TestEnvironment {

// Called once by the test main before Qt starts.
void isolateUserFolders();
// The temporary HOME of this test process.
QString home();
// Empties the settings file and reopens the shared settings store.
void resetSettings();
// A fresh empty folder under the temporary HOME.
QString makeTempFolder(const QString& prefix = QStringLiteral("t"));

}  // namespace TestEnvironment
