#pragma once

#include <QString>

#include <functional>
#include <optional>

class QWidget;

// What a folder panel asks.
struct FolderPanelRequest {
    QString message;
    QString prompt;         // the confirm button's title
    QString startFolder;    // opens here (or in the nearest existing parent)
    bool canCreateFolders = true;
};

// The window's folder panels. A panel answers once, later, on the main thread: the
// chosen folder, or none when the user cancelled.
class FolderPanels {
public:
    using Done = std::function<void(std::optional<QString> folder)>;
    virtual ~FolderPanels() = default;
    virtual void chooseFolder(QWidget* window, const FolderPanelRequest& request, Done done) = 0;
};

// Folder panels as non-native file dialogs (so the prompt and message show) opened as
// sheets of the window; no answer comes when the window goes first.
class DialogFolderPanels final : public FolderPanels {
public:
    void chooseFolder(QWidget* window, const FolderPanelRequest& request, Done done) override;
};
