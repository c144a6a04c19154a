/*
 * Registers the options a preview accepts, builds its application options, shows its window and
 * saves the screen. Options have to be registered before the caller parses its arguments and read
 * after that.
 */
#include "support/PreviewShell.h"

#include "core/PreferencesManager.h"
#include "core/SecretStore.h"

#include <QCommandLineParser>
#include <QGuiApplication>
#include <QMainWindow>
#include <QPixmap>
#include <QScreen>

#include <memory>

namespace preview {

void addCommonOptions(QCommandLineParser& parser, const QString& delayMs) {
    parser.addHelpOption();
    parser.addOption({"appearance", "light or dark.", "mode", "light"});
    parser.addOption({"out", "Picture of the screen.", "file", "preview.png"});
    parser.addOption({"delay", "Milliseconds before the picture.", "ms", delayMs});
}

// Only the exact text "dark" counts; "Dark" or a misspelling gives light.
bool darkAppearance(const QCommandLineParser& parser) {
    return parser.value("appearance") == QLatin1String("dark");
}

Application::Options applicationOptions() {
    Application::Options options = Application::systemOptions();
    auto secrets = std::make_shared<MemorySecretStore>();
    // Written first, so the store already holds the secret when the application receives it.
    secrets->write(PreferencesManager::secretKey, sharedSecret);
    options.secretStore = secrets;
    return options;
}

void showWindow(QMainWindow& window, QWidget* central, int height) {
    window.setWindowTitle(QStringLiteral("Vellumtide"));
    window.setCentralWidget(central);
    window.move(0, 0);
    window.resize(640, height);
    window.show();
}

bool saveScreen(const QString& out) {
    // Window 0 means the whole screen; the file's suffix picks the image format.
    return QGuiApplication::primaryScreen()->grabWindow(0).save(out);
}

}  // namespace preview
