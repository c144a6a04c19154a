/*
 * Builds the toolbar and swaps its items between a standard set and a client set as the peer role
 * changes. Signals from the view model, the peer manager and the client lead to one refresh(),
 * which sets visibility, creates or drops the controller's console, enables the actions, updates
 * the location and the status, and finally evens out the widths. The order matters, since the last
 * step measures what the earlier ones changed. User choices leave as signals for others to carry
 * out. The view model, the peer manager and the client may each be null.
 */
#include "views/main/MainToolbar.h"

#include "core/Format.h"
#include "multiclient/TolmClient.h"
#include "multiclient/TolmCoordinator.h"
#include "multiclient/TolmPeerManager.h"
#include "testrun/PerformanceTestViewModel.h"
#include "views/graphs/GraphsAppearance.h"
#include "views/main/ClientRows.h"
#include "views/main/ControllerPopover.h"
#include "views/main/MainViewLook.h"
#include "views/main/ModeSelector.h"
#include "views/main/Symbols.h"
#include "views/main/ToolbarItemButton.h"
#include "views/main/ToolbarRules.h"

#include <QEvent>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QToolButton>

#include <algorithm>

using namespace MainViewLook;

namespace {

// One stands on each side of the centre items. Both expand alike and share the free width, so the
// centre item sits in the middle once the two pads have made up for unequal ends.
QWidget* expandingSpacer(QWidget* parent) {
    auto* spacer = new QWidget(parent);
    spacer->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    return spacer;
}

QIcon symbolIcon(Symbol symbol, const QColor& color, int size, qreal ratio) {
    return QIcon(symbolPixmap(symbol, color, QSizeF(size, size), ratio));
}

// The icon of the location: the folder's own, the root volume's for the default
// test folder, or a folder symbol.
class LocationIcon : public QLabel {
public:
    explicit LocationIcon(QWidget* parent) : QLabel(parent) { setFixedSize(16, 16); }
    void setPath(const QString& path) {
        // Refreshes are frequent and the icon lookup goes to the file system, so an unchanged path
        // is skipped. The pixmap test lets the first call through even for an empty path, which
        // equals the initial m_path and would otherwise leave the label blank.
        if (path == m_path && !pixmap().isNull()) return;
        m_path = path;
        QIcon icon;
        if (!path.isEmpty()) icon = QFileIconProvider().icon(QFileInfo(path));
        if (icon.isNull()) icon = symbolIcon(Symbol::folder, palette().color(QPalette::WindowText), 16, devicePixelRatioF());
        setPixmap(icon.pixmap(QSize(16, 16), devicePixelRatioF()));
    }

private:
    QString m_path;
};

}  // namespace

