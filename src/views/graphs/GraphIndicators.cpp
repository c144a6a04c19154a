/*
 * Paints a live traffic reading and builds the popup with an interface's details. SpeedIndicator
 * stores what setSpeed() and setShown() give it and repaints only when the picture changes.
 * InterfaceInfoPopover fills its labels once, in the constructor, so it does not follow later
 * changes; popUp() then sizes, places and shows it, and hiding it emits dismissed().
 */
#include "views/graphs/GraphIndicators.h"

#include "views/graphs/GraphControls.h"
#include "views/graphs/GraphsAppearance.h"
#include "views/graphs/chart/InterfaceTexts.h"

#include <QGridLayout>
#include <QGuiApplication>
#include <QLabel>
#include <QPainter>
#include <QScreen>
#include <QVBoxLayout>

SpeedIndicator::SpeedIndicator(bool upload, QWidget* parent) : QWidget(parent), m_upload(upload) {
    setFixedSize(sizeHint());
}

// 120 for the text, 4 between and 14 for the circled arrow: 138 by 16.
QSize SpeedIndicator::sizeHint() const { return {120 + 4 + 14, 16}; }

QString SpeedIndicator::text() const { return InterfaceTexts::speedText(m_speed); }

// The old text is taken before the field changes, because text() is derived from it. The speed is
// stored even while hidden, so setShown(true) paints the latest one.
void SpeedIndicator::setSpeed(double megabytesPerSecond) {
    if (m_speed == megabytesPerSecond) return;
    const QString before = text();
    m_speed = megabytesPerSecond;
    // The monitor reports every sample; only a change the text shows is worth a repaint.
    if (m_shown && text() != before) update();
}

void SpeedIndicator::setShown(bool shown) {
    if (m_shown == shown) return;
    m_shown = shown;
    update();
}

void SpeedIndicator::paintEvent(QPaintEvent*) {
    if (!m_shown) return;
    QPainter p(this);
    const QColor color = GraphsAppearance::named(*this, m_upload ? NamedColor::warm : NamedColor::cool);
    QFont font(QStringLiteral("DejaVu Sans Mono"));
    font.setPixelSize(10);
    p.setFont(font);
    p.setPen(color);
    p.drawText(QRectF(0, 0, 120, height()), Qt::AlignRight | Qt::AlignVCenter, text());
    // An arrow in a circle.
    p.setRenderHint(QPainter::Antialiasing);
    const QPointF c(124 + 7, height() / 2.0);
    p.setPen(QPen(color, 1.1));
    p.drawEllipse(c, 6, 6);
    // The y axis grows downwards, so -1 turns the arrow up for upload. For download the tip is 3.5
    // below the centre and the head's strokes end 1 below it, 2.5 to either side.
    const double dir = m_upload ? -1 : 1;
    p.drawLine(c - QPointF(0, 3.5 * dir), c + QPointF(0, 3.5 * dir));
    p.drawLine(c + QPointF(0, 3.5 * dir), c + QPointF(-2.5, 1 * dir));
    p.drawLine(c + QPointF(0, 3.5 * dir), c + QPointF(2.5, 1 * dir));
}

InterfaceInfoPopover::InterfaceInfoPopover(const QString& interfaceID,
                                           const std::optional<Corvidlink::NetworkInterfaceInfo>& info, QWidget* parent)
    : QFrame(parent, Qt::Popup) {
    // Closing deletes the popover, so it must be created with new, and a pointer kept to it must
    // not be used afterwards.
    setAttribute(Qt::WA_DeleteOnClose);
    setFrameShape(QFrame::StyledPanel);
    setFixedWidth(300);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(6);
    auto* headline = new QLabel(QStringLiteral("Network Interface Details for ") + interfaceID, this);
    // Plain text keeps QLabel from reading markup into the ID; the values below get the same
    // treatment.
    headline->setTextFormat(Qt::PlainText);
    headline->setFont(GraphsAppearance::headline());
    headline->setWordWrap(true);
    column->addWidget(headline);
    column->addSpacing(4);
    const QFont callout = GraphsAppearance::font(12);
    QPalette secondary = palette();
    secondary.setColor(QPalette::WindowText, GraphsAppearance::secondaryText(*this));
    if (info) {
        auto* grid = new QGridLayout;
        grid->setHorizontalSpacing(8);
        grid->setVerticalSpacing(6);
        int row = 0;
        for (const auto& [label, value] : InterfaceTexts::infoRows(*info)) {
            auto* name = new QLabel(QStringLiteral("- ") + label + u':', this);
            name->setFont(callout);
            name->setPalette(secondary);
            name->setFixedWidth(100);
            name->setAlignment(Qt::AlignLeft | Qt::AlignTop);
            auto* text = new QLabel(value, this);
            text->setTextFormat(Qt::PlainText);
            text->setFont(callout);
            text->setWordWrap(true);
            text->setAlignment(Qt::AlignLeft | Qt::AlignTop);
            grid->addWidget(name, row, 0);
            grid->addWidget(text, row, 1);
            ++row;
        }
        column->addLayout(grid);
    } else {
        auto* none = new QLabel(QStringLiteral("No interface information available"), this);
        none->setPalette(secondary);
        none->setContentsMargins(8, 8, 8, 8);
        column->addWidget(none);
    }
}

// `anchor` is in global coordinates. The size is settled first, since the placement depends on it.
void InterfaceInfoPopover::popUp(const QRect& anchor) {
    adjustSize();
    QScreen* screen = QGuiApplication::screenAt(anchor.center());
    if (!screen) screen = QGuiApplication::primaryScreen();
    const QRect area = screen->availableGeometry();
    QPoint at(anchor.center().x() - width() / 2, anchor.bottom() + 4);
    // Flips above the anchor when there is no room below: with the area ending at 1079, an anchor
    // from 1000 to 1029 and a height of 200, 1033 + 200 is too far down, so y becomes 796.
    if (at.y() + height() > area.bottom()) at.setY(anchor.top() - height() - 4);
    // The inner max keeps the upper bound from falling below the lower one, which std::clamp does
    // not allow; on a screen narrower than the popover it starts at the left edge.
    at.setX(std::clamp(at.x(), area.left(), std::max(area.left(), area.right() - width())));
    move(at);
    show();
}

void InterfaceInfoPopover::hideEvent(QHideEvent* event) {
    QFrame::hideEvent(event);
    emit dismissed();
}
