#pragma once

// Which of the File menu's result commands are available. Pure.
struct FileMenuState {
    bool openEnabled = false;
    bool saveEnabled = false;
    bool exportEnabled = false;
    bool operator==(const FileMenuState&) const = default;
};

// A focused window's view model may be absent; while a run is in progress nothing of a
// result may be opened, saved or exported.
FileMenuState fileMenuState(bool hasFocusedModel, bool hasResult, bool isRunningTest);