MainToolbar::MainToolbar(PerformanceTestViewModel* viewModel, TolmPeerManager* peerManager, TolmCoordinator* coordinator,
                         TolmClient* client, QWidget* parent)
    : QToolBar(parent), m_viewModel(viewModel), m_peerManager(peerManager), m_coordinator(coordinator), m_client(client),
      m_modeSelector(new ModeSelector(peerManager, coordinator, viewModel ? &viewModel->executionState() : nullptr, this)),
      m_leading(new QWidget(this)), m_leadingPad(new QWidget(this)), m_trailingPad(new QWidget(this)),
      m_clientEndMargin(new QWidget(this)), m_locationButton(new ToolbarItemButton(this)), m_actionsButton(new QToolButton(this)),
      m_actionsMenu(new QMenu(this)), m_open(nullptr), m_save(nullptr), m_export(nullptr), m_settings(new QToolButton(this)),
      m_disconnect(new QPushButton(this)), m_clientStatus(nullptr) {
    // The order of the addWidget calls below is the order on screen: leading items, leading pad,
    // spacer, centre item, spacer, trailing pad, trailing items. Items of both sets are added once
    // and stay in the toolbar; a role change just shows or hides them.
    setObjectName(QStringLiteral("mainToolbar"));
    setMovable(false);
    setFloatable(false);
    // With the default policy a right click would be passed up to the parent, where a QMainWindow
    // offers a menu that can hide its toolbars.
    setContextMenuPolicy(Qt::PreventContextMenu);
    setToolButtonStyle(Qt::ToolButtonTextBesideIcon);

    // Leading: the role selector, then the controller's console in that role.
    auto* leading = new QHBoxLayout(m_leading);
    leading->setContentsMargins(8, 0, 8, 0);
    leading->setSpacing(4);
    leading->addWidget(m_modeSelector);
    addWidget(m_leading);
    m_leading->installEventFilter(this);  // its width changes with the controller's console
    addWidget(m_leadingPad);
    addWidget(expandingSpacer(this));

    // Centre: the location button, or the client's status.
    m_locationButton->setObjectName(QStringLiteral("locationButton"));
    auto* icon = new LocationIcon(m_locationButton);
    m_locationIcon = icon;
    m_locationButton->addLabelWidget(icon);
    m_locationName = new ElidedLabel(QString(), textFont(13), Ink::primary, 1, m_locationButton);
    m_locationButton->addLabelWidget(m_locationName);
    auto* chevron = new SymbolView(Symbol::chevronDown, QColor(), 9, m_locationButton);
    chevron->followTextColor(0.5);
    m_locationButton->addLabelWidget(chevron);
    connect(m_locationButton, &QAbstractButton::clicked, this, &MainToolbar::locationButtonClicked);
    // A QToolBar controls a widget's visibility through the action that addWidget returns, so the
    // two lists keep actions. Hiding the widget directly does not work there.
    m_standardItems << addWidget(m_locationButton);
    m_clientStatus = buildClientStatus();
    m_clientItems << addWidget(m_clientStatus);
    addWidget(expandingSpacer(this));
    addWidget(m_trailingPad);

    // Trailing: "Actions" and "Settings", or "Disconnect".
    m_actionsButton->setObjectName(QStringLiteral("actionsMenu"));
    m_actionsButton->setText(QStringLiteral("Actions"));
    m_actionsButton->setToolTip(QStringLiteral("Open, Save, Export"));
    m_actionsButton->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    m_actionsButton->setAutoRaise(true);
    // The menu opens under the button; it is not the button's own menu, whose arrow only
    // a style sheet could hide, and a style sheet would keep the old colours when the
    // appearance changes.
    connect(m_actionsButton, &QToolButton::clicked, this, [this] {
        // The click arrives after the button has been released, and exec() returns when the menu
        // closes, so the button is held down by hand in between.
        m_actionsButton->setDown(true);
        m_actionsMenu->exec(m_actionsButton->mapToGlobal(QPoint(0, m_actionsButton->height())));
        m_actionsButton->setDown(false);
    });
    setSymbolIcon(*m_actionsButton, Symbol::ellipsisCircle, ColorOf(primary), 16);
    m_open = m_actionsMenu->addAction(QStringLiteral("Open Results…"));
    m_save = m_actionsMenu->addAction(QStringLiteral("Save Results…"));
    m_actionsMenu->addSeparator();
    m_export = m_actionsMenu->addAction(QStringLiteral("Export PDF Report…"));
    // The icons are pixmaps drawn in one fixed colour, so a new palette needs new ones. The
    // callback reads the colour and the pixel ratio again on each run and uses the three menu
    // actions, which therefore have to exist by now.
    GraphsAppearance::followPalette(*this, [this] {
        const QColor text = primary(*this);
        const qreal ratio = devicePixelRatioF();
        m_open->setIcon(symbolIcon(Symbol::folder, text, 16, ratio));
        m_save->setIcon(symbolIcon(Symbol::saveArrowDown, text, 16, ratio));
        m_export->setIcon(symbolIcon(Symbol::exportArrowUp, text, 16, ratio));
    });
    connect(m_open, &QAction::triggered, this, &MainToolbar::openResultsRequested);
    connect(m_save, &QAction::triggered, this, &MainToolbar::saveResultsRequested);
    connect(m_export, &QAction::triggered, this, &MainToolbar::exportReportRequested);
    m_standardItems << addWidget(m_actionsButton);

    m_settings->setObjectName(QStringLiteral("settingsButton"));
    m_settings->setText(QStringLiteral("Settings"));
    m_settings->setToolTip(QStringLiteral("App settings"));
    m_settings->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    m_settings->setAutoRaise(true);
    setSymbolIcon(*m_settings, Symbol::gear, ColorOf(primary), 16);
    connect(m_settings, &QToolButton::clicked, this, &MainToolbar::settingsRequested);
    m_standardItems << addWidget(m_settings);

    m_disconnect->setObjectName(QStringLiteral("disconnectButton"));
    m_disconnect->setText(QStringLiteral("Disconnect"));
    m_disconnect->setFont(textFont(12, QFont::Medium));
    setSymbolIcon(*m_disconnect, Symbol::xmarkCircle, ColorOf(primary), 14);
    m_disconnect->setAutoDefault(false);
    connect(m_disconnect, &QPushButton::clicked, this, &MainToolbar::disconnectRequested);
    m_clientItems << addWidget(m_disconnect);
    // The bordered button keeps the same distance from the edge as the leading items.
    m_clientEndMargin->setFixedWidth(8);
    // Belongs to the client set, so the margin disappears together with the button it pads.
    m_clientItems << addWidget(m_clientEndMargin);

    if (m_viewModel) connect(m_viewModel, &PerformanceTestViewModel::changed, this, &MainToolbar::refresh);
    if (m_peerManager) {
        connect(m_peerManager, &TolmPeerManager::roleChanged, this, &MainToolbar::refresh);
        connect(m_peerManager, &TolmPeerManager::advertisingChanged, this, &MainToolbar::refresh);
        connect(m_peerManager, &TolmPeerManager::listenerPortChanged, this, &MainToolbar::refresh);
    }
    if (m_client) connect(m_client, &TolmClient::changed, this, &MainToolbar::refresh);
    // Comes last because it uses the widgets and both item lists built above. Until it runs,
    // neither set has been hidden.
    refresh();
}

