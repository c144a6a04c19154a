#include "views/main/ControllerPopover.h"

#include "core/Format.h"
#include "multiclient/TolmCoordinator.h"
#include "multiclient/TolmPeerManager.h"
#include "views/graphs/GraphsAppearance.h"
#include "views/main/ClientRows.h"
#include "views/main/ClientStatusStyle.h"
#include "views/main/FittingScrollArea.h"
#include "views/main/MainViewLook.h"
#include "views/main/ManualIPEntryView.h"
#include "views/main/PeerEntryRules.h"
#include "views/main/PopoverFrame.h"
#include "views/main/Symbols.h"
#include "views/main/ToolbarItemButton.h"

#include <QButtonGroup>
#include <QEvent>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QLayoutItem>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QStringList>
#include <QTimer>
#include <QVBoxLayout>

#include <utility>

using namespace MainViewLook;

namespace {

void clearLayout(QLayout* layout) {
    while (QLayoutItem* item = layout->takeAt(0)) {
        if (QWidget* widget = item->widget()) {
            widget->hide();
            widget->deleteLater();
        } else if (QLayout* inner = item->layout()) {
            clearLayout(inner);
        }
        delete item;
    }
}

// A small indeterminate activity bar standing in for a spinner.
QWidget* busyIndicator(QWidget* parent, int width) {
    auto* bar = new QProgressBar(parent);
    bar->setRange(0, 0);
    bar->setTextVisible(false);
    bar->setFixedSize(width, 6);
    return bar;
}

}  // namespace

ControllerPopover::ControllerPopover(TolmPeerManager* peerManager, TolmCoordinator* coordinator, QWidget* parent)
    : QWidget(parent), m_peerManager(peerManager), m_coordinator(coordinator), m_button(new ToolbarItemButton(this)),
      m_dots(new QHBoxLayout()), m_count(nullptr) {
    auto* outer = new QHBoxLayout(this);
    outer->setContentsMargins(4, 0, 0, 0);
    outer->addWidget(m_button);

    m_button->setObjectName(QStringLiteral("controllerButton"));
    m_button->addLabelWidget(new SymbolView(Symbol::crownFill, ColorOf(yellow), 15, m_button));
    auto* dotsHolder = new QWidget(m_button);
    m_dots->setParent(nullptr);
    dotsHolder->setLayout(m_dots);
    m_dots->setContentsMargins(0, 0, 0, 0);
    m_dots->setSpacing(2);
    m_button->addLabelWidget(dotsHolder);
    m_count = new InkLabel(QStringLiteral("0"), textFont(12, QFont::Medium), Ink::secondary, m_button);
    m_button->addLabelWidget(m_count);
    auto* chevron = new SymbolView(Symbol::chevronDown, QColor(), 9, m_button);
    chevron->followTextColor(1.0);
    m_button->addLabelWidget(chevron);
    connect(m_button, &QAbstractButton::clicked, this, &ControllerPopover::togglePopover);

    // A browser reports every instance it sees as an update of its own, hundreds in a
    // burst on a busy network, each in a turn of the event loop of its own. Rebuilding
    // every row for each kept the window busy for many seconds, and behind the network
    // meanwhile: the updates that come within a tenth of a second are shown at once.
    m_refreshTimer.setSingleShot(true);
    m_refreshTimer.setInterval(100);
    connect(&m_refreshTimer, &QTimer::timeout, this, &ControllerPopover::refreshPopover);
    if (m_peerManager) {
        connect(m_peerManager, &TolmPeerManager::connectedClientsChanged, this, &ControllerPopover::refreshInTurn);
        connect(m_peerManager, &TolmPeerManager::discoveredPeersChanged, this, &ControllerPopover::scheduleRefresh);
        connect(m_peerManager, &TolmPeerManager::browsingChanged, this, &ControllerPopover::scheduleRefresh);
    }
    if (m_coordinator) {
        connect(m_coordinator, &TolmCoordinator::changed, this, &ControllerPopover::refreshInTurn);
    }
    updateButton();
}

ControllerPopover::~ControllerPopover() {
    if (m_frame) delete m_frame.data();
}

