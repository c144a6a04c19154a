#include "core/AppPaths.h"
#include "support/MainThreadBeat.h"
#include "support/StuckFuseMount.h"
#include "support/TestEnvironment.h"
#include "views/main/FileManagerReveal.h"
#include "views/main/FolderPanels.h"
#include "views/main/ResultFilePanels.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QSettings>
#include <QTest>
#include <QTimer>
#include <QWidget>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

// Ends the dead share after a while should the main thread ever block on it, so a
// fault fails the test (a long gap between beats) instead of hanging it.
class Rescue {
public:
    explicit Rescue(StuckFuseMount& mount)
        : m_thread([this, &mount] {
              for (int i = 0; i < 200 && !m_done; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
              if (!m_done) mount.release();
          }) {}
    ~Rescue() {
        m_done = true;
        m_thread.join();
    }

private:
    std::atomic<bool> m_done{false};
    std::thread m_thread;
};

// Far above what a busy machine's checked build takes to show a file dialog (up to two
// seconds seen), far below the rescue's twenty.
constexpr qint64 heldTooLongMs = 4000;

void rememberLastShown(const QString& folder) {
    QSettings qtSettings(QSettings::UserScope, QStringLiteral("QtProject"));
    qtSettings.setValue(QStringLiteral("FileDialog/lastVisited"), QUrl::fromLocalFile(folder));
    qtSettings.sync();
}

}  // namespace

// The panel's start folder lies on a share that no longer answers (the current location,
// a share's mount point, the controller's path), or the last folder any panel showed
// does, which a file dialog made without a folder goes back to: the panel opens in the
// home folder or in its own, and the window never waits for the share. The second case
// comes first: the dialogs remember the last folder per process once one has opened.
TEST(DialogFolderPanels, ADeadShareNeverHoldsTheWindow) {
    StuckFuseMount mount;
    if (!mount.isReady()) GTEST_SKIP() << mount.error().toStdString();
    const QString live = TestEnvironment::makeTempFolder(QStringLiteral("panels"));
    const QString dead = mount.stuckPath(QStringLiteral("projects"));
    struct Case {
        const char* name;
        QString lastShown;
        QString start;
        QString opensIn;
    } cases[] = {
        {"the last folder shown is on the dead share", dead, live, live},
        {"the start folder is on the dead share", live, dead, QDir::homePath()},
    };
    Rescue rescue(mount);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        rememberLastShown(c.lastShown);
        QWidget window;
        window.resize(640, 480);
        window.show();
        MainThreadBeat beat;
        DialogFolderPanels panels;
        FolderPanelRequest request;
        request.message = QStringLiteral("Please select a folder for performance testing");
        request.prompt = QStringLiteral("Select");
        request.startFolder = c.start;
        std::optional<QString> chosen;
        panels.chooseFolder(&window, request, [&](std::optional<QString> folder) { chosen = folder; });
        QFileDialog* dialog = nullptr;
        ASSERT_TRUE(QTest::qWaitFor([&] { return (dialog = window.findChild<QFileDialog*>()) && dialog->isVisible(); },
                                    5000));
        EXPECT_EQ(dialog->directory().absolutePath().toStdString(), QDir(c.opensIn).absolutePath().toStdString());
        QTest::qWait(200);
        // A file dialog's first showing alone takes up to two seconds in the checked build
        // on a machine busy with other tests; the dead share would hold the window until
        // the rescue frees it, twenty seconds in.
        EXPECT_LT(beat.longestGapMs(), heldTooLongMs);
        QMetaObject::invokeMethod(dialog, "accept");
        ASSERT_TRUE(QTest::qWaitFor([&] { return chosen.has_value(); }, 2000));
        EXPECT_EQ(QDir(*chosen).absolutePath().toStdString(), QDir(c.opensIn).absolutePath().toStdString());
    }

    // The result file panels open in their own folder, whatever a panel showed last;
    // the file manager is asked only once a worker has found the folder.
    rememberLastShown(dead);
    QWidget window;
    MainThreadBeat beat;
    QString shownIn;
    QTimer::singleShot(300, [&] {
        if (auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget())) {
            shownIn = dialog->directory().absolutePath();
            dialog->reject();
        }
    });
    EXPECT_EQ(ResultFilePanels(&window).chooseOpenFile(QStringLiteral("Open Results")), std::nullopt);
    EXPECT_EQ(shownIn.toStdString(), QDir(AppPaths::filePanelFolder()).absolutePath().toStdString());
    showFolderInFileManager(dead);
    QTest::qWait(200);
    EXPECT_LT(beat.longestGapMs(), heldTooLongMs);
}

// A panel asked for by a window that closes before the panel could open never opens.
TEST(DialogFolderPanels, NoPanelOpensForAWindowThatWentFirst) {
    const QString live = TestEnvironment::makeTempFolder(QStringLiteral("gone"));
    auto* window = new QWidget;
    bool answered = false;
    DialogFolderPanels panels;
    FolderPanelRequest request;
    request.startFolder = live;
    panels.chooseFolder(window, request, [&](std::optional<QString>) { answered = true; });
    delete window;
    QTest::qWait(300);
    EXPECT_FALSE(answered);
    for (QWidget* top : QApplication::topLevelWidgets()) EXPECT_EQ(qobject_cast<QFileDialog*>(top), nullptr);
}
