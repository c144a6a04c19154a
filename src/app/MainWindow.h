#pragma once

#include "app/WindowPanels.h"

#include <QMainWindow>
#include <QPointer>

#include "app/AboutView.h"
#include "app/PreferencesView.h"

class AppMenus;
class Application;
class UpdateManager;

// The one window: the main test view in the middle, the menu bar, and the settings
// and About sheets. Its content is at least 640 x 750 (as far as the screen allows).
// Shown the first time, it tells the application so; closed, it quits. Main thread.
class MainWindow : public QMainWindow {
    Q_OBJECT

public:
    static constexpr QSize minimumContentSize{640, 750};

    MainWindow(Application& application, UpdateManager& updates, QWidget* parent = nullptr);
    ~MainWindow() override;

    AppMenus& menus() const { return *m_menus; }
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
    void closeEvent(QCloseEvent* event) override;

private:
    QSize contentSizeForScreen() const;

    Application& m_application;
    UpdateManager& m_updates;
    WindowPanels m_panels;
    AppMenus* m_menus;
    QPointer<PreferencesView> m_preferences;
    QPointer<AboutView> m_about;
    bool m_shown = false;
    bool m_closed = false;
};