// Creates all parts of the status at once and stores them in members; refreshClientStatus() later
// decides which of them show. It has to run before the first refresh(), which uses the returned
// widget and its text label.
QWidget* MainToolbar::buildClientStatus() {
    auto* item = new QWidget(this);
    item->setObjectName(QStringLiteral("clientStatus"));
    auto* row = new QHBoxLayout(item);
    row->setContentsMargins(8, 0, 8, 0);
    row->setSpacing(6);
    m_statusAntenna = new SymbolView(Symbol::antenna, tintOf(ClientStatusStyle::Tint::green), 12, item);
    row->addWidget(m_statusAntenna, 0, Qt::AlignVCenter);
    m_statusSpinner = new QProgressBar(item);
    // An equal minimum and maximum of 0 turn the bar into a busy indicator without a percentage.
    m_statusSpinner->setRange(0, 0);
    m_statusSpinner->setTextVisible(false);
    m_statusSpinner->setFixedSize(16, 5);
    row->addWidget(m_statusSpinner, 0, Qt::AlignVCenter);
    m_statusText = new ElidedLabel(QString(), textFont(12, QFont::Medium), Ink::secondary, 1, item);
    row->addWidget(m_statusText, 0, Qt::AlignVCenter);
    m_statusDot = new InkLabel(QStringLiteral("·"), textFont(12), Ink::secondary, item);
    row->addWidget(m_statusDot, 0, Qt::AlignVCenter);
    m_statusBadge = new ClientStatusBadge(ClientState::connected, item);
    row->addWidget(m_statusBadge, 0, Qt::AlignVCenter);
    return item;
}

ControllerPopover* MainToolbar::controllerPopover() const { return m_controllerPopover; }

// Works from the role by the same rule as refresh(), not from the items' visibility, so the answer
// is right even before the items have caught up with a role change. Without a peer manager the
// rule gets no role.
bool MainToolbar::showsClientSet() const {
    const std::optional<PeerRole> role = m_peerManager ? std::optional<PeerRole>(m_peerManager->role()) : std::nullopt;
    return ToolbarRules::itemSet(role) == ToolbarRules::ItemSet::client;
}

QString MainToolbar::clientStatusText() const {
    // Without a client or a peer manager there is nothing to describe, and the text is empty.
    if (!m_client || !m_peerManager) return {};
    return ToolbarRules::clientStatusText(m_client->clientState(), m_peerManager->isAdvertising(),
                                          m_peerManager->listenerPort(), m_client->controllerHostname());
}

