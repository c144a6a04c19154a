/*
 * Builds the content of the main window and ties the toolbar, gauge panel, graph, results card,
 * popover and dialogs to the test model. User actions arrive as signals and are handed to the
 * model or open a dialog. The model answers with one general change signal, on which
 * modelChanged() compares the watched values and brings the graph, the layout, the readiness alert
 * and the loaded-result sheet into line. As that signal does not tell what changed, the update
 * steps compare the model with what is on screen before they act. Preparing a loaded result is the
 * one job handed to a worker, and it returns through postToMain().
 */
#include "views/main/TolmView.h"

#include "core/AppPaths.h"
#include "core/ElasticExecutor.h"
#include "core/MainThread.h"
#include "core/PreferencesManager.h"
#include "interface_monitor/NetworkInterfaceMonitor.h"
#include "multiclient/MultiClientTestManager.h"
#include "multiclient/TolmClient.h"
#include "multiclient/TolmPeerManager.h"
#include "report/LoadedResultData.h"
#include "report/LoadedResultSheet.h"
#include "report/PDFReportExporter.h"
#include "report/ReportDetailSheet.h"
#include "storage/VolumeMonitor.h"
#include "testrun/PerformanceTestViewModel.h"
#include "views/graphs/CombinedGraphsView.h"
#include "views/graphs/GaugePanelView.h"
#include "views/main/ClientAccessGrant.h"
#include "views/main/ClientBanners.h"
#include "views/main/FolderPanels.h"
#include "views/main/LocationActions.h"
#include "views/main/LocationPopover.h"
#include "views/main/MainToolbar.h"
#include "views/main/PopoverFrame.h"
#include "views/main/ResultFilePanels.h"
#include "views/main/ResultsCard.h"
#include "views/main/ToolbarItemButton.h"

#include <QApplication>
#include <QGuiApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QScopeGuard>
#include <QScrollArea>
#include <QShowEvent>
#include <QVBoxLayout>

namespace {

// The platform's standard padding at the sides of the window's content.
constexpr int sidePadding = 16;

}  // namespace

