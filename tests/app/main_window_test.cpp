#include "app/MainWindow.h"

#include "app/AppMenus.h"
#include "app/AppTestSupport.h"
#include "app/AppViewModel.h"
#include "app/Application.h"
#include "app/VellumtideApp.h"
#include "support/TestEnvironment.h"
#include "testrun/PerformanceTestViewModel.h"
#include "views/main/MainToolbar.h"
#include "views/main/TolmView.h"

#include <QAction>
#include <QCursor>
#include <QScreen>
#include <QSignalSpy>
#include <QTest>
#include <QToolBar>
#include <QWindow>

#include <gtest/gtest.h>

namespace {

// The desktop application on a machine without interface monitoring; counts how often
// the view model was told the main view appeared (each appearance builds one monitor).
struct LaunchedApp {
    LaunchedApp() {
        TestEnvironment::resetSettings();
        auto store = std::make_shared<MemorySecretStore>();
        store->items.insert(PreferencesManager::secretKey, QStringLiteral("window secret"));
        Application::Options options;
        options.secretStore = store;
        options.viewModel.makeMonitor = [this](auto, auto) {
            ++appearances;
            return std::shared_ptr<Corvidlink::NetworkInterfaceMonitor>();
        };
        options.viewModel.startVolumeMonitor = [] {};
        options.viewModel.isNetworkVolume = [](const QString&) { return false; };
        app = std::make_unique<VellumtideApp>(std::make_unique<Application>(options));
    }
    MainWindow& window() const { return *app->window(); }
    TolmView& view() const { return app->window()->mainView(); }

    int appearances = 0;
    std::unique_ptr<VellumtideApp> app;
};

}  // namespace

// The window holds the real main view and its toolbar, is sized 0.1 s after it is first
// shown so its content is 640 x 750 (or what the screen leaves, when smaller), and cannot
// shrink below that.
TEST(MainWindow, ShowsTheMainViewAtItsMinimumSize) {
    LaunchedApp launched;
    ASSERT_TRUE(launched.app->launch(false));
    MainWindow& window = launched.window();
    EXPECT_EQ(window.centralWidget(), &launched.view());
    ASSERT_NE(launched.view().toolbar(), nullptr);
    EXPECT_EQ(launched.view().toolbar()->parentWidget(), &window);
    EXPECT_EQ(window.toolBarArea(launched.view().toolbar()), Qt::TopToolBarArea);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    EXPECT_TRUE(launched.view().toolbar()->isVisible());

    // On a screen too short for it, the content gives way to the bars above it and to
    // the window's frame too.
    const QRect available = window.screen()->availableGeometry();
    const int above = launched.view().geometry().top();  // the menu bar and the toolbar
    const QMargins frame = window.windowHandle()->frameMargins();
    const QSize content = MainWindow::minimumContentSize.boundedTo(
        available.size() - QSize(frame.left() + frame.right(), above + frame.top() + frame.bottom()));
    window.resize(200, 200);  // the 0.1 s sizing puts it back
    QTest::qWait(300);
    EXPECT_EQ(launched.view().size(), content);
    EXPECT_LE(window.frameGeometry().height(), available.height());
    window.resize(300, 300);
    QCoreApplication::processEvents();
    EXPECT_GE(launched.view().width(), content.width());
    EXPECT_GE(launched.view().height(), content.height());
}

// Shown, the main view appears once (the view model's appear work runs once); a
// minimise and restore changes nothing; closing the window makes it disappear once.
TEST(MainWindow, AppearsOnceAndDisappearsWhenClosed) {
    LaunchedApp launched;
    ASSERT_TRUE(launched.app->launch(false));
    QSignalSpy appeared(&launched.view(), &TolmView::appeared);
    QSignalSpy disappeared(&launched.view(), &TolmView::disappeared);
    ASSERT_TRUE(QTest::qWaitFor([&] { return launched.view().hasAppeared(); }, 5000));
    QTest::qWait(100);
    EXPECT_EQ(launched.appearances, 1);

    launched.window().showMinimized();
    QTest::qWait(50);
    launched.window().showNormal();
    QTest::qWait(100);
    EXPECT_EQ(launched.appearances, 1);
    EXPECT_EQ(disappeared.count(), 0);

    launched.window().close();
    QCoreApplication::processEvents();
    EXPECT_EQ(disappeared.count(), 1);
    EXPECT_FALSE(launched.view().hasAppeared());
    EXPECT_LE(appeared.count(), 1);
}

// The menus act on the window's view model; the view's settings button and the menu
// item open the same sheet.
TEST(MainWindow, MenusActOnTheMainViewsModel) {
    LaunchedApp launched;
    ASSERT_TRUE(launched.app->launch(false));
    MainWindow& window = launched.window();
    PerformanceTestViewModel& model = launched.app->application().viewModel();
    EXPECT_EQ(launched.view().viewModel(), &model);
    // The view model's panels and warnings belong to the window's view.
    EXPECT_NE(model.fileDialogs, nullptr);
    EXPECT_NE(model.alerts, nullptr);

    // At launch: only Open.
    EXPECT_TRUE(window.menus().openResults()->isEnabled());
    EXPECT_FALSE(window.menus().saveResults()->isEnabled());
    EXPECT_FALSE(window.menus().exportReport()->isEnabled());

    AppViewModel& appModel = launched.app->application().appViewModel();
    EXPECT_FALSE(appModel.showingPreferences());
    emit launched.view().toolbar()->settingsRequested();
    ASSERT_TRUE(QTest::qWaitFor([&] { return window.preferencesSheet() != nullptr; }, 2000));
    EXPECT_TRUE(appModel.showingPreferences());
    window.preferencesSheet()->reject();
    QCoreApplication::processEvents();
    EXPECT_FALSE(appModel.showingPreferences());
    window.menus().settings()->trigger();
    EXPECT_TRUE(window.preferencesSheet() != nullptr);
    window.preferencesSheet()->reject();
}

// Tab walks the toolbar and then the panel's controls, in the order they stand, and
// back to the toolbar: no stop that shows nothing (the scrolling area around the view).
TEST(MainWindow, TabVisitsTheToolbarAndThePanel) {
    LaunchedApp launched;
    ASSERT_TRUE(launched.app->launch(false));
    MainWindow& window = launched.window();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    QCursor::setPos(window.mapToGlobal(QPoint(window.width() + 400, 0)));  // not over the panel
    const auto name = [](const QWidget* focus) {
        if (!focus) return QStringLiteral("none");
        QString text = focus->objectName();
        if (text.isEmpty()) text = focus->accessibleName();
        if (text.isEmpty()) text = focus->property("text").toString();
        return text;
    };
    QStringList visited{name(QApplication::focusWidget())};  // the window's first stop
    for (int i = 0; i < 11; ++i) {
        QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : &window, Qt::Key_Tab);
        QApplication::processEvents();
        visited << name(QApplication::focusWidget());
    }
    EXPECT_EQ(visited.join(QLatin1Char(',')).toStdString(),
              "modeSelectorButton,locationButton,actionsMenu,settingsButton,Enable,Bytes Per Cycle:,Cycles:,Streams:,"
              "Chunk Size:,Start,Enable,modeSelectorButton");
}
