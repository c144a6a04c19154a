#pragma once

#include "core/WallClock.h"

#include <QObject>
#include <QPointer>

#include <chrono>
#include <functional>
#include <memory>

// Time for the test view model: the two clocks, repeating timers and delayed steps on
// the main thread. The application uses Qt's timers; tests drive time by hand.
class TestRunScheduler {
public:
    // A repeating timer; it stops when the handle is destroyed.
    class Timer {
    public:
        virtual ~Timer() = default;
    };

    virtual ~TestRunScheduler() = default;
    virtual WallTime wallNow() = 0;
    virtual std::chrono::steady_clock::time_point steadyNow() = 0;
    virtual std::unique_ptr<Timer> every(double seconds, std::function<void()> tick) = 0;
    // Runs `step` once after `seconds` on the main thread, unless `context` is gone by then.
    virtual void after(double seconds, QObject* context, std::function<void()> step) = 0;

    // Qt timers on the main thread and the system clocks.
    static std::shared_ptr<TestRunScheduler> system();
};
