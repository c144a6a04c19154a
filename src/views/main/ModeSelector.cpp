/*
 * Shows the current role in a popover under a toolbar button and asks the peer manager to change
 * it. The popover is built anew at each opening and dropped once hidden, so m_frame being null
 * means closed, and code that touches the rows checks it first. A click on a row goes to one of
 * the select methods, which stop if rolesEnabled() says no, then call the manager and give the
 * outcome to afterRoleChange(). Changes in the manager, the coordinator or the test execution come
 * back through refresh(), which marks and enables the rows.
 */
#include "views/main/ModeSelector.h"

#include "core/LogManager.h"
#include "multiclient/TolmCoordinator.h"
#include "multiclient/TolmPeerManager.h"
#include "testrun/ViewModelStates.h"
#include "views/graphs/GraphsAppearance.h"
#include "views/main/ClientStatusStyle.h"
#include "views/main/MainViewLook.h"
#include "views/main/PopoverFrame.h"
#include "views/main/Symbols.h"
#include "views/main/ToolbarItemButton.h"

#include <QPainter>
#include <QVBoxLayout>

using namespace MainViewLook;

namespace {

struct RoleText {
    Symbol symbol;
    const char* title;
    const char* subtitle;
};

RoleText roleText(PeerRole role) {
    switch (role) {
    case PeerRole::idle: return {Symbol::speedometer, "Standalone", "Run benchmarks on this computer only"};
    case PeerRole::controller: return {Symbol::crown, "Controller", "Discover and coordinate other instances"};
    case PeerRole::client: return {Symbol::desktopComputer, "Client", "Wait for a controller to connect"};
    }
    // For a value outside the enumerators, the row reads as Standalone.
    return {Symbol::speedometer, "Standalone", "Run benchmarks on this computer only"};
}

}  // namespace

ModeRow::ModeRow(PeerRole role, QWidget* parent) : QAbstractButton(parent), m_role(role) {
    setCursor(Qt::PointingHandCursor);
    setText(QString::fromLatin1(roleText(role).title));
}

void ModeRow::setSelected(bool selected) {
    // refresh() calls this for every row at each change it hears of, so a repaint is requested
    // only when the mark really moves.
    if (m_selected == selected) return;
    m_selected = selected;
    update();
}

QString ModeRow::title() const { return QString::fromLatin1(roleText(m_role).title); }

namespace {

// The popover's content is 240 wide with 12 of padding: every row is 216 wide. Inside a
// row: 8 of padding each side, the symbol's 20 and 10 of spacing before the texts, and
// room for the check mark after them.
constexpr int rowWidth = 216;
// The texts start at 38 and leave 26 free at the right, so in a row of 216 they get 152.
constexpr int textLeft = 8 + 20 + 10;
constexpr int textRightReserve = 8 + 18;

// The wrapped height at the fixed row width. The 1000 is only room to wrap in and doesn't enter
// the result.
int subtitleHeight(const QString& subtitle) {
    const QFontMetrics metrics(caption2());
    return metrics.boundingRect(QRect(0, 0, rowWidth - textLeft - textRightReserve, 1000), Qt::TextWordWrap, subtitle).height();
}

}  // namespace

QSize ModeRow::sizeHint() const {
    // Measured in the selected row's weight even when the row is not selected, so the height asked
    // for doesn't depend on the selection.
    const QFontMetrics title(textFont(12, QFont::DemiBold));
    // Padding, title, a gap of 1, subtitle, padding: a title 15 high and a subtitle of 12 make 40.
    // paintEvent() uses the same gap and padding, so change them together.
    return QSize(rowWidth, 6 + title.height() + 1 + subtitleHeight(QString::fromLatin1(roleText(m_role).subtitle)) + 6);
}

