#pragma once

#include <QString>

// Opens a file-manager window at a folder: through the desktop's file-manager service
// (org.freedesktop.FileManager1), else the folder's default handler. Folders only;
// nothing opens for anything else. Returns at once; the window opens later. The folder
// is looked at on a worker: on a share that no longer answers, nothing ever opens.
void showFolderInFileManager(const QString& folderPath);
