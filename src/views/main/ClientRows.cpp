/*
 * Draws the small widgets that stand for clients and peers in a list: a dot, a badge made of a dot
 * and a word, and two kinds of row. A row copies what it shows from the object passed to its
 * constructor and keeps no link to it, so a later change is shown by building a new row. The badge
 * alone can be updated in place, through setState(). The rows' buttons do nothing but emit a
 * signal, which leaves connecting and removing to the owner.
 */
#include "views/main/ClientRows.h"

#include "core/Format.h"
#include "views/main/ClientStatusStyle.h"
#include "views/main/MainViewLook.h"
#include "views/main/Symbols.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QPainter>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

using namespace MainViewLook;

Dot::Dot(const QColor& color, int diameter, QWidget* parent) : QWidget(parent), m_color(color) {
    setFixedSize(diameter, diameter);
}

void Dot::setColor(const QColor& color) {
    // The badge sets its colour again on each state or palette change, so an equal colour returns
    // early and saves a repaint.
    if (m_color == color) return;
    m_color = color;
    update();
}

void Dot::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // With no outline, the fill reaches the full diameter.
    p.setPen(Qt::NoPen);
    p.setBrush(m_color);
    p.drawEllipse(QRectF(rect()));
}

// Gray and the empty word are placeholders that apply() replaces before the constructor returns.
ClientStatusBadge::ClientStatusBadge(ClientState state, QWidget* parent)
    : QWidget(parent), m_state(state), m_dot(new Dot(Qt::gray, 8, this)),
      m_word(new InkLabel(QString(), caption(), Ink::secondary, this)) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(4);
    row->addWidget(m_dot, 0, Qt::AlignVCenter);
    row->addWidget(m_word, 0, Qt::AlignVCenter);
    apply();
}

void ClientStatusBadge::setState(ClientState state) {
    m_state = state;
    apply();
}

QString ClientStatusBadge::word() const { return m_word->text(); }
QColor ClientStatusBadge::dotColor() const { return m_dot->color(); }

// The dot stores a finished colour, not a rule for finding one, so a switch between light and dark
// has to resolve the tint again. apply() leaves the palette alone and so cannot set off this event
// itself.
void ClientStatusBadge::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange) apply();
}

void ClientStatusBadge::apply() {
    m_dot->setColor(tint(*this, ClientStatusStyle::badgeDot(m_state)));
    m_word->setText(ClientStatusStyle::badgeWord(m_state));
}

namespace {

QToolButton* symbolButton(Symbol symbol, ColorOf color, int size, QWidget* parent) {
    auto* button = new QToolButton(parent);
    button->setAutoRaise(true);
    setSymbolIcon(*button, symbol, std::move(color), size);
    // Matches the icon area to the symbol, in place of the style's default icon size.
    button->setIconSize(QSize(size, size));
    button->setCursor(Qt::PointingHandCursor);
    return button;
}

}  // namespace

// With a coordinator status, the badge, the phase and the error reason come from it; without one,
// the badge falls back to client.state and the other two are left out. The computer symbol is
// tinted by client.state in both cases, so it can differ from the badge.
ConnectedClientRow::ConnectedClientRow(const ConnectedClient& client, const std::optional<ClientStatus>& coordinatorStatus,
                                       QWidget* parent)
    : QWidget(parent) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 2, 0, 2);
    row->addWidget(new SymbolView(Symbol::desktopComputer, tintOf(ClientStatusStyle::rowSymbol(client.state)), 16, this),
                   0, Qt::AlignVCenter);

    auto* text = new QVBoxLayout();
    text->setSpacing(2);
    text->addWidget(new ElidedLabel(Format::displayText(client.hostname), textFont(12, QFont::Medium), Ink::primary, 1, this));
    if (coordinatorStatus) {
        auto* line = new QHBoxLayout();
        line->setSpacing(8);
        line->addWidget(new ClientStatusBadge(coordinatorStatus->state, this));
        const QString phase = rawValue(coordinatorStatus->currentPhase);
        // For example, a testing client whose phase is "complete" gets the badge alone, while any
        // other non-empty phase is written beside it.
        if (ClientStatusStyle::showsPhase(coordinatorStatus->state, phase))
            line->addWidget(new InkLabel(phase, caption2(), Ink::secondary, this));
        line->addStretch(1);
        text->addLayout(line);
        // A reason is shown only in the error state, so one still set after the client has moved
        // on stays out of the row.
        if (coordinatorStatus->errorReason && coordinatorStatus->state == ClientState::error) {
            auto* reason = new ElidedLabel(*coordinatorStatus->errorReason, caption2(), Ink::red, 2, this);
            reason->setObjectName(QStringLiteral("errorReason"));
            text->addWidget(reason);
        }
    } else {
        auto* line = new QHBoxLayout();
        line->addWidget(new ClientStatusBadge(client.state, this));
        line->addStretch(1);
        text->addLayout(line);
    }
    // The stretch of 1 hands spare width to the text and keeps the remove button at the right
    // edge.
    row->addLayout(text, 1);
    auto* remove = symbolButton(Symbol::xmarkCircle, ColorOf(secondary), 14, this);
    remove->setObjectName(QStringLiteral("removeClient"));
    // The row does not remove itself. It goes when the owner rebuilds the list, which has to
    // delete rows with deleteLater(), since that may happen while this click is still being
    // handled.
    connect(remove, &QToolButton::clicked, this, &ConnectedClientRow::disconnectRequested);
    row->addWidget(remove, 0, Qt::AlignVCenter);
}

DiscoveredPeerRow::DiscoveredPeerRow(const DiscoveredPeer& peer, QWidget* parent) : QWidget(parent) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 2, 0, 2);
    auto* symbol = new SymbolView(Symbol::desktopComputer, QColor(), 16, this);
    // No client state is at hand for a peer that is not connected, so the symbol follows the text
    // colour instead of a state tint.
    symbol->followTextColor(0.5);
    row->addWidget(symbol, 0, Qt::AlignVCenter);
    row->addWidget(new ElidedLabel(Format::displayText(peer.hostname), textFont(12), Ink::primary, 1, this), 0,
                   Qt::AlignVCenter);
    // Takes up the free width between the name and the button, so Add stays at the right edge.
    row->addStretch(1);
    auto* add = new QPushButton(QStringLiteral("Add"), this);
    add->setFont(textFont(11));
    add->setAutoDefault(false);
    add->setObjectName(QStringLiteral("addPeer"));
    connect(add, &QPushButton::clicked, this, &DiscoveredPeerRow::connectRequested);
    row->addWidget(add, 0, Qt::AlignVCenter);
}