void ModeRow::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const RoleText text = roleText(m_role);
    // Dims symbols and texts while the roles are held back; the selected row's background keeps
    // its own 0.1.
    const double enabledOpacity = isEnabled() ? 1.0 : 0.4;
    const QColor accentColor = withOpacity(accent(*this), enabledOpacity);
    if (m_selected) {
        p.setPen(Qt::NoPen);
        p.setBrush(withOpacity(accent(*this), 0.1));
        p.drawRoundedRect(QRectF(rect()), 6, 6);
    }
    const QRectF inner = QRectF(rect()).adjusted(8, 6, -8, -6);
    const QColor symbolColor = m_selected ? accentColor : withOpacity(secondary(*this), enabledOpacity);
    // Centres the 14 wide symbol in its column of 20, which leaves 3 on each side.
    paintSymbol(p, QRectF(inner.left() + 3, inner.center().y() - 7, 14, 14), text.symbol, symbolColor);

    const QFont titleFont = textFont(12, m_selected ? QFont::DemiBold : QFont::Normal);
    const QFontMetrics titleMetrics(titleFont);
    const QString subtitle = QString::fromLatin1(text.subtitle);
    const double textWidth = width() - textLeft - textRightReserve;
    const double textHeight = titleMetrics.height() + 1 + subtitleHeight(subtitle);
    // Title and subtitle are centred as one block, so a row taller than its hint shares the spare
    // room above and below.
    const double top = inner.center().y() - textHeight / 2;
    p.setFont(titleFont);
    p.setPen(m_selected ? accentColor : withOpacity(primary(*this), enabledOpacity));
    // Drawing at a point places the baseline there, hence the ascent added to the block's top.
    p.drawText(QPointF(textLeft, top + titleMetrics.ascent()), QString::fromLatin1(text.title));
    p.setFont(caption2());
    p.setPen(withOpacity(secondary(*this), enabledOpacity));
    p.drawText(QRectF(textLeft, top + titleMetrics.height() + 1, textWidth, 1000), Qt::TextWordWrap | Qt::AlignLeft | Qt::AlignTop,
               subtitle);

    // In a row of 216 the inner area ends at 208, so the mark covers 197 to 208 and clears the
    // texts, which end at 190.
    if (m_selected) paintSymbol(p, QRectF(inner.right() - 11, inner.center().y() - 5.5, 11, 11), Symbol::checkmark, accentColor);
    GraphsAppearance::paintFocusRing(p, *this, QRectF(rect()), 6);
}

ModeSelector::ModeSelector(TolmPeerManager* peerManager, TolmCoordinator* coordinator, TestExecutionState* execution,
                           QWidget* parent)
    : QWidget(parent), m_peerManager(peerManager), m_coordinator(coordinator), m_execution(execution),
      m_button(new ToolbarItemButton(this)) {
    auto* outer = new QHBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(m_button);
    m_button->setObjectName(QStringLiteral("modeSelectorButton"));
    m_button->setToolTip(QStringLiteral("Test Mode"));
    m_button->addLabelWidget(new SymbolView(Symbol::appSpeedometer, ColorOf(primary), 22, m_button));
    auto* chevron = new SymbolView(Symbol::chevronDown, QColor(), 9, m_button);
    chevron->followTextColor(1.0);
    m_button->addLabelWidget(chevron);
    connect(m_button, &QAbstractButton::clicked, this, &ModeSelector::togglePopover);
    // The manager, like the coordinator and the execution below, is connected only if given;
    // without one, its part of the state counts as idle.
    if (m_peerManager) {
        connect(m_peerManager, &TolmPeerManager::roleChanged, this, &ModeSelector::refresh);
        connect(m_peerManager, &TolmPeerManager::roleErrorChanged, this, &ModeSelector::refresh);
    }
    if (m_coordinator) connect(m_coordinator, &TolmCoordinator::changed, this, &ModeSelector::refresh);
    if (m_execution) connect(m_execution, &TestExecutionState::changed, this, &ModeSelector::refresh);
}

// An open popover is deleted here, while the members its handlers use still exist.
ModeSelector::~ModeSelector() {
    if (m_frame) delete m_frame.data();
}

// Rows exist only while the popover is open, so the result is null when it is closed and must not
// be kept past its closing.
ModeRow* ModeSelector::row(PeerRole role) const {
    if (!m_frame) return nullptr;
    for (ModeRow* row : m_frame->findChildren<ModeRow*>())
        if (row->role() == role) return row;
    return nullptr;
}

