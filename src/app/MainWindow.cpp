#include "app/MainWindow.h"

#include "app/AboutView.h"
#include "app/AppMenus.h"
#include "app/AppViewModel.h"
#include "app/Application.h"
#include "app/PreferencesView.h"
#include "app/ShellIcons.h"
#include "core/AppNotifications.h"
#include "testrun/PerformanceTestViewModel.h"
#include "views/graphs/chart/WindowSizing.h"
#include "views/main/MainToolbar.h"
#include "views/main/TolmView.h"

#include <QLayout>
#include <QMenuBar>
#include <QScreen>
#include <QWindow>

#include <algorithm>

MainWindow::MainWindow(Application& application, UpdateManager& updates, QWidget* parent)
    : QMainWindow(parent), m_application(application), m_updates(updates) {
    setWindowTitle(QStringLiteral("Vellumtide"));
    setWindowIcon(ShellIcons::applicationIcon());
    // The view takes the window's panels and alerts for the view model, and tells the
    // application when it appears and disappears; nothing here does either again.
    m_view = new TolmView(application, this);
    m_view->toolbar()->setMovable(false);
    addToolBar(Qt::TopToolBarArea, m_view->toolbar());
    m_view->toolbar()->show();
    setUnifiedTitleAndToolBarOnMac(true);
    setCentralWidget(m_view);
    m_view->setMinimumSize(contentSizeForScreen());

    m_menus = new AppMenus(*menuBar(), application.appViewModel(), updates, this);
    m_menus->setFocusedViewModel(m_view->viewModel());
    // One window: its view model is the focused one; the report is the view's own export.
    connect(m_menus, &AppMenus::exportReportRequested, this, [this](PerformanceTestViewModel* focused) {
        if (focused == m_view->viewModel()) m_view->exportPDFReport();
    });

    AppViewModel& app = application.appViewModel();
    connect(&app, &AppViewModel::showingPreferencesChanged, this, [this](bool showing) {
        if (showing) showPreferences();
    });
    connect(m_view, &TolmView::settingsRequested, &app, [model = &app] { model->setShowingPreferences(true); });
    connect(&AppNotifications::shared(), &AppNotifications::showAbout, this, &MainWindow::showAbout);
}

MainWindow::~MainWindow() = default;

void MainWindow::showPreferences() {
    if (m_preferences) return;  // already shown: it stays
    m_preferences = new PreferencesView(m_application.preferences(), m_application.peerManager(),
                                        m_application.tolmClient(), m_updates, this);
    const QPointer<AppViewModel> app(&m_application.appViewModel());
    connect(m_preferences, &QDialog::finished, this, [app] {
        if (app) app->setShowingPreferences(false);
    });
    m_application.appViewModel().setShowingPreferences(true);
    m_preferences->open();
}

void MainWindow::showAbout() {
    if (m_about) return;
    m_about = new AboutView(this);
    m_about->open();
}

QSize MainWindow::contentSizeForScreen() const {
    // The menu bar and the toolbar sit above the content, on the same screen.
    const int above = menuBar()->sizeHint().height() + m_view->toolbar()->sizeHint().height();
    return minimumSizeOnScreen(minimumContentSize, screen(), m_frame + QMargins(0, above, 0, 0));
}

void MainWindow::fitFrameOnScreen() {
    const QMargins frame = windowHandle() ? windowHandle()->frameMargins() : QMargins();
    if (frame == m_frame) return;
    m_frame = frame;
    m_view->setMinimumSize(contentSizeForScreen());
    if (layout()) layout()->activate();
    const QScreen* shown = screen();
    if (!shown) return;
    const QRect available = shown->availableGeometry();
    const QRect outer = frameGeometry();
    if (outer.height() <= available.height() && outer.bottom() <= available.bottom()) return;
    const int height = std::max(minimumHeight(), available.height() - frame.top() - frame.bottom());
    resize(width(), height);
    move(x(), std::max(available.top(), std::min(y(), available.bottom() + 1 - height - frame.bottom() - frame.top())));
}

void MainWindow::configureWindow() {
    m_view->setMinimumSize(contentSizeForScreen());
    // The menu bar and the toolbar sit above the content: the smallest window that
    // holds them is the one whose content is 640 x 750. The layout takes the view's new
    // minimum first, or the window would keep the old one.
    if (layout()) layout()->activate();
    resize(minimumSizeHint().expandedTo(minimumSize()));
}

void MainWindow::moveEvent(QMoveEvent* event) {
    QMainWindow::moveEvent(event);
    fitFrameOnScreen();
}

void MainWindow::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    if (m_shown) return;
    m_shown = true;
    emit firstShown();
}
