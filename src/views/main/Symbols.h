#pragma once

#include <QColor>
#include <QPixmap>
#include <QSizeF>
#include <QWidget>

#include <functional>

class QPainter;
class QRectF;

// The small pictograms of the main window, drawn from paths so they look the same on
// every desktop, with or without an icon theme.
enum class Symbol {
    folder,
    chevronDown,
    warningTriangleFill,
    copy,
    speedometer,
    crown,
    crownFill,
    desktopComputer,
    checkmark,
    xmarkCircle,
    plusCircle,
    antenna,
    ellipsisCircle,
    saveArrowDown,
    exportArrowUp,
    gear,
    listBulletRectangle,
    // The application's own picture: a gauge with the write and read colours.
    appSpeedometer,
};

// `symbol` in `color`, fitted into `rect` (centred, aspect kept).
void paintSymbol(QPainter& painter, const QRectF& rect, Symbol symbol, const QColor& color);
QPixmap symbolPixmap(Symbol symbol, const QColor& color, QSizeF size, qreal devicePixelRatio = 1.0);

// A colour worked out from a widget's palette as it paints, so that it follows the
// appearance (light or dark).
using ColorOf = std::function<QColor(const QWidget&)>;

class QAbstractButton;

// Gives `button` the symbol as its icon, in the colour `color` works out from the
// button's palette, now and whenever the appearance changes.
void setSymbolIcon(QAbstractButton& button, Symbol symbol, ColorOf color, int size);

// A symbol as a widget of a fixed size; its colour may follow the palette.
class SymbolView : public QWidget {
    Q_OBJECT
public:
    SymbolView(Symbol symbol, QColor color, int size, QWidget* parent = nullptr);
    SymbolView(Symbol symbol, ColorOf color, int size, QWidget* parent = nullptr);
    void setSymbol(Symbol symbol);
    void setColor(const QColor& color);
    // Draw in the palette's window text at `opacity` instead of a fixed colour.
    void followTextColor(double opacity);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Symbol m_symbol;
    QColor m_color;
    ColorOf m_colorOf;
    int m_size;
    double m_textOpacity = -1;
};
