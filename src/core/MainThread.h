#pragma once

#include <QCoreApplication>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QThread>

#include <utility>

// Runs `work` later on the thread of `context`, an object that lives on the calling
// thread or is known to outlive the call; queued work of a destroyed context is
// dropped by Qt.
template <typename F>
void postTo(QObject* context, F&& work) {
    QMetaObject::invokeMethod(context, std::forward<F>(work), Qt::QueuedConnection);
}

// The way back to the main thread from a worker: runs `work(*target)` on the main
// thread, or nothing when the target is gone by then. Take the QPointer on the main
// thread, before leaving it, and hand the worker a copy.
template <typename T, typename F>
void postToMain(QPointer<T> target, F&& work) {
    QCoreApplication* app = QCoreApplication::instance();
    if (!app) return;
    QMetaObject::invokeMethod(
        app,
        [target = std::move(target), work = std::forward<F>(work)]() mutable {
            if (T* object = target.data()) work(*object);
        },
        Qt::QueuedConnection);
}

inline bool isMainThread() {
    const QCoreApplication* app = QCoreApplication::instance();
    return app && QThread::currentThread() == app->thread();
}
