#include "app/Application.h"
#include "app/VellumtideApp.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QSocketNotifier>
#include <QTimer>

#include <csignal>
#include <cstdlib>
#include <memory>

#include <sys/socket.h>
#include <unistd.h>

namespace {

int g_signalPipe[2] = {-1, -1};
VellumtideApp* g_running = nullptr;  // until the event loop has ended the normal way

// Qt ends the program with exit() from inside the event loop when the display goes away
// (the X server ended, an ssh -X link dropped): no quit, so no quit clean-up, and a run
// in progress would leave its files in the location.
void cleanUpAfterAbruptEnd() {
    if (g_running) g_running->delegate().cleanUpAfterAbruptEnd();
}

void onQuitSignal(int) {
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = ::write(g_signalPipe[1], &byte, 1);
}

// SIGTERM, SIGINT and SIGHUP (the terminal it was started from closed) end the program
// through the event loop, so the quit clean-up runs and no run leaves its files behind. A
// signal the program was started with ignored (nohup, a background job) stays ignored.
void quitOnSignals(QApplication& app) {
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, g_signalPipe) != 0) return;
    auto* notifier = new QSocketNotifier(g_signalPipe[0], QSocketNotifier::Read, &app);
    QObject::connect(notifier, &QSocketNotifier::activated, &app, [notifier] {
        char byte = 0;
        [[maybe_unused]] const ssize_t read = ::read(g_signalPipe[0], &byte, 1);
        notifier->setEnabled(false);
        QCoreApplication::quit();
    });
    struct sigaction action {};
    action.sa_handler = onQuitSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &action, nullptr);
    for (const int signal : {SIGINT, SIGHUP}) {
        struct sigaction inherited {};
        if (sigaction(signal, nullptr, &inherited) == 0 && inherited.sa_handler == SIG_IGN) continue;
        sigaction(signal, &action, nullptr);
    }
}

}  // namespace

int main(int argc, char** argv) {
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

    quitOnSignals(app);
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