void MainToolbar::refresh() {
    const std::optional<PeerRole> role = m_peerManager ? std::optional<PeerRole>(m_peerManager->role()) : std::nullopt;
    const bool client = ToolbarRules::itemSet(role) == ToolbarRules::ItemSet::client;
    // Both lists are set from the same flag with opposite values, so one set is visible at a time.
    for (QAction* action : m_standardItems) action->setVisible(!client);
    for (QAction* action : m_clientItems) action->setVisible(client);

    // The controller's console exists only in that role; each time it comes back it
    // starts closed, without the address entry.
    const bool controller = ToolbarRules::showsControllerPopover(role);
    if (controller && !m_controllerPopover) {
        m_controllerPopover = new ControllerPopover(m_peerManager, m_coordinator, m_leading);
        // The wider content makes m_leading receive a layout request, which eventFilter() answers
        // with another balanceCentre().
        m_leading->layout()->addWidget(m_controllerPopover);
    } else if (!controller && m_controllerPopover) {
        // deleteLater() acts once control is back in the event loop. Hiding the console now takes
        // it out of the leading width that balanceCentre() measures below, and clearing the
        // pointer lets a later return to the role create a fresh one.
        m_controllerPopover->hide();
        m_controllerPopover->deleteLater();
        m_controllerPopover = nullptr;
    }

    // A missing view model counts as no running test and no result.
    const bool running = m_viewModel && m_viewModel->executionState().isRunningTest();
    const bool hasResult = m_viewModel && m_viewModel->testResults().latestResult().has_value();
    const auto enabled = ToolbarRules::actionsEnabled(running, hasResult);
    m_open->setEnabled(enabled.open);
    m_save->setEnabled(enabled.save);
    m_export->setEnabled(enabled.exportReport);
    m_locationButton->setEnabled(enabled.locationButton);
    refreshLocation();
    refreshClientStatus();
    balanceCentre();
}

// Also keeps the two sets equally tall; runs on every refresh, once the items are styled.
void MainToolbar::balanceCentre() {
    // Read from the items and not from the role, so refresh() must have set their visibility
    // first. first() needs a filled list, which the constructor provides before it calls
    // refresh().
    const bool client = m_clientItems.first()->isVisible();
    const QList<QWidget*> trailing =
        client ? QList<QWidget*>{m_disconnect, m_clientEndMargin} : QList<QWidget*>{m_actionsButton, m_settings};
    // Each item's width is counted together with one spacing, on both sides alike.
    const int spacing = layout() ? layout()->spacing() : 0;
    int trailingWidth = 0;
    // A fixed-width margin has no size hint, only its minimum.
    for (const QWidget* item : trailing) trailingWidth += item->sizeHint().expandedTo(item->minimumSize()).width() + spacing;
    const int leadingWidth = m_leading->sizeHint().width() + spacing;
    const auto balance = ToolbarRules::centreBalance(leadingWidth, trailingWidth);
    m_leadingPad->setFixedWidth(balance.leadingPad);
    m_trailingPad->setFixedWidth(balance.trailingPad);
    // The new pads change how much width is left for the centre, so the label limits are worked
    // out after them.
    fitCutLabels();

    // Both sets are as tall, so the content does not move when the role changes.
    int standardHeight = 0;
    for (const QWidget* item : {static_cast<QWidget*>(m_locationButton), static_cast<QWidget*>(m_actionsButton),
                                static_cast<QWidget*>(m_settings)})
        standardHeight = std::max(standardHeight, item->sizeHint().height());
    // Just the status item is raised to the standard set's height; a taller status would keep its
    // own.
    m_clientStatus->setMinimumHeight(standardHeight);
}

void MainToolbar::fitCutLabels() {
    fitLabel(m_locationButton, m_locationName);
    // A controller's name is as long as the controller makes it.
    fitLabel(m_clientStatus, m_statusText);
}

