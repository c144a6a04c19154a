#pragma once

#include <QPointer>
#include <QToolBar>

class ClientStatusBadge;
class ControllerPopover;
class ElidedLabel;
class InkLabel;
class ModeSelector;
class PerformanceTestViewModel;
class QAction;
class QMenu;
class QProgressBar;
class QPushButton;
class QToolButton;
class SymbolView;
class TolmClient;
class TolmCoordinator;
class TolmPeerManager;
class ToolbarItemButton;

// The main window's toolbar. In the client role: the role selector, the client's
// status, and "Disconnect". Otherwise: the role selector (with the controller's
// console in the controller role), the location button, the "Actions" menu and
// "Settings". It follows the role, the run and the result; its actions are signals
// the main view acts on.
class MainToolbar : public QToolBar {
    Q_OBJECT
public:
    MainToolbar(PerformanceTestViewModel* viewModel, TolmPeerManager* peerManager, TolmCoordinator* coordinator,
                TolmClient* client, QWidget* parent = nullptr);

    ModeSelector* modeSelector() const { return m_modeSelector; }
    // Present only in the controller role.
    ControllerPopover* controllerPopover() const;
    ToolbarItemButton* locationButton() const { return m_locationButton; }
    QToolButton* actionsButton() const { return m_actionsButton; }
    QAction* openAction() const { return m_open; }
    QAction* saveAction() const { return m_save; }
    QAction* exportAction() const { return m_export; }
    QToolButton* settingsButton() const { return m_settings; }
    QPushButton* disconnectButton() const { return m_disconnect; }
    bool showsClientSet() const;
    // The client status item's text as shown (fuller form) and as its tooltip.
    QString clientStatusText() const;
    const ElidedLabel* locationName() const { return m_locationName; }

    void refresh();

signals:
    void locationButtonClicked();
    void openResultsRequested();
    void saveResultsRequested();
    void exportReportRequested();
    void settingsRequested();
    void disconnectRequested();

private:
    QWidget* buildClientStatus();
    void refreshClientStatus();
    void refreshLocation();
    void balanceCentre();
    // The location's name and the client's status get the room the other items leave,
    // cut with "…" beyond it.
    void fitCutLabels();
    // Gives `label`, inside the toolbar's item `holder`, the room the other items leave.
    void fitLabel(QWidget* holder, ElidedLabel* label);
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

    QPointer<PerformanceTestViewModel> m_viewModel;
    QPointer<TolmPeerManager> m_peerManager;
    QPointer<TolmCoordinator> m_coordinator;
    QPointer<TolmClient> m_client;

    ModeSelector* m_modeSelector;
    QWidget* m_leading;
    QWidget* m_leadingPad;
    QWidget* m_trailingPad;
    QWidget* m_clientEndMargin;
    QPointer<ControllerPopover> m_controllerPopover;
    ToolbarItemButton* m_locationButton;
    SymbolView* m_locationFallbackIcon = nullptr;
    QWidget* m_locationIcon = nullptr;
    ElidedLabel* m_locationName = nullptr;
    QToolButton* m_actionsButton;
    QMenu* m_actionsMenu;
    QAction* m_open;
    QAction* m_save;
    QAction* m_export;
    QToolButton* m_settings;
    QPushButton* m_disconnect;
    QWidget* m_clientStatus;
    SymbolView* m_statusAntenna = nullptr;
    QProgressBar* m_statusSpinner = nullptr;
    ElidedLabel* m_statusText = nullptr;
    InkLabel* m_statusDot = nullptr;
    ClientStatusBadge* m_statusBadge = nullptr;

    // The items of each set, shown or hidden together.
    QList<QAction*> m_standardItems;
    QList<QAction*> m_clientItems;
};