void ControllerPopover::updateButton() {
    clearLayout(m_dots);
    std::size_t count = 0;
    if (m_peerManager) {
        const auto& statuses = m_coordinator ? m_coordinator->clientStatuses() : std::map<QUuid, ClientStatus>{};
        for (const auto& client : m_peerManager->connectedClients()) {
            const auto status = statuses.find(client->id);
            const ClientState state = status != statuses.end() ? status->second.state : client->state;
            auto* dot = new Dot(tint(*this, ClientStatusStyle::labelDot(state)), 6, m_dots->parentWidget());
            dot->setAttribute(Qt::WA_TransparentForMouseEvents);
            m_dots->addWidget(dot);
        }
        count = m_peerManager->connectedClients().size();
    }
    m_dots->parentWidget()->setVisible(count > 0);
    m_count->setText(QString::number(static_cast<qulonglong>(count)));
    const QString help = ClientStatusStyle::connectedClientsHelp(count);
    m_button->setToolTip(help);
    m_button->updateGeometry();
}

void ControllerPopover::togglePopover() {
    if (m_frame) {
        m_frame->hide();
        return;
    }
    buildPopover();
    m_frame->popUp();
}

void ControllerPopover::toggleManualIP() {
    m_showManualIP = !m_showManualIP;
    if (m_manualEntry) {
        // What was typed lives only as long as the row is shown.
        m_manualEntry->addressField()->clear();
        m_manualEntry->portField()->clear();
        m_manualEntry->setVisible(m_showManualIP);
        if (m_frame) m_frame->fitToContent();
    }
}

void ControllerPopover::removeClient(const std::shared_ptr<ConnectedClient>& client) {
    if (m_peerManager && client) m_peerManager->dropClient(client);
}

void ControllerPopover::buildPopover() {
    auto* frame = new PopoverFrame(m_button);
    frame->setObjectName(QStringLiteral("controllerPopover"));
    m_frame = frame;
    connect(frame, &PopoverFrame::hidden, this, [this, frame] {
        if (m_frame == frame) m_frame = nullptr;
        frame->deleteLater();
    });
    frame->setMinimumWidth(280);
    frame->setMaximumWidth(360);
    auto* column = new QVBoxLayout(frame);
    column->setContentsMargins(12, 12, 12, 12);
    column->setSpacing(8);

    auto* header = new QHBoxLayout();
    header->addWidget(new SymbolView(Symbol::crownFill, ColorOf(yellow), 14, frame));
    header->addWidget(new InkLabel(QStringLiteral("Controller"), textFont(12, QFont::DemiBold), Ink::primary, frame));
    header->addStretch(1);
    m_tag = new InkLabel(QString(), caption2(), Ink::blue, frame);
    m_tag->setObjectName(QStringLiteral("coordinatorTag"));
    m_tag->setContentsMargins(6, 2, 6, 2);
    m_tag->setAutoFillBackground(true);
    header->addWidget(m_tag);
    column->addLayout(header);

    auto* modeRow = new QHBoxLayout();
    modeRow->addWidget(new InkLabel(QStringLiteral("Mode:"), textFont(12), Ink::primary, frame));
    auto* segments = new QWidget(frame);
    segments->setFixedWidth(180);
    auto* segmentRow = new QHBoxLayout(segments);
    segmentRow->setContentsMargins(0, 0, 0, 0);
    segmentRow->setSpacing(0);
    m_modes = new QButtonGroup(frame);
    m_modes->setExclusive(true);
    for (CoordinationMode mode : allCoordinationModes) {
        auto* segment = new QPushButton(rawValue(mode), segments);
        GraphsAppearance::styleAsSegment(*segment);
        segment->setFont(textFont(12));
        segment->setObjectName(QStringLiteral("mode") + rawValue(mode));
        m_modes->addButton(segment, static_cast<int>(mode));
        segmentRow->addWidget(segment, 1);
    }
    connect(m_modes, &QButtonGroup::idClicked, this, [this](int id) {
        if (m_coordinator) m_coordinator->setMode(static_cast<CoordinationMode>(id));
    });
    modeRow->addWidget(segments);
    modeRow->addStretch(1);
    column->addLayout(modeRow);

    column->addWidget(makeDivider(frame));
    column->addWidget(new InkLabel(QStringLiteral("Clients:"), textFont(12, QFont::DemiBold), Ink::secondary, frame));
    m_clientList = new QWidget(frame);
    auto* clients = new QVBoxLayout(m_clientList);
    clients->setContentsMargins(0, 0, 0, 0);
    clients->setSpacing(8);
    column->addWidget(m_clientList);
    column->addWidget(makeDivider(frame));

    // Many peers scroll in a popover that would not fit the screen; the controls under
    // them stay in reach.
    m_discoveredTitle = new InkLabel(QStringLiteral("Discovered Peers"), caption(), Ink::secondary, frame);
    column->addWidget(m_discoveredTitle);
    m_discoveredScroll = new FittingScrollArea(frame);
    m_discovered = new QWidget();
    m_discovered->setObjectName(QStringLiteral("discoveredPeers"));
    m_discovered->setAutoFillBackground(false);
    auto* discovered = new QVBoxLayout(m_discovered);
    discovered->setContentsMargins(0, 0, 0, 0);
    discovered->setSpacing(8);
    m_discoveredScroll->setWidget(m_discovered);
    m_discovered->installEventFilter(this);
    // Keep the Add buttons off the scroll bar while it shows.
    connect(m_discoveredScroll->verticalScrollBar(), &QScrollBar::rangeChanged, discovered,
            [discovered](int, int maximum) { discovered->setContentsMargins(0, 0, maximum > 0 ? 6 : 0, 0); });
    column->addWidget(m_discoveredScroll);
    frame->setYieldingPart(m_discoveredScroll);

    auto* toggleRow = new QHBoxLayout();
    auto* toggle = new ToolbarItemButton(frame);
    toggle->setObjectName(QStringLiteral("addByIP"));
    toggle->row()->setContentsMargins(0, 0, 0, 0);
    toggle->addLabelWidget(new SymbolView(Symbol::plusCircle, ColorOf(accent), 12, toggle));
    toggle->addLabelWidget(new InkLabel(QStringLiteral("Add by IP"), caption(), Ink::accent, toggle));
    connect(toggle, &QAbstractButton::clicked, this, &ControllerPopover::toggleManualIP);
    toggleRow->addWidget(toggle);
    toggleRow->addStretch(1);
    column->addLayout(toggleRow);

    m_manualEntry = new ManualIPEntryView(frame);
    m_manualEntry->setVisible(m_showManualIP);
    connect(m_manualEntry, &ManualIPEntryView::connectRequested, this, [this](const QString& host, quint16 port) {
        if (m_peerManager) m_peerManager->connect(host, port);
    });
    column->addWidget(m_manualEntry);

    m_statusDivider = makeDivider(frame);
    column->addWidget(m_statusDivider);
    // It can quote a client's refusal, with a path of the controller's of any length.
    m_status = new ElidedLabel(QString(), caption(), Ink::secondary, 3, frame);
    m_status->setObjectName(QStringLiteral("statusMessage"));
    column->addWidget(m_status);

    refreshPopover();
}

