#pragma once

#include <QApplication>
#include <QComboBox>
#include <QEnterEvent>
#include <QWidget>

#include <memory>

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

// Another view's menu, in a window of its own, shown and ready to open.
inline std::unique_ptr<QComboBox> menuElsewhere() {
    auto menu = std::make_unique<QComboBox>();
    menu->addItems({QStringLiteral("Standalone"), QStringLiteral("Controller")});
    menu->show();
    QApplication::processEvents();
    return menu;
}

// The pointer going from `widget` straight into another view's `menu`: the leave comes
// just before (leaveFirst) or just after the menu has become the active popup.
inline void leaveIntoAnotherMenu(QWidget& widget, QComboBox& menu, bool leaveFirst) {
    QEvent leave(QEvent::Leave);
    if (leaveFirst) QApplication::sendEvent(&widget, &leave);
    menu.showPopup();
    if (!leaveFirst) QApplication::sendEvent(&widget, &leave);
    QApplication::processEvents();
}
