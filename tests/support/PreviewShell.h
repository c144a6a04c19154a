#pragma once

// What every preview program sets up before it shows its own state: the common command
// line options, the application on an in-memory secret store, the window in the screen's
// corner, and the picture of the whole screen (popovers, sheets and alerts included).

#include "app/Application.h"

#include <QString>

class QCommandLineParser;
class QMainWindow;
class QWidget;

namespace preview {

// The shared secret the previews' peers use, already in the store previewOptions makes.
inline const QString sharedSecret = QStringLiteral("preview-secret");

// --appearance light|dark, --out FILE.png and --delay MS (default delayMs), plus --help.
void addCommonOptions(QCommandLineParser& parser, const QString& delayMs);
bool darkAppearance(const QCommandLineParser& parser);

// The running system's options, but the secret lives in memory: a preview never reads
// or writes the desktop's keyring.
Application::Options applicationOptions();

// Titles the window, sets its central widget, puts it at the screen's top left corner in
// the window's usual width and shows it.
void showWindow(QMainWindow& window, QWidget* central, int height);

// False where the picture could not be written.
bool saveScreen(const QString& out);

}  // namespace preview
