#pragma once

#include <QMainWindow>
#include <QPointer>

#include "app/AboutView.h"
#include "app/PreferencesView.h"

class AppMenus;
class Application;
class TolmView;
class UpdateManager;

// The one window: the main test view (with its toolbar) in the middle, the menu bar,
// and the settings and About sheets. Its content is at least 640 x 750 (as far as the
// screen allows). The main view tells the application when the window is shown and
// when it is closed; the window itself says when it is first shown. Main thread.
class MainWindow : public QMainWindow {
    Q_OBJECT

public:
    static constexpr QSize minimumContentSize{640, 750};

    MainWindow(Application& application, UpdateManager& updates, QWidget* parent = nullptr);
    ~MainWindow() override;

    AppMenus& menus() const { return *m_menus; }
    TolmView& mainView() const { return *m_view; }
    PreferencesView* preferencesSheet() const { return m_preferences; }
    AboutView* aboutSheet() const { return m_about; }

    void showPreferences();
    void showAbout();
    // Sets the content to 640 x 750 (clamped to the screen), keeping the position.
    void configureWindow();

signals:
    // The first time the window is shown (once per window, not after a minimise).
    void firstShown();

protected:
    void showEvent(QShowEvent* event) override;
    void moveEvent(QMoveEvent* event) override;

private:
    QSize contentSizeForScreen() const;
    // The window manager's frame (a title bar) is known once it has placed the window:
    // the smallest size then leaves room for it, and a window taller than the screen
    // leaves is made to fit.
    void fitFrameOnScreen();

    Application& m_application;
    UpdateManager& m_updates;
    TolmView* m_view;
    AppMenus* m_menus;
    QPointer<PreferencesView> m_preferences;
    QPointer<AboutView> m_about;
    bool m_shown = false;
    QMargins m_frame;
};
