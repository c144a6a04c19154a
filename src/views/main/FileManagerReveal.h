#pragma once

#include <QString>

// Opens a file-manager window at a folder: through the desktop's file-manager service
// (org.freedesktop.FileManager1), else the folder's default handler. Folders only;
// false for anything else. Returns at once; the window opens later.
bool showFolderInFileManager(const QString& folderPath);
