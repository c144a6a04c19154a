#pragma once

#include <QApplication>
#include <QEnterEvent>
#include <QWidget>

// The pointer entering (in) or leaving a widget, and what follows it handled.
inline void hover(QWidget& widget, bool in) {
    if (in) {
        QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), widget.mapToGlobal(QPointF(5, 5)));
        QApplication::sendEvent(&widget, &enter);
    } else {
        QEvent leave(QEvent::Leave);
        QApplication::sendEvent(&widget, &leave);
    }
    QApplication::processEvents();
}
