#include "app/MainWindow.h"

#include "app/AboutView.h"
#include "app/AppMenus.h"
#include "app/AppViewModel.h"
#include "app/Application.h"
#include "app/PreferencesView.h"
#include "app/ShellIcons.h"
#include "core/AppNotifications.h"
#include "report/PDFReportExporter.h"
#include "testrun/PerformanceTestViewModel.h"

#include <QCloseEvent>
#include <QLabel>
#include <QMenuBar>
#include <QScreen>
#include <QVBoxLayout>

namespace {

// Stands in for the main test view until it is built.
QWidget* makeMainView(Application&) {
    auto* placeholder = new QLabel(QStringLiteral("Vellumtide"));
    placeholder->setAlignment(Qt::AlignCenter);
    return placeholder;
}

}  // namespace

MainWindow::MainWindow(Application& application, UpdateManager& updates, QWidget* parent)
    : QMainWindow(parent), m_application(application), m_updates(updates), m_panels(this) {
    setWindowTitle(QStringLiteral("Vellumtide"));
    setWindowIcon(ShellIcons::applicationIcon());
    setCentralWidget(makeMainView(application));
    centralWidget()->setMinimumSize(contentSizeForScreen());

    PerformanceTestViewModel& model = application.viewModel();
    if (!model.fileDialogs) model.fileDialogs = &m_panels;
    if (!model.alerts) model.alerts = &m_panels;

    m_menus = new AppMenus(*menuBar(), application.appViewModel(), updates, this);
    m_menus->setFocusedViewModel(&model);
    connect(m_menus, &AppMenus::exportReportRequested, this, [this](PerformanceTestViewModel* focused) {
        const ReportData data = focused->makeReportData();
        PDFReportExporter(data, 612, 792, 36).exportReport(this);
    });

    AppViewModel& app = application.appViewModel();
    connect(&app, &AppViewModel::showingPreferencesChanged, this, [this](bool showing) {
        if (showing) showPreferences();
    });
    connect(&AppNotifications::shared(), &AppNotifications::showAbout, this, &MainWindow::showAbout);
}

MainWindow::~MainWindow() {
    PerformanceTestViewModel& model = m_application.viewModel();
    if (model.fileDialogs == &m_panels) model.fileDialogs = nullptr;
    if (model.alerts == &m_panels) model.alerts = nullptr;
}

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
    QSize size = minimumContentSize;
    if (const QScreen* s = screen()) size = size.boundedTo(s->availableGeometry().size());
    return size;
}

void MainWindow::configureWindow() {
    const QSize content = contentSizeForScreen();
    centralWidget()->setMinimumSize(content);
    // The menu bar sits above the content.
    resize(content.width(), content.height() + (menuBar()->isVisible() ? menuBar()->sizeHint().height() : 0));
}

void MainWindow::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    if (m_shown) return;
    m_shown = true;
    m_application.mainViewShown();
    emit firstShown();
}

void MainWindow::closeEvent(QCloseEvent* event) {
    if (!m_closed) {
        m_closed = true;
        m_application.mainViewHidden();
    }
    event->accept();
}
