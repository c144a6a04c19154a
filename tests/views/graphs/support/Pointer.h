#pragma once

#include <QApplication>
#include <QComboBox>
#include <QCursor>
#include <QEnterEvent>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>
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

// The last pointer position the program knows, left on `widget` as Wayland leaves it
// once the pointer has gone from the program's windows; put far away again at the end,
// for the tests that follow.
struct StalePointerOn {
    explicit StalePointerOn(const QWidget& widget) { QCursor::setPos(widget.mapToGlobal(widget.rect().center())); }
    ~StalePointerOn() { QCursor::setPos(5000, 5000); }
};

// A leave and at once an enter again, as a layout that moves widgets under a still
// pointer sends them, and what follows handled.
inline void leaveAndEnterAgain(QWidget& widget) {
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(&widget, &leave);
    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), widget.mapToGlobal(QPointF(5, 5)));
    QApplication::sendEvent(&widget, &enter);
    QTest::qWait(50);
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

// A window holding a button and then `view`: Tab has somewhere to come from and to go
// back to. Shown, active, with the focus on the button and the pointer far away.
struct KeyboardWindow {
    explicit KeyboardWindow(QWidget* view) : before(new QPushButton(QStringLiteral("Before"), &window)) {
        auto* column = new QVBoxLayout(&window);
        column->addWidget(before);
        column->addWidget(view);
        window.show();
        window.activateWindow();
        active = QTest::qWaitForWindowActive(&window);
        QCursor::setPos(window.mapToGlobal(QPoint(window.width() + 400, window.height() + 400)));
        before->setFocus(Qt::OtherFocusReason);
        QApplication::processEvents();
    }
    QWidget window;
    QPushButton* before;
    bool active = false;
};

// Tab (or Shift+Tab) pressed where the focus is; the widget that has it then.
inline QWidget* pressTab(bool backwards = false) {
    QTest::keyClick(QApplication::focusWidget(), backwards ? Qt::Key_Backtab : Qt::Key_Tab,
                    backwards ? Qt::ShiftModifier : Qt::NoModifier);
    QApplication::processEvents();
    return QApplication::focusWidget();
}