void ControllerPopover::refreshInTurn() {
    // A peer's messages are handled many to a turn of the event loop (thousands, from
    // one that floods us), each telling of a change: rebuilding the button and every
    // row for each of them held the window up for seconds. The first change of a turn
    // is shown at once, the ones after it together when the turn has ended.
    if (m_refreshedInTurn) {
        m_changedAgainInTurn = true;
        return;
    }
    m_refreshedInTurn = true;
    updateButton();
    refreshPopover();
    QMetaObject::invokeMethod(
        this,
        [this] {
            m_refreshedInTurn = false;
            if (std::exchange(m_changedAgainInTurn, false)) refreshInTurn();
        },
        Qt::QueuedConnection);
}

void ControllerPopover::scheduleRefresh() {
    if (m_frame && !m_refreshTimer.isActive()) m_refreshTimer.start();
}

void ControllerPopover::refreshPopover() {
    m_refreshTimer.stop();  // this refresh shows whatever the pending one would
    if (!m_frame) return;
    const CoordinatorState state = m_coordinator ? m_coordinator->coordinatorState() : CoordinatorState::idle;
    const QString tag = ClientStatusStyle::coordinatorTag(state);
    m_tag->setText(tag);
    m_tag->setVisible(!tag.isEmpty());
    QPalette tagPalette = m_tag->palette();
    tagPalette.setColor(QPalette::Window, withOpacity(tint(*this, ClientStatusStyle::Tint::blue), 0.15));
    m_tag->setPalette(tagPalette);

    const bool busy = ClientStatusStyle::isCoordinatorBusy(state);
    const CoordinationMode mode = m_coordinator ? m_coordinator->mode() : CoordinationMode::sync;
    for (QAbstractButton* segment : m_modes->buttons()) {
        segment->setChecked(m_modes->id(segment) == static_cast<int>(mode));
        segment->setEnabled(!busy);
    }

    rebuildClients();
    rebuildDiscovered();

    const QString status = m_coordinator ? m_coordinator->statusMessage() : QString();
    m_status->setFullText(Format::displayText(status, status.size()));
    m_status->setVisible(!status.isEmpty());
    m_statusDivider->setVisible(!status.isEmpty());
    m_frame->fitToContent();
    // The lists lay their new rows out in a later turn, and a window grows to its
    // content by itself but never shrinks: a row that went (a client removed, a peer
    // lost) would leave its height as gaps between the others. Fit again then.
    QTimer::singleShot(0, m_frame, [frame = m_frame] { frame->fitToContent(); });
}