// Panels passed in are used but not owned; m_ownPanels is made only when none are given, and it
// must be initialised before m_panels, which reads it. LocationActions gets the window as a
// function, because the window above this view may be another one by the time it is needed.
TolmView::TolmView(const Objects& objects, QWidget* parent, FolderPanels* panels)
    : QWidget(parent), m_preferences(objects.preferences), m_peerManager(objects.peerManager),
      m_multiClient(objects.multiClientTestManager), m_client(objects.tolmClient), m_model(objects.viewModel),
      m_ownPanels(panels ? nullptr : std::make_unique<DialogFolderPanels>()), m_panels(panels ? panels : m_ownPanels.get()),
      m_filePanels(std::make_unique<ResultFilePanels>(this)),
      m_toolbar(new MainToolbar(objects.viewModel, objects.peerManager,
                                objects.multiClientTestManager ? objects.multiClientTestManager->coordinator() : nullptr,
                                objects.tolmClient, this)),
      m_locationActions(new LocationActions(objects.viewModel, m_panels, [this] { return QWidget::window(); },
                                            [] { return testDataDirectory(); }, this)),
      m_grant(new ClientAccessGrant(objects.peerManager, objects.tolmClient, m_panels, this)),
      m_scroll(new QScrollArea(this)), m_column(new QWidget()), m_columnLayout(new QVBoxLayout(m_column)),
      m_expandedLayout(new QVBoxLayout()), m_banners(new ClientBanners(objects.tolmClient, m_grant, m_column)),
      m_panel(nullptr), m_resultsCard(nullptr) {
    setObjectName(QStringLiteral("tolmView"));
    setMinimumSize(640, 750);
    Q_ASSERT(m_model);

    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);
    m_scroll->setWidgetResizable(true);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Tab goes to the controls inside, which the area scrolls into view; the area itself
    // would be a stop that shows nothing.
    m_scroll->setFocusPolicy(Qt::NoFocus);
    // The scroll area takes ownership of m_column, which was made without a parent.
    m_scroll->setWidget(m_column);
    root->addWidget(m_scroll);
    m_expandedLayout->setContentsMargins(sidePadding, 0, sidePadding, 0);
    // This layout stays empty until updateLayoutForExpansion() moves the graph into it; the scroll
    // area is hidden then and leaves it the full height.
    root->addLayout(m_expandedLayout);

    m_columnLayout->setContentsMargins(sidePadding, 8, sidePadding, 0);
    m_columnLayout->setSpacing(8);
    m_columnLayout->addWidget(m_banners);
    m_panel = new GaugePanelView(*m_model, m_column);
    m_columnLayout->addWidget(m_panel);
    // The live graph goes between the panel and the card while the model has a traffic monitor.
    m_resultsCard = new ResultsCard(m_model, m_multiClient, m_column);
    m_columnLayout->addWidget(m_resultsCard);
    // Takes up the spare height, so the rows stay together at the top of a tall window.
    m_columnLayout->addStretch(1);

    m_toolbar->hide();  // until the window adds it

    connect(m_panel, &GaugePanelView::startStopRequested, this, &TolmView::startStopAction);
    connect(m_resultsCard, &ResultsCard::detailsRequested, this, &TolmView::openReportSheet);
    connect(m_banners, &ClientBanners::grantRequested, this, &TolmView::grantClientFolderAccess);
    connect(m_banners, &ClientBanners::contentChanged, this, &TolmView::updateRole);
    connect(m_toolbar, &MainToolbar::locationButtonClicked, this, &TolmView::toggleLocationPopover);
    // With the model as context object the connection ends when the model is destroyed, so the
    // lambda does not run after that. The save and disconnect connections below work the same way.
    connect(m_toolbar, &MainToolbar::openResultsRequested, m_model,
            [model = m_model] { model->files().loadTestResult(); });
    connect(m_toolbar, &MainToolbar::saveResultsRequested, m_model,
            [model = m_model] { model->files().saveTestResult(); });
    connect(m_toolbar, &MainToolbar::exportReportRequested, this, &TolmView::exportPDFReport);
    connect(m_toolbar, &MainToolbar::settingsRequested, this, &TolmView::openSettings);
    connect(m_toolbar, &MainToolbar::disconnectRequested, m_model, [model = m_model] { model->roles().resetToIdle(); });

    connect(m_model, &PerformanceTestViewModel::changed, this, &TolmView::modelChanged);
    if (m_peerManager) connect(m_peerManager, &TolmPeerManager::roleChanged, this, &TolmView::updateRole);
    connect(&VolumeMonitor::shared(), &VolumeMonitor::mountChangeCountChanged, this, &TolmView::handleVolumesChanged);
    // Coming back to the front refreshes the shares even if the volume monitor has reported no
    // change.
    connect(qGuiApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
        if (state == Qt::ApplicationActive) handleVolumesChanged();
    });

    // The model's panels and warnings are this window's, unless someone gave it others.
    if (!m_model->fileDialogs) m_model->fileDialogs = m_filePanels.get();
    if (!m_model->alerts) m_model->alerts = m_filePanels.get();

    // Gives both watchers their starting values and ignores the answers. Otherwise the first
    // change signal would count those values as new, send the configuration to the clients and
    // restart the monitoring.
    m_configWatcher.update(m_model->testConfig());
    m_interfaceWatcher.update(m_model->networkState().selectedMonitorInterface());
    updateRole();
    updateGraphs();
}

TolmView::~TolmView() {
    // m_filePanels goes with this view, so the model must not keep pointers to it. Only pointers
    // that still lead here are cleared; panels set by someone else stay.
    if (m_model) {
        if (m_model->fileDialogs == m_filePanels.get()) m_model->fileDialogs = nullptr;
        if (m_model->alerts == m_filePanels.get()) m_model->alerts = nullptr;
    }
    if (m_locationFrame) delete m_locationFrame.data();
}

PerformanceTestViewModel* TolmView::viewModel() const { return m_model; }
MainToolbar* TolmView::toolbar() const { return m_toolbar; }
QMessageBox* TolmView::readinessAlert() const { return m_readinessAlert; }
PopoverFrame* TolmView::locationPopover() const { return m_locationFrame; }

