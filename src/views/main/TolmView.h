#pragma once

#include "views/main/TolmViewRules.h"
#include "report/PDFGraphView.h"
#include "testrun/TestConfiguration.h"

#include <QPointer>
#include <QWidget>

#include <memory>
#include <optional>

class ClientAccessGrant;
class ClientBanners;
class CombinedGraphsView;
class FolderPanels;
class GaugePanelView;
class LocationActions;
class MainToolbar;
class MultiClientTestManager;
class PerformanceTestViewModel;
class PopoverFrame;
class PreferencesManager;
class QMessageBox;
class QScrollArea;
class QVBoxLayout;
class ResultFilePanels;
class ResultsCard;
struct SavedTestResult;
class TolmClient;
class TolmPeerManager;

// The content of the main window, top to bottom: the client role's banners, the
// control panel, the live graph (or the graph alone, expanded) and the results card;
// plus the window's toolbar (for the window to add) with the location chooser, the
// role selector and the controller's console. It holds no test logic: it shows the
// view model and the multi-client objects and calls them.
//
// Built from the application's wiring class, which owns every object it shows:
//
//     Application app;
//     auto* view = new TolmView(app);           // follows app's objects
//     window->addToolBar(view->toolbar());
//     window->setCentralWidget(view);
//     connect(view, &TolmView::settingsRequested, ...);   // the window opens its settings
//
// When the window is first shown, and again after it was closed and shown anew (not
// after a minimise), the view emits `appeared`, which the wiring class's
// mainViewShown() answers (shared secret, the model's onAppear); closing the window
// emits `disappeared` (mainViewHidden()). Main thread only.
class TolmView : public QWidget {
    Q_OBJECT
public:
    struct Objects {
        PreferencesManager* preferences = nullptr;
        TolmPeerManager* peerManager = nullptr;
        MultiClientTestManager* multiClientTestManager = nullptr;
        TolmClient* tolmClient = nullptr;
        PerformanceTestViewModel* viewModel = nullptr;
    };

    // `panels` answers the folder panels (none: file dialogs of the window).
    template <typename Wiring>
    explicit TolmView(Wiring& app, QWidget* parent = nullptr, FolderPanels* panels = nullptr)
        : TolmView(Objects{&app.preferences(), &app.peerManager(), &app.multiClientTestManager(), &app.tolmClient(),
                           &app.viewModel()},
                   parent, panels) {
        connect(this, &TolmView::appeared, &app, &Wiring::mainViewShown);
        connect(this, &TolmView::disappeared, &app, &Wiring::mainViewHidden);
    }
    explicit TolmView(const Objects& objects, QWidget* parent = nullptr, FolderPanels* panels = nullptr);
    ~TolmView() override;

    // Owned by the window once it adds it, else by this view.
    MainToolbar* toolbar() const;
    PerformanceTestViewModel* viewModel() const;
    GaugePanelView* gaugePanel() const { return m_panel; }
    CombinedGraphsView* graphs() const { return m_graphs; }
    ResultsCard* resultsCard() const { return m_resultsCard; }
    ClientBanners* clientBanners() const { return m_banners; }
    LocationActions* locationActions() const { return m_locationActions; }
    ClientAccessGrant* accessGrant() const { return m_grant; }
    // The open location chooser's frame, or null.
    PopoverFrame* locationPopover() const;
    QMessageBox* readinessAlert() const;
    bool hasAppeared() const { return m_appeared; }
    // The client-only parts show (banners; client mode of the panel and graph).
    bool isClientMode() const;

    // The Start/Stop button: stops a running test, else starts one.
    void startStopAction();
    void toggleLocationPopover();
    void exportPDFReport();
    void openSettings();
    void grantClientFolderAccess();

signals:
    void appeared();
    void disappeared();
    // The window is to show its settings sheet.
    void settingsRequested();

protected:
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void handleAppear();
    void handleDisappear();
    void modelChanged();
    void handleTestConfigChange();
    void handleMonitorInterfaceChange(const QString& interfaceID);
    void handleVolumesChanged();
    void updateRole();
    void updateGraphs();
    void updateLayoutForExpansion();
    void updateReadinessAlert();
    void updateLoadedResult();
    void openLoadedResult(const std::shared_ptr<const SavedTestResult>& saved, ReportData data,
                          std::shared_ptr<const PDFGraphView::Series> series);
    void openReportSheet();

    QPointer<PreferencesManager> m_preferences;
    QPointer<TolmPeerManager> m_peerManager;
    QPointer<MultiClientTestManager> m_multiClient;
    QPointer<TolmClient> m_client;
    QPointer<PerformanceTestViewModel> m_model;

    std::unique_ptr<FolderPanels> m_ownPanels;
    FolderPanels* m_panels;
    std::unique_ptr<ResultFilePanels> m_filePanels;
    QPointer<MainToolbar> m_toolbar;
    LocationActions* m_locationActions;
    ClientAccessGrant* m_grant;
    QScrollArea* m_scroll;
    QWidget* m_column;
    QVBoxLayout* m_columnLayout;
    QVBoxLayout* m_expandedLayout;
    ClientBanners* m_banners;
    GaugePanelView* m_panel;
    CombinedGraphsView* m_graphs = nullptr;
    ResultsCard* m_resultsCard;
    QPointer<PopoverFrame> m_locationFrame;
    QPointer<QMessageBox> m_readinessAlert;
    QPointer<QWidget> m_loadedSheet;
    std::shared_ptr<const SavedTestResult> m_preparingLoaded;  // its report data is being made

    bool m_appeared = false;
    bool m_expanded = false;
    TolmViewRules::ChangeWatcher<TestConfiguration> m_configWatcher;
    TolmViewRules::ChangeWatcher<QString> m_interfaceWatcher;
};
