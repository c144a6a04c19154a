#include "app/Application.h"
#include "app/VellumtideApp.h"
#include "core/ElasticExecutor.h"
#include "platform/QuitSignals.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QTimer>

#include <cstdlib>
#include <memory>

namespace {

VellumtideApp* g_running = nullptr;  // until the event loop has ended the normal way

// Qt ends the program with exit() from inside the event loop when the display goes away
// (the X server ended, an ssh -X link dropped): no quit, so no quit clean-up, and a run
// in progress would leave its files in the location.
void cleanUpAfterAbruptEnd() {
    if (g_running) g_running->delegate().cleanUpAfterAbruptEnd();
}

int run(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Vellumtide"));
    QApplication::setOrganizationName(QStringLiteral("pelmar"));
    QApplication::setDesktopFileName(QStringLiteral("com.pelmar.vellumtide"));
    // Read before anything else takes the focus: Alt held while the program starts.
    const bool altHeld = QGuiApplication::queryKeyboardModifiers().testFlag(Qt::AltModifier);

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Measures the sustained throughput of a storage location."));
    parser.addHelpOption();
    const QCommandLineOption developerOptions(QStringLiteral("developer-options"),
                                              QStringLiteral("Offer the developer options, as holding Alt at launch does."));
    parser.addOption(developerOptions);
    parser.process(app);

    // The session ending, Ctrl+C, the terminal closing: through the event loop, so the
    // quit clean-up runs and no run leaves its files behind.
    deliverQuitSignals(&app, [] { QCoreApplication::quit(); });
    VellumtideApp vellumtide(std::make_unique<Application>());
    // Launch inside the event loop, so that a reset chosen at launch can end it.
    QTimer::singleShot(0, &vellumtide, [&] {
        if (!vellumtide.launch(altHeld || parser.isSet(developerOptions))) QCoreApplication::quit();
    });
    g_running = &vellumtide;
    std::atexit(cleanUpAfterAbruptEnd);
    const int status = app.exec();
    g_running = nullptr;
    return status;
}

}  // namespace

int main(int argc, char** argv) { return afterElasticThreads(run(argc, argv)); }