bool TolmView::isClientMode() const {
    // Without a peer manager the rule is asked with no role at all, not with an assumed one.
    return TolmViewRules::isClientMode(m_peerManager ? std::optional<PeerRole>(m_peerManager->role()) : std::nullopt);
}

// ---- appearing and closing ------------------------------------------------------

void TolmView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // A window restored from a minimise is shown again spontaneously; it appeared before.
    if (!m_appeared) QMetaObject::invokeMethod(this, &TolmView::handleAppear, Qt::QueuedConnection);
}

void TolmView::handleAppear() {
    // The call was queued by showEvent(), so things may have moved on: the view may be hidden
    // again, or an earlier queued call may have done the work.
    if (m_appeared || !isVisible()) return;
    m_appeared = true;
    // The close event goes to the top-level window and not to this view, hence the filter.
    // Installing it again at the next appearance does not double it, as Qt keeps one entry per
    // filter object.
    if (QWidget* top = QWidget::window(); top && top != this) top->installEventFilter(this);
    emit appeared();
}

bool TolmView::eventFilter(QObject* watched, QEvent* event) {
    if (watched == QWidget::window() && event->type() == QEvent::Close && event->isAccepted()) handleDisappear();
    // The close event is only observed here; the base class returns false and the window still
    // receives it.
    return QWidget::eventFilter(watched, event);
}

void TolmView::handleDisappear() {
    // m_appeared pairs the two signals: disappeared() follows only after an appeared(), and
    // clearing the flag lets a later show send appeared() again.
    if (!m_appeared) return;
    m_appeared = false;
    emit disappeared();
}

void TolmView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    if (m_model) m_model->setWindowSize(width(), height());
}

// ---- following the model ---------------------------------------------------------

void TolmView::modelChanged() {
    if (!m_model) return;
    if (m_configWatcher.update(m_model->testConfig())) handleTestConfigChange();
    const QString interfaceID = m_model->networkState().selectedMonitorInterface();
    if (m_interfaceWatcher.update(interfaceID)) handleMonitorInterfaceChange(interfaceID);
    // The graph is made or removed before the expansion is applied, because the layout step moves
    // whichever graph exists at that point.
    updateGraphs();
    updateLayoutForExpansion();
    updateReadinessAlert();
    updateLoadedResult();
}

void TolmView::handleTestConfigChange() { m_model->roles().sendConfigurationToClients(); }

void TolmView::handleMonitorInterfaceChange(const QString& interfaceID) {
    // An empty ID leaves the present monitoring as it is.
    if (interfaceID.isEmpty()) return;
    if (auto* monitor = m_model->networkState().networkMonitor()) monitor->stopMonitoring();
    // The monitor is asked for again after the stop, so the start goes to whichever one the model
    // holds by then.
    if (auto* monitor = m_model->networkState().networkMonitor()) monitor->startMonitoring(interfaceID);
}

void TolmView::handleVolumesChanged() {
    if (m_model) m_model->location().refreshShares();
}

// Runs when the role changes and also when the banners' content changes, since both decide whether
// the banners take up room. The graph may not exist yet; updateGraphs() gives a new one the same
// mode.
void TolmView::updateRole() {
    const bool client = isClientMode();
    m_banners->setVisible(client && m_banners->hasContent());
    m_panel->setClientMode(client);
    if (m_graphs) m_graphs->setClientMode(client);
}

void TolmView::updateGraphs() {
    const bool hasMonitor = m_model->networkState().networkMonitor() != nullptr;
    // Goes on only when a monitor exists without a graph or a graph without a monitor.
    if (hasMonitor == (m_graphs != nullptr)) return;
    if (!hasMonitor) {
        m_graphs->hide();
        m_graphs->deleteLater();
        // Cleared at once although the widget lives until the event loop deletes it, because the
        // other methods take a set m_graphs for a usable graph.
        m_graphs = nullptr;
        return;
    }
    m_graphs = new CombinedGraphsView(*m_model, m_column);
    m_graphs->setClientMode(isClientMode());
    // Between the control panel and the results card.
    m_columnLayout->insertWidget(m_columnLayout->indexOf(m_panel) + 1, m_graphs);
    // The new graph starts in the column, which is the collapsed place. The flag is set to match,
    // so the call below moves the graph if the model asks for the expanded view.
    m_expanded = false;
    updateLayoutForExpansion();
}

