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
// Where the result and report file panels open: the documents folder, or the home
// folder when there is none. A file dialog must always be given its folder when it is
// made: without one it goes back to the last folder any panel showed, looking at it on
// the main thread, and on a share that no longer answers that look never returns.
QString filePanelFolder();

}  // namespace AppPaths

// The names the rest of the program uses.
inline QString appSupportDirectory() { return AppPaths::appSupportDirectory(); }
inline QString testDataDirectory() { return AppPaths::testDataDirectory(); }
