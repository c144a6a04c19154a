/*
 * Turns Avahi's requests for socket watches and timers into Qt notifiers and timers, so Avahi runs
 * inside the Qt event loop. Avahi creates, changes and frees them through the function table from
 * avahiQtPoll, and a firing notifier or timer calls back the function stored with it. Each watch
 * or timeout lives on the heap until its free function runs.
 */
#include "platform/AvahiQtPoll.h"

#include <QObject>
#include <QSocketNotifier>
#include <QTimer>

#include <avahi-common/watch.h>

#include <chrono>
#include <sys/time.h>

// The AvahiPoll callbacks need C-linkage-compatible structs named as Avahi declares them.
struct AvahiWatch {
    int fd = -1;
    AvahiWatchEvent wanted{};
    AvahiWatchEvent happened{};
    AvahiWatchCallback callback = nullptr;
    void* userdata = nullptr;
    QSocketNotifier* read = nullptr;
    QSocketNotifier* write = nullptr;
};

struct AvahiTimeout {
    QTimer* timer = nullptr;
    AvahiTimeoutCallback callback = nullptr;
    void* userdata = nullptr;
};

namespace {

void fire(AvahiWatch* w, AvahiWatchEvent event) {
    // Stored before the call, so that watchGetEvents gives the right answer from inside the
    // callback.
    w->happened = event;
    w->callback(w, w->fd, event, w->userdata);
    // The callback may have freed the watch; nothing touches it afterwards.
}

void applyEvents(AvahiWatch* w, AvahiWatchEvent events) {
    w->wanted = events;
    // Hang-up and error have no notifier of their own: they share the read one and reach the
    // callback as AVAHI_WATCH_IN.
    w->read->setEnabled(events & (AVAHI_WATCH_IN | AVAHI_WATCH_HUP | AVAHI_WATCH_ERR));
    w->write->setEnabled(events & AVAHI_WATCH_OUT);
}

AvahiWatch* watchNew(const AvahiPoll*, int fd, AvahiWatchEvent events, AvahiWatchCallback callback, void* userdata) {
    auto* w = new AvahiWatch;
    w->fd = fd;
    w->callback = callback;
    w->userdata = userdata;
    w->read = new QSocketNotifier(fd, QSocketNotifier::Read);
    w->write = new QSocketNotifier(fd, QSocketNotifier::Write);
    QObject::connect(w->read, &QSocketNotifier::activated, w->read, [w] { fire(w, AVAHI_WATCH_IN); });
    QObject::connect(w->write, &QSocketNotifier::activated, w->write, [w] { fire(w, AVAHI_WATCH_OUT); });
    applyEvents(w, events);
    return w;
}

void watchUpdate(AvahiWatch* w, AvahiWatchEvent events) { applyEvents(w, events); }

AvahiWatchEvent watchGetEvents(AvahiWatch* w) { return w->happened; }

void watchFree(AvahiWatch* w) {
    // Freed from inside its own callback at times: the notifiers go on a later turn.
    w->read->setEnabled(false);
    w->write->setEnabled(false);
    // The lambdas hold the raw `w`, so they must be cut off before it is deleted below.
    w->read->disconnect();
    w->write->disconnect();
    w->read->deleteLater();
    w->write->deleteLater();
    delete w;
}

// Avahi gives an absolute wall-clock time, QTimer wants a delay; null disarms the timer.
void armTimeout(AvahiTimeout* t, const struct timeval* tv) {
    if (!tv) {
        t->timer->stop();
        return;
    }
    struct timeval now {};
    gettimeofday(&now, nullptr);
    // For example, 10.2 s seen at 8.9 s gives 2000 - 700 = 1300 ms.
    const long long ms = (static_cast<long long>(tv->tv_sec) - now.tv_sec) * 1000 + (tv->tv_usec - now.tv_usec) / 1000;
    // A time already past fires on the next turn, and the one-day cap keeps the value within int.
    t->timer->start(static_cast<int>(std::max(0LL, std::min(ms, 24LL * 3600 * 1000))));
}

AvahiTimeout* timeoutNew(const AvahiPoll*, const struct timeval* tv, AvahiTimeoutCallback callback, void* userdata) {
    auto* t = new AvahiTimeout;
    t->timer = new QTimer;
    // Fires once per arming; timeoutUpdate starts it again.
    t->timer->setSingleShot(true);
    t->callback = callback;
    t->userdata = userdata;
    QObject::connect(t->timer, &QTimer::timeout, t->timer, [t] { t->callback(t, t->userdata); });
    armTimeout(t, tv);
    return t;
}

void timeoutUpdate(AvahiTimeout* t, const struct timeval* tv) { armTimeout(t, tv); }

void timeoutFree(AvahiTimeout* t) {
    t->timer->stop();
    t->timer->disconnect();
    t->timer->deleteLater();
    delete t;
}

}  // namespace

const AvahiPoll* avahiQtPoll() {
    static const AvahiPoll poll{nullptr, watchNew, watchUpdate, watchGetEvents, watchFree,
                                timeoutNew, timeoutUpdate, timeoutFree};
    return &poll;
}