void TolmView::updateLayoutForExpansion() {
    const bool expanded = m_model->graphState().isGraphExpanded();
    if (expanded == m_expanded) return;
    m_expanded = expanded;
    // Moving the graph takes the focus from it: the key that expanded or collapsed it
    // keeps its place in the graph.
    QWidget* focused = QApplication::focusWidget();
    const QPointer<QWidget> keep = m_graphs && focused && m_graphs->isAncestorOf(focused) ? focused : nullptr;
    // Runs on both ways out, after the graph has been shown in its new place, since a hidden
    // widget would fail the visibility test. The QPointer turns null if the focused widget is
    // destroyed during the move.
    const auto restoreFocus = qScopeGuard([keep] {
        if (keep && keep->isVisible()) keep->setFocus(Qt::OtherFocusReason);
    });
    if (expanded) {
        // The graph alone takes the whole content; banners, panel and card step aside.
        m_scroll->hide();
        if (m_graphs) {
            m_columnLayout->removeWidget(m_graphs);
            m_graphs->setParent(this);
            m_expandedLayout->addWidget(m_graphs, 1);
            // setParent() hides a widget, so it has to be shown again after each move.
            m_graphs->show();
        }
        return;
    }
    if (m_graphs) {
        m_expandedLayout->removeWidget(m_graphs);
        m_graphs->setParent(m_column);
        // The position is worked out from the panel each time, so the graph returns to the row
        // below it whatever else the column holds.
        m_columnLayout->insertWidget(m_columnLayout->indexOf(m_panel) + 1, m_graphs);
        m_graphs->show();
    }
    m_scroll->show();
}

