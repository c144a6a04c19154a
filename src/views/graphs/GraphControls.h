#pragma once

#include "views/graphs/chart/NamedColors.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QColor>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <initializer_list>

class QVariantAnimation;

// Small controls the panel and the graph share. Each sets its own pointing-hand
// cursor (never an application-wide one), takes the focus from Tab only (a click leaves
// it where it was) and paints itself, so it can fade with the overlay it belongs to.

// Shows `widget` at `opacity` (through an opacity effect while it is not opaque) and
// hides it when fully transparent, so a faded-out control takes no clicks. A `present`
// control stays in place even then, for Tab: one that fades in on hover is present from
// the fade's first step, and the pointer never meets it unseen.
void setFadedOpacity(QWidget* widget, double opacity, bool present = false);

// The fade of a view's hover state: `apply` gets each step from 0 (pointer away) to 1
// (pointer over). Owned by `owner`.
QVariantAnimation* makeHoverFade(QObject* owner, std::function<void(double)> apply);
// Runs `fade` from `from` to 1 (shown) or 0 over 0.2 seconds, or hands the end to
// `apply` at once while animations are off.
void runHoverFade(QVariantAnimation& fade, double from, bool shown, const std::function<void(double)>& apply);
// Whether the popup that holds the pointer now (a list, a popover) is one of `owner`'s
// own. Only those keep its hover state while the pointer is on them: a leave that comes
// as another view's menu or list opens is a real leave.
bool ownsActivePopup(const QWidget& owner);
// A view's pointer crossings. A leave is decided once the event loop has settled:
// opening a list sends one just before the list becomes the active popup. And it stands
// only if no enter came after it: a layout that moves widgets under a still pointer
// (the graph expanding) sends a leave and at once an enter.
class PointerCrossings {
public:
    void entered() { ++m_enters; }
    // Calls `decide` through `view`'s event queue (never once `view` is gone), unless an
    // enter comes first.
    void left(QWidget& view, std::function<void()> decide) {
        QMetaObject::invokeMethod(&view, [this, enters = m_enters, decide = std::move(decide)] {
            if (enters == m_enters) decide();
        }, Qt::QueuedConnection);
    }

private:
    std::uint64_t m_enters = 0;
};

// Tab visits `widgets` in this order.
void setTabChain(std::initializer_list<QWidget*> widgets);
// Whether the keyboard (Tab, a shortcut) has put the focus on one of a view's controls.
// The controls a view shows on hover show for the keyboard too, so Tab reaches them and
// a keyboard user sees where the focus is; a focus a click gives leaves the hover state
// to the pointer. Calls `entered` when such a focus arrives and `left` when it goes.
class KeyboardFocusWithin : public QObject {
public:
    KeyboardFocusWithin(QWidget& owner, std::function<void()> entered, std::function<void()> left);
    bool held() const { return m_held; }

private:
    bool m_held = false;
};

// An on/off switch in a 44 × 24 frame, tinted when on.
class MiniSwitch : public QAbstractButton {
    Q_OBJECT
public:
    explicit MiniSwitch(QWidget* parent = nullptr);
    void setTint(const QColor& tint);
    void setOpacity(double opacity);
    QSize sizeHint() const override { return {44, 24}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor m_tint;
    double m_opacity = 1;
};

// The Start/Stop control: white text on a coloured capsule, 36 high.
class CapsuleButton : public QAbstractButton {
    Q_OBJECT
public:
    explicit CapsuleButton(QWidget* parent = nullptr);
    void setBackground(const QColor& color);
    QColor background() const { return m_background; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor m_background;
};

// A button whose label is a drawn symbol (and, for some, a text), with a background
// tint and rounded corners; it fades with the overlay it sits on.
class SymbolButton : public QAbstractButton {
    Q_OBJECT
public:
    enum class Symbol { zoomOut, zoomIn, expand, collapse, play, info };
    SymbolButton(Symbol symbol, QWidget* parent = nullptr);
    void setSymbol(Symbol symbol);
    void setColors(const QColor& foreground, const QColor& background);
    void setCornerRadius(double radius) { m_radius = radius; }
    void setOpacity(double opacity);
    QSize sizeHint() const override;

    // Draws `symbol` into `box` (also used by the indicators).
    static void paintSymbol(QPainter& painter, Symbol symbol, const QRectF& box, const QColor& color);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Symbol m_symbol;
    QColor m_foreground, m_background;
    double m_radius = 6;
    double m_opacity = 1;
};

// A picker that says when its list closes, so a view can look again whether the
// pointer is still over it (the list held the pointer while it was open). Qt also calls
// hidePopup() whenever the picker itself is hidden, as a hover fading out does: with no
// list open that says nothing, and on Wayland, where the pointer's position is stale
// once it has left the window, a look would bring the hover back.
class PopupAwareComboBox : public QComboBox {
    Q_OBJECT
public:
    using QComboBox::QComboBox;
    void hidePopup() override;

signals:
    void popupHidden();
};