// A coordinator or execution that is null, or has been destroyed since, holds nothing back, as the
// QPointers then read as null.
bool ModeSelector::rolesEnabled() const {
    const bool busy = m_coordinator && ClientStatusStyle::isCoordinatorBusy(m_coordinator->coordinatorState());
    const bool running = m_execution && m_execution->isRunningTest();
    return !busy && !running;
}

void ModeSelector::togglePopover() {
    if (m_frame) {
        m_frame->hide();
        return;
    }
    auto* frame = new PopoverFrame(m_button);
    frame->setObjectName(QStringLiteral("modeSelectorPopover"));
    // Set before the rows are filled, because refresh() below does nothing without it.
    m_frame = frame;
    connect(frame, &PopoverFrame::hidden, this, [this, frame] {
        // Only this frame's own entry is cleared, so a late signal can't drop a newer popover. The
        // frame is still emitting here, so it must be deleted later and not on the spot.
        if (m_frame == frame) m_frame = nullptr;
        frame->deleteLater();
    });
    auto* outer = new QVBoxLayout(frame);
    outer->setContentsMargins(8, 0, 8, 0);
    auto* content = new QWidget(frame);
    content->setFixedWidth(240);
    outer->addWidget(content);
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(12, 12, 12, 12);
    column->setSpacing(6);
    auto* title = new InkLabel(QStringLiteral("Test Mode"), textFont(12, QFont::DemiBold), Ink::secondary, content);
    title->setContentsMargins(0, 0, 0, 2);
    column->addWidget(title);
    for (PeerRole role : {PeerRole::idle, PeerRole::controller, PeerRole::client}) {
        auto* row = new ModeRow(role, content);
        connect(row, &QAbstractButton::clicked, this, [this, role] {
            switch (role) {
            case PeerRole::idle: selectStandalone(); break;
            case PeerRole::controller: selectController(); break;
            case PeerRole::client: selectClient(); break;
            }
        });
        column->addWidget(row);
    }
    m_roleError = new InkLabel(QString(), caption(), Ink::red, content);
    m_roleError->setWordWrap(true);
    m_roleError->setObjectName(QStringLiteral("roleError"));
    m_roleError->hide();
    column->addWidget(m_roleError);
    // Marks and enables the rows before they appear, since the signals that came while the popover
    // was closed were passed over.
    refresh();
    frame->popUp();
}

void ModeSelector::refresh() {
    if (!m_frame) return;
    // Without a manager the computer works alone, so Standalone is marked.
    const PeerRole role = m_peerManager ? m_peerManager->role() : PeerRole::idle;
    const bool enabled = rolesEnabled();
    for (ModeRow* row : m_frame->findChildren<ModeRow*>()) {
        row->setSelected(row->role() == role);
        row->setEnabled(enabled);
    }
}

void ModeSelector::selectStandalone() {
    // Tested at the call as well as on the rows, since these methods are public and can be called
    // with the popover closed.
    if (!rolesEnabled()) return;
    if (m_peerManager) m_peerManager->stopAll();
    LogManager::shared().logInfo(QStringLiteral("TolmPeerManager: Now idle"));
    // Stopping has no refusal to report, so this always counts as accepted and closes the popover.
    afterRoleChange(true);
}

void ModeSelector::selectController() {
    if (!rolesEnabled()) return;
    // Without a manager this counts as refused: the popover stays open and, with no reason to
    // give, shows no error line.
    afterRoleChange(m_peerManager && m_peerManager->becomeController());
}

void ModeSelector::selectClient() {
    if (!rolesEnabled()) return;
    afterRoleChange(m_peerManager && m_peerManager->becomeClient());
}

void ModeSelector::afterRoleChange(bool accepted) {
    // With the popover closed there is nowhere to show a reason, so a refusal ends here too.
    if (accepted || !m_frame) {
        if (m_frame) m_frame->hide();
        return;
    }
    const QString reason = m_peerManager ? m_peerManager->roleError() : QString();
    m_roleError->setText(reason);
    // An empty reason hides the line, which also removes one left from an earlier refusal.
    m_roleError->setVisible(!reason.isEmpty());
    // The error line changes the content's height after the popover was opened, so the frame is
    // fitted again.
    m_frame->fitToContent();
}
