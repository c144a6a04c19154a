// What the idle window costs: the real application window with live monitoring of
// the machine's interface at the default sampling and no run, measured from inside.
//
//   build/bin/bench-idle-window [seconds=30]
//
// Run it under Xvfb (or QT_QPA_PLATFORM=offscreen) with HOME and XDG_* pointed at a
// scratch folder. After 5 s of settling it prints, per second of the span: the main
// thread's event-loop wake-ups (waits of its glib loop that ended), its voluntary
// context switches (wake-ups plus waits on the X server and on worker threads), its
// CPU time, the whole process's CPU time as a share of one core, and the events the
// application dispatched, by type and receiver.
#include "app/Application.h"
#include "app/VellumtideApp.h"
#include "core/PreferencesManager.h"
#include "core/SecretStore.h"

#include <QApplication>
#include <QMetaEnum>
#include <QTimer>
#include <QTimerEvent>

#include <map>
#include <string>

#include <cstdio>
#include <cstdlib>
#include <ctime>

#include <atomic>

#include <dlfcn.h>
#include <sys/resource.h>

namespace {

double cpuSeconds(clockid_t clock) {
    timespec ts{};
    clock_gettime(clock, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

long voluntarySwitches() {
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    return usage.ru_nvcsw;
}

double wallSeconds() { return cpuSeconds(CLOCK_MONOTONIC); }

struct Reading {
    double wall = wallSeconds();
    double thread = cpuSeconds(CLOCK_THREAD_CPUTIME_ID);
    double process = cpuSeconds(CLOCK_PROCESS_CPUTIME_ID);
    long switches = voluntarySwitches();
    long wakeups = 0;
};

// The main loop's waits that ended in a wake-up, counted where the loop waits: the poll
// function of the main thread's glib context (looked up at run time, so the bench needs
// no glib headers). A poll that was told not to wait, or did not, is no wake-up.
using PollFunction = int (*)(void* fds, unsigned count, int timeout);
PollFunction g_originalPoll = nullptr;
std::atomic<long> g_mainLoopWakeups{0};

int countingPoll(void* fds, unsigned count, int timeout) {
    if (timeout == 0) return g_originalPoll(fds, count, timeout);
    const double before = wallSeconds();
    const int result = g_originalPoll(fds, count, timeout);
    if (wallSeconds() - before > 0.0005) ++g_mainLoopWakeups;
    return result;
}

bool countMainLoopWaits() {
    auto contextDefault = reinterpret_cast<void* (*)()>(dlsym(RTLD_DEFAULT, "g_main_context_default"));
    auto getPoll = reinterpret_cast<PollFunction (*)(void*)>(dlsym(RTLD_DEFAULT, "g_main_context_get_poll_func"));
    auto setPoll = reinterpret_cast<void (*)(void*, PollFunction)>(dlsym(RTLD_DEFAULT, "g_main_context_set_poll_func"));
    if (!contextDefault || !getPoll || !setPoll) return false;
    void* context = contextDefault();
    g_originalPoll = getPoll(context);
    if (!g_originalPoll) return false;
    setPoll(context, countingPoll);
    return true;
}

// Which receivers get which events while the window idles: the wake-ups' causes.
class EventCounter : public QObject {
public:
    bool counting = false;
    std::map<std::string, long> counts;

    bool eventFilter(QObject* receiver, QEvent* event) override {
        if (!counting) return false;
        const char* type = QMetaEnum::fromType<QEvent::Type>().valueToKey(event->type());
        std::string key = std::string(type ? type : "?") + " -> " + receiver->metaObject()->className();
        if (event->type() == QEvent::Timer && receiver->parent())
            key += std::string(" (child of ") + receiver->parent()->metaObject()->className() + ")";
        ++counts[key];
        return false;
    }
};

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Vellumtide"));
    QApplication::setOrganizationName(QStringLiteral("pelmar"));
    const double span = argc > 1 ? std::atof(argv[1]) : 30.0;

    // The window as users get it, but with a credential store that needs no desktop service.
    auto store = std::make_shared<MemorySecretStore>();
    store->items.insert(PreferencesManager::secretKey, QStringLiteral("bench secret"));
    Application::Options options = Application::systemOptions();
    options.secretStore = store;
    VellumtideApp vellumtide(std::make_unique<Application>(options));
    QTimer::singleShot(0, &vellumtide, [&] {
        if (!vellumtide.launch(false)) QCoreApplication::quit();
    });

    const bool counting = countMainLoopWaits();
    EventCounter events;
    app.installEventFilter(&events);
    Reading start;
    QTimer::singleShot(5000, &app, [&] {
        events.counting = true;
        start = Reading();
        start.wakeups = g_mainLoopWakeups;
    });
    QTimer::singleShot(static_cast<int>((5.0 + span) * 1000), &app, [&] {
        Reading end;
        end.wakeups = g_mainLoopWakeups;
        const double seconds = end.wall - start.wall;
        std::printf("idle window over %.1f s (per second):\n", seconds);
        if (counting)
            std::printf("  main-thread event-loop wake-ups %7.1f\n", static_cast<double>(end.wakeups - start.wakeups) / seconds);
        else
            std::printf("  main-thread event-loop wake-ups     n/a (not a glib event loop)\n");
        std::printf("  main-thread voluntary switches  %7.1f\n", static_cast<double>(end.switches - start.switches) / seconds);
        std::printf("  main-thread CPU                 %7.3f %% of one core\n", 100 * (end.thread - start.thread) / seconds);
        std::printf("  process CPU                     %7.3f %% of one core\n", 100 * (end.process - start.process) / seconds);
        std::printf("  events by type and receiver (those above one a second):\n");
        for (const auto& [key, count] : events.counts)
            if (static_cast<double>(count) / seconds >= 1.0)
                std::printf("    %7.1f  %s\n", static_cast<double>(count) / seconds, key.c_str());
        std::fflush(stdout);
        QCoreApplication::quit();
    });
    return app.exec();
}
