#pragma once

#include <QString>

// The application's own folders under the XDG base directories.
namespace AppPaths {

// $XDG_DATA_HOME/com.pelmar.vellumtide (default ~/.local/share/...). Creates nothing.
QString appSupportDirectory();
// The default test location, "TestData" inside the support folder; created on demand,
// a failure to create it is ignored.
QString testDataDirectory();
// $XDG_STATE_HOME/pelmar (default ~/.local/state/pelmar).
QString logDirectory();

}  // namespace AppPaths

// The names the rest of the program uses.
inline QString appSupportDirectory() { return AppPaths::appSupportDirectory(); }
inline QString testDataDirectory() { return AppPaths::testDataDirectory(); }
