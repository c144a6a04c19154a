/*
 * Implements the scheduler with Qt timers and the system clocks. Callers get one shared instance
 * from system(); each repeating timer belongs to the handle that every() returns, while a delayed
 * step is tied to its context object.
 */
#include "testrun/TestRunScheduler.h"

#include "core/TimerInterval.h"

#include <QTimer>

namespace {

class QtTimer final : public TestRunScheduler::Timer {
public:
    QtTimer(double seconds, std::function<void()> tick) {
        m_timer.setInterval(timerInterval(seconds));
        m_timer.setTimerType(Qt::PreciseTimer);
        // The connection ends with m_timer, so destroying the handle is enough to stop the ticks.
        QObject::connect(&m_timer, &QTimer::timeout, std::move(tick));
        m_timer.start();
    }

private:
    QTimer m_timer;
};

class QtScheduler final : public TestRunScheduler {
public:
    WallTime wallNow() override { return ::wallNow(); }
    std::chrono::steady_clock::time_point steadyNow() override { return std::chrono::steady_clock::now(); }
    std::unique_ptr<Timer> every(double seconds, std::function<void()> tick) override {
        return std::make_unique<QtTimer>(seconds, std::move(tick));
    }
    void after(double seconds, QObject* context, std::function<void()> step) override {
        // Passing the context lets Qt drop the step if that object is destroyed first.
        QTimer::singleShot(timerInterval(seconds), context, std::move(step));
    }
};

}  // namespace

std::shared_ptr<TestRunScheduler> TestRunScheduler::system() {
    static const std::shared_ptr<TestRunScheduler> scheduler = std::make_shared<QtScheduler>();
    return scheduler;
}