void TolmView::updateReadinessAlert() {
    const auto& message = m_model->runs().readinessAlertMessage();
    if (!message) {
        // done() emits finished, whose handler below finds the message already gone and clears
        // nothing, so the model is not changed a second time.
        if (m_readinessAlert) m_readinessAlert->done(QMessageBox::Ok);
        return;
    }
    if (m_readinessAlert) {
        // A new text goes into the open alert instead of stacking a second one on top.
        m_readinessAlert->setInformativeText(*message);
        return;
    }
    auto* alert = new QMessageBox(QMessageBox::Warning, QStringLiteral("Clients Not Ready"), QStringLiteral("Clients Not Ready"),
                                  QMessageBox::Ok, this);
    alert->setObjectName(QStringLiteral("clientsNotReady"));
    alert->setTextFormat(Qt::PlainText);
    alert->setInformativeText(*message);
    // Client names and errors come from the peers: never read as markup.
    if (auto* informative = alert->findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel")))
        informative->setTextFormat(Qt::PlainText);
    // The label is found by the object name Qt gives it internally; if that name does not match,
    // the alert still works and the title keeps its normal weight.
    if (auto* title = alert->findChild<QLabel*>(QStringLiteral("qt_msgbox_label"))) {
        QFont bold = title->font();
        bold.setBold(true);
        title->setFont(bold);
    }
    alert->setAttribute(Qt::WA_DeleteOnClose);
    alert->setWindowModality(Qt::WindowModal);
    // Stored before open(), so a change signal that arrives from then on updates this alert and
    // does not make another.
    m_readinessAlert = alert;
    // "OK" and any other dismissal clear the message, so the next refusal shows again.
    connect(alert, &QMessageBox::finished, this, [this] {
        if (m_model && m_model->runs().readinessAlertMessage()) m_model->runs().clearReadinessAlertMessage();
    });
    // open() returns at once, unlike exec(), so the remaining steps of modelChanged() still run
    // while the alert is showing.
    alert->open();
}

void TolmView::updateLoadedResult() {
    const std::shared_ptr<const SavedTestResult> saved = m_model->files().loadedSavedResult();
    // Nothing is done without a record, while a sheet is open, or when this very record is already
    // being prepared. Another record does pass while an earlier one is in preparation and takes
    // its place in m_preparingLoaded.
    if (!saved || m_loadedSheet || m_preparingLoaded == saved) return;
    // A long run's report data and graph series (hundreds of thousands of points) are made
    // on a worker, which holds the record should the model let it go; the sheet opens when
    // they are ready and the model still holds the same record.
    m_preparingLoaded = saved;
    runOnElasticThread([saved, now = wallNow(), view = QPointer<TolmView>(this)] {
        // Held by a shared pointer, so that copying the closures on the way to the main thread
        // copies a pointer and not the points.
        auto data = std::make_shared<ReportData>(reportDataFromSaved(*saved, now));
        auto series = PDFGraphView::Series::of(*data);
        postToMain(view, [saved, data, series](TolmView& tolm) { tolm.openLoadedResult(saved, std::move(*data), series); });
    });
}

void TolmView::openLoadedResult(const std::shared_ptr<const SavedTestResult>& saved, ReportData data,
                                std::shared_ptr<const PDFGraphView::Series> series) {
    // Reset only if it still names this record, because the preparation of a newer one may have
    // begun meanwhile.
    if (m_preparingLoaded == saved) m_preparingLoaded.reset();
    // While the worker ran, the model may have dropped or replaced the record, or a sheet may have
    // opened; the prepared data is then discarded.
    if (!m_model || m_model->files().loadedSavedResult() != saved || m_loadedSheet) return;
    auto* sheet = new LoadedResultSheet(std::move(data), std::move(series), this);
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    m_loadedSheet = sheet;
    // Without this the record would stay in the model, and the next change signal after closing
    // would prepare it and open the sheet again.
    connect(sheet, &QDialog::finished, m_model, [model = m_model] { model->files().clearLoadedSavedResult(); });
    sheet->open();
}

// ---- actions ---------------------------------------------------------------------

void TolmView::startStopAction() {
    if (!m_model) return;
    if (m_model->executionState().isRunningTest()) m_model->runs().completeTest();
    else m_model->runs().startTest();
}

void TolmView::toggleLocationPopover() {
    // The same button opens and closes: while a popover exists, a click only hides it, and the
    // handler of its hidden signal does the rest.
    if (m_locationFrame) {
        m_locationFrame->hide();
        return;
    }
    auto* frame = new PopoverFrame(m_toolbar->locationButton());
    frame->setObjectName(QStringLiteral("locationPopover"));
    auto* layout = new QVBoxLayout(frame);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* chooser = new LocationPopover(m_model, m_locationActions, frame);
    layout->addWidget(chooser);
    connect(chooser, &LocationPopover::closeRequested, frame, &QWidget::hide);
    // The toggle and the chooser's close request both end in hide(), so the clean-up sits here
    // once. The pointer is cleared only if it still refers to this frame and not to a later one.
    // The frame is in the middle of sending the signal, so it is deleted later and not on the
    // spot.
    connect(frame, &PopoverFrame::hidden, this, [this, frame] {
        if (m_locationFrame == frame) m_locationFrame = nullptr;
        frame->deleteLater();
    });
    m_locationFrame = frame;
    frame->popUp();
}

void TolmView::exportPDFReport() {
    if (!m_model) return;
    // The report data is made at the moment of the request, so the export reflects the model as it
    // stands then.
    const ReportData data = m_model->files().makeReportData();
    PDFReportExporter(data, 612, 792, 36).exportReport(QWidget::window());
}

void TolmView::openSettings() { emit settingsRequested(); }

void TolmView::grantClientFolderAccess() { m_grant->grant(QWidget::window()); }

void TolmView::openReportSheet() {
    // No pointer to this sheet is kept: it deletes itself on closing, and each request makes a new
    // one with fresh report data.
    auto* sheet = new ReportDetailSheet(m_model->files().makeReportData(), QWidget::window());
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    sheet->open();
}
