#pragma once

#include <QCoreApplication>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QThread>

#include <utility>

// Hands work to the thread of `context` (normally the main thread). The work is
// dropped if the context is destroyed before it runs.
template <typename F>
void postTo(QObject* context, F&& work) {
    QMetaObject::invokeMethod(context, std::forward<F>(work), Qt::QueuedConnection);
}

// Hands work to the main thread (the application object's thread).
template <typename F>
void postToMain(F&& work) {
    if (QCoreApplication* app = QCoreApplication::instance()) postTo(app, std::forward<F>(work));
}

inline bool isMainThread() {
    const QCoreApplication* app = QCoreApplication::instance();
    return app && QThread::currentThread() == app->thread();
}
