#pragma once

#include "views/main/ManualIPEntryView.h"
#include "views/main/PopoverFrame.h"

#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <memory>

class ClientStatusBadge;
class Dot;
class ElidedLabel;
class InkLabel;
class ManualIPEntryView;
class PopoverFrame;
class QButtonGroup;
class QHBoxLayout;
class QPushButton;
class QVBoxLayout;
class TolmCoordinator;
class TolmPeerManager;
class ToolbarItemButton;
struct ConnectedClient;

// The controller's toolbar item: a crown with one dot per connected client and their
// number, opening the controller's console: the coordinator's state, the Sync /
// Staggered choice, the connected clients with a remove button each, the discovered
// instances with "Add", the "Add by IP" entry and the coordinator's last message.
class FittingScrollArea;

class ControllerPopover : public QWidget {
    Q_OBJECT
public:
    ControllerPopover(TolmPeerManager* peerManager, TolmCoordinator* coordinator, QWidget* parent = nullptr);
    ~ControllerPopover() override;

    ToolbarItemButton* button() const { return m_button; }
    // The open popover's frame, or null while it is closed.
    PopoverFrame* popover() const { return m_frame; }
    bool isShowingPopover() const { return m_frame != nullptr; }
    bool isShowingManualIP() const { return m_showManualIP; }
    ManualIPEntryView* manualEntry() const { return m_manualEntry; }

    void togglePopover();
    void toggleManualIP();
    void removeClient(const std::shared_ptr<ConnectedClient>& client);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void updateButton();
    void buildPopover();
    // Refreshes the open popover after a short pause that gathers the browse updates
    // arriving meanwhile.
    void scheduleRefresh();
    // Refreshes the button and the open popover: at the first change of a turn of the
    // event loop, and once more after it for all the changes that followed in it.
    void refreshInTurn();
    void refreshPopover();
    void rebuildClients();
    void rebuildDiscovered();

    QPointer<TolmPeerManager> m_peerManager;
    QPointer<TolmCoordinator> m_coordinator;
    ToolbarItemButton* m_button;
    QHBoxLayout* m_dots;
    InkLabel* m_count;
    bool m_showManualIP = false;
    QTimer m_refreshTimer;
    bool m_refreshedInTurn = false;
    bool m_changedAgainInTurn = false;

    // The open popover's parts.
    QPointer<PopoverFrame> m_frame;
    QPointer<InkLabel> m_tag;
    QPointer<QButtonGroup> m_modes;
    QPointer<QWidget> m_clientList;
    QPointer<InkLabel> m_discoveredTitle;
    QPointer<FittingScrollArea> m_discoveredScroll;
    QPointer<QWidget> m_discovered;
    QPointer<ManualIPEntryView> m_manualEntry;
    QPointer<QWidget> m_statusDivider;
    QPointer<ElidedLabel> m_status;
};