bool ControllerPopover::eventFilter(QObject* watched, QEvent* event) {
    // Rows added to the open popover show, and count in the list's height, only in a
    // later turn; the scroll area, which measures the list, is not told by itself.
    if (watched == m_discovered && event->type() == QEvent::LayoutRequest && m_frame) {
        m_discoveredScroll->updateGeometry();
        QTimer::singleShot(0, m_frame, [frame = m_frame] {
            if (frame) frame->fitToContent();
        });
    }
    return QWidget::eventFilter(watched, event);
}

void ControllerPopover::rebuildClients() {
    QLayout* list = m_clientList->layout();
    clearLayout(list);
    const auto clients = m_peerManager ? m_peerManager->connectedClients() : std::vector<std::shared_ptr<ConnectedClient>>{};
    if (clients.empty()) {
        list->addWidget(new InkLabel(QStringLiteral("No clients connected"), caption(), Ink::secondary, m_clientList));
        return;
    }
    for (const auto& client : clients) {
        std::optional<ClientStatus> status;
        if (m_coordinator) {
            const auto found = m_coordinator->clientStatuses().find(client->id);
            if (found != m_coordinator->clientStatuses().end()) status = found->second;
        }
        auto* row = new ConnectedClientRow(*client, status, m_clientList);
        const std::weak_ptr<ConnectedClient> weak = client;
        connect(row, &ConnectedClientRow::disconnectRequested, this, [this, weak] {
            if (auto strong = weak.lock()) removeClient(strong);
        });
        list->addWidget(row);
    }
}

void ControllerPopover::rebuildDiscovered() {
    QLayout* list = m_discovered->layout();
    clearLayout(list);
    if (!m_peerManager) {
        m_discoveredTitle->hide();
        m_discoveredScroll->hide();
        return;
    }
    const auto& peers = m_peerManager->discoveredPeers();
    QStringList discoveredNames, connectedNames;
    for (const auto& peer : peers) discoveredNames.append(peer.hostname);
    for (const auto& client : m_peerManager->connectedClients()) connectedNames.append(client->hostname);
    const auto available = PeerEntryRules::availablePeers(discoveredNames, connectedNames);
    const auto section = PeerEntryRules::discoveredSection(m_peerManager->isBrowsing(), peers.size(), available.size());
    switch (section) {
    case PeerEntryRules::DiscoveredSection::nothing:
        break;
    case PeerEntryRules::DiscoveredSection::scanning: {
        auto* row = new QWidget(m_discovered);
        auto* layout = new QHBoxLayout(row);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(busyIndicator(row, 24));
        layout->addWidget(new InkLabel(QStringLiteral("Scanning for Vellumtide instances..."), caption(), Ink::secondary, row));
        layout->addStretch(1);
        row->setObjectName(QStringLiteral("scanningIndicator"));
        list->addWidget(row);
        break;
    }
    case PeerEntryRules::DiscoveredSection::peers:
        for (std::size_t index : available) {
            const DiscoveredPeer peer = peers[index];
            auto* row = new DiscoveredPeerRow(peer, m_discovered);
            connect(row, &DiscoveredPeerRow::connectRequested, this, [this, peer] {
                if (m_peerManager) m_peerManager->connect(peer);
            });
            list->addWidget(row);
        }
        break;
    }
    m_discoveredTitle->setVisible(section == PeerEntryRules::DiscoveredSection::peers);
    m_discoveredScroll->setVisible(list->count() > 0);
    // The area measures its list, but the popover's layout keeps the height it was told
    // until it hears of a change.
    m_discoveredScroll->updateGeometry();
}