// Limits the label to the width the toolbar has left once the other visible items, the margins and
// the rest of the label's own item are taken off. The label then cuts its text instead of pushing
// the item out of the toolbar.
void MainToolbar::fitLabel(QWidget* holder, ElidedLabel* label) {
    if (!layout() || !holder || !label) return;
    const int spacing = layout()->spacing();
    const QMargins margins = layout()->contentsMargins();
    int used = margins.left() + margins.right();
    for (int i = 0; i < layout()->count(); ++i) {
        QLayoutItem* item = layout()->itemAt(i);
        // Hidden items report themselves as empty, so the other role's set takes no room here. The
        // holder is left out because its width is what is being worked out.
        if (!item || item->isEmpty() || item->widget() == holder) continue;
        // The larger of hint and minimum is taken, so the pads count with the fixed widths
        // balanceCentre() gave them.
        used += item->sizeHint().expandedTo(item->minimumSize()).width() + spacing;
    }
    // What surrounds the label in its item (an icon, a chevron, a badge, margins); a few
    // pixels to spare, as the toolbar moves an item that does not quite fit into its
    // overflow menu.
    const int chrome = holder->sizeHint().width() - label->sizeHint().width();
    // In a toolbar 900 wide, with 500 used by the rest and 60 around the label, 900 - 500 - 60 - 4
    // leaves 336. When the result is smaller than the label's own minimum, or negative, the
    // minimum is used.
    const int room = width() - used - chrome - 4;
    const int maximum = std::max(room, label->minimumSizeHint().width());
    // An unchanged limit stops here, so repeated refreshes and resizes do not invalidate the
    // layout each time.
    if (label->maximumWidth() != maximum) {
        label->setMaximumWidth(maximum);
        holder->updateGeometry();
        // The toolbar lays out a narrower window before this runs: an item still as wide
        // as before may have gone to the overflow menu, and a hidden item's new size does
        // not reach the toolbar's layout by itself.
        layout()->invalidate();
    }
}

void MainToolbar::resizeEvent(QResizeEvent* event) {
    // The base class handles the new size first; the labels are then limited to the new width.
    QToolBar::resizeEvent(event);
    fitCutLabels();
}

bool MainToolbar::eventFilter(QObject* watched, QEvent* event) {
    // A layout request reaches m_leading when the size of something in it changes, such as the
    // console appearing, and this can happen without a refresh(). The event is only observed and
    // still goes on to its receiver.
    if (watched == m_leading && event->type() == QEvent::LayoutRequest) balanceCentre();
    return QToolBar::eventFilter(watched, event);
}

void MainToolbar::refreshLocation() {
    if (!m_viewModel) return;
    // The cast relies on the constructor, which stores a LocationIcon in this member.
    static_cast<LocationIcon*>(m_locationIcon)->setPath(m_viewModel->location().locationIconPath());
    // A folder's or a share's name, on one line whatever it holds.
    const QString name = Format::displayText(m_viewModel->location().locationDisplayName());
    // Most view model changes leave the name alone, so the layout is disturbed just for a new one.
    // The button must announce its new size itself; refresh() then limits the label through
    // balanceCentre().
    if (m_locationName->fullText() != name) {
        m_locationName->setFullText(name);
        m_locationButton->updateGeometry();
    }
    m_locationButton->setToolTip(m_viewModel->location().locationInterfaceDescription());
}

// The spinner takes the antenna's place while the listener starts, and the dot and the badge join
// the text in the controlled state. In any other state the antenna and the text stand alone.
void MainToolbar::refreshClientStatus() {
    if (!m_client || !m_peerManager) return;
    const ClientState state = m_client->clientState();
    const auto kind = ToolbarRules::clientStatusKind(state, m_peerManager->isAdvertising());
    using Kind = ToolbarRules::ClientStatusKind;
    m_statusAntenna->setVisible(kind != Kind::startingListener);
    m_statusSpinner->setVisible(kind == Kind::startingListener);
    m_statusText->setFont(kind == Kind::startingListener ? textFont(13, QFont::Medium) : textFont(12, QFont::Medium));
    m_statusText->setFullText(clientStatusText());
    m_statusDot->setVisible(kind == Kind::controlled);
    m_statusBadge->setVisible(kind == Kind::controlled);
    m_statusBadge->setState(state);
    m_clientStatus->updateGeometry();
    // The badge, the dot and the spinner change how much surrounds the text, so its limit is
    // worked out again after their visibility is set.
    fitLabel(m_clientStatus, m_statusText);
}
