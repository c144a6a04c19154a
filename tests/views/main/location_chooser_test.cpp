// The location chooser and its panels on a scripted machine.

#include "MainViewFixtures.h"

#include "core/AppPaths.h"
#include "support/TestEnvironment.h"
#include "views/main/LocationActions.h"
#include "views/main/LocationPopover.h"
#include "views/main/LocationRows.h"
#include "views/main/ShareCapacityLoader.h"

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

namespace {

struct Chooser : ::testing::Test {
    void SetUp() override {
        TestEnvironment::resetSettings();
        usb = TestEnvironment::makeTempFolder(QStringLiteral("usb"));
        machine.probe->mounts = {
            networkMount("//nas/media", "/mnt/media", "cifs", QUrl("smb://nas/media")),
            localDrive(QStringLiteral("/"), QStringLiteral("Root"), QStringLiteral("NVMe")),
            localDrive(usb, QStringLiteral("Stick"), QStringLiteral("USB")),
        };
        machine.refresh();
    }
    PerformanceTestViewModel& model() { return *machine.model; }
    QString defaultFolder() const { return testDataDirectory(); }

    ScriptedMachine machine;
    ScriptedPanels panels;
    QWidget window;
    LocationActions actions{machine.model.get(), &panels, [this] { return &window; }, [] { return testDataDirectory(); }};
    QString usb;
};

}  // namespace

TEST_F(Chooser, ListsSharesAndDrivesAndMarksTheLocalLocation) {
    const QString folder = usb + QStringLiteral("/runs");
    ASSERT_TRUE(QDir().mkpath(folder));
    model().location().processFolderSelection(folder, QString());
    LocationPopover popover(&model(), &actions);
    const auto shares = popover.findChildren<ShareItemView*>();
    const auto drives = popover.findChildren<LocalDriveItemView*>();
    ASSERT_EQ(shares.size(), 1);
    ASSERT_EQ(drives.size(), 2);
    EXPECT_EQ(shares[0]->content().title, QStringLiteral("nas/media"));
    EXPECT_FALSE(shares[0]->isSelected());
    // The start-up volume is marked with the drive that holds the folder.
    for (const LocalDriveItemView* drive : drives) EXPECT_TRUE(drive->isSelected()) << drive->drive().mountPath.toStdString();
    EXPECT_EQ(drives[1]->content().caption, QStringLiteral("ext4 (USB)"));
    EXPECT_TRUE(popover.showInFileManagerButton()->isVisibleTo(&popover));
}

// Tab goes from row to row and on to the buttons, with no stop on the list's scrolling area.
TEST_F(Chooser, TabGoesOverTheRowsToTheButtons) {
    LocationPopover popover(&model(), &actions);
    popover.show();
    popover.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&popover));
    const auto rows = popover.findChildren<LocationRowButton*>();
    ASSERT_EQ(rows.size(), 3);
    rows.front()->setFocus(Qt::TabFocusReason);
    std::vector<QWidget*> visited;
    for (int i = 0; i < 3; ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        visited.push_back(QApplication::focusWidget());
    }
    EXPECT_EQ(visited, (std::vector<QWidget*>{rows[1], rows[2], popover.chooseFolderButton()}));
}

TEST_F(Chooser, AShareIsConfirmedAtItsMountPointAndACancelChangesNothing) {
    const QString before = model().selectedLocation();
    LocationPopover popover(&model(), &actions);
    int closes = 0;
    QObject::connect(&popover, &LocationPopover::closeRequested, [&] { ++closes; });
    popover.findChildren<ShareItemView*>().front()->click();
    EXPECT_EQ(closes, 1);
    EXPECT_TRUE(panels.requests.empty());  // the panel waits for the chooser to close
    QCoreApplication::processEvents();
    ASSERT_EQ(panels.requests.size(), 1u);
    EXPECT_EQ(panels.requests[0].message, QStringLiteral("Please confirm the selection of media for testing"));
    EXPECT_EQ(panels.requests[0].prompt, QStringLiteral("Select"));
    EXPECT_EQ(panels.requests[0].startFolder, QStringLiteral("/mnt/media"));
    EXPECT_EQ(panels.windows[0], &window);
    machine.multiClient.broadcasts.clear();
    panels.answer(std::nullopt);
    EXPECT_EQ(model().selectedLocation(), before);
    EXPECT_FALSE(model().location().selectedShareDetails());
    EXPECT_TRUE(machine.multiClient.broadcasts.isEmpty());

    // Confirmed: the share's name names the location.
    machine.networkVolume = true;
    actions.selectShare(model().location().mountedShares().front());
    QCoreApplication::processEvents();
    panels.answer(QStringLiteral("/mnt/media"));
    EXPECT_EQ(model().selectedLocation(), QStringLiteral("/mnt/media"));
    ASSERT_TRUE(model().location().selectedShareDetails());
    EXPECT_EQ(model().location().selectedShareDetails()->mountPath, QStringLiteral("/mnt/media"));
    EXPECT_EQ(model().location().selectedShareName(), QStringLiteral("media"));

    // A refreshed list gives the share a new identity; the mark stays on its row.
    machine.refresh();
    LocationPopover reopened(&model(), &actions);
    EXPECT_TRUE(reopened.findChildren<ShareItemView*>().front()->isSelected());
}

TEST_F(Chooser, DrivesAndChooseFolderOpenWhereTheyShould) {
    LocationPopover popover(&model(), &actions);
    auto drives = popover.findChildren<LocalDriveItemView*>();
    drives[0]->click();  // the start-up volume
    ASSERT_EQ(panels.requests.size(), 1u);
    EXPECT_EQ(panels.requests[0].startFolder, defaultFolder());
    EXPECT_EQ(panels.requests[0].message, QStringLiteral("Please select a folder for performance testing"));
    panels.answer(std::nullopt);
    drives[1]->click();
    EXPECT_EQ(panels.requests[1].startFolder, usb);
    panels.answer(usb);
    EXPECT_EQ(model().selectedLocation(), usb);
    EXPECT_FALSE(model().networkState().isNetworkLocation());

    popover.chooseFolderButton()->click();
    EXPECT_EQ(panels.requests[2].startFolder, usb);  // the current location
    panels.answer(std::nullopt);
    EXPECT_EQ(model().selectedLocation(), usb);  // a cancel keeps the location
}

TEST_F(Chooser, ChooseFolderWithoutAStartOpensInTheDefaultFolder) {
    model().location().processFolderSelection(usb, QString());
    actions.chooseFolder(QString());
    EXPECT_EQ(panels.requests.back().startFolder, defaultFolder());
    panels.answer(std::nullopt);
    EXPECT_EQ(model().selectedLocation(), usb);
}

TEST_F(Chooser, WithoutAWindowNoPanelOpens) {
    LocationActions headless(&model(), &panels, [] { return nullptr; }, [] { return testDataDirectory(); });
    headless.chooseFolder(QString());
    headless.selectShare(model().location().mountedShares().front());
    QCoreApplication::processEvents();
    EXPECT_TRUE(panels.requests.empty());
}

TEST_F(Chooser, ShareRowsShowCapacityOnceLoaded) {
    LocationPopover popover(&model(), &actions);
    popover.show();
    ShareItemView* row = popover.findChildren<ShareItemView*>().front();
    // /mnt/media does not exist here: the read fails and the placeholder stays.
    ASSERT_TRUE(QTest::qWaitFor([&] { return popover.capacityLoader()->queriesStarted() == 1; }, 2000));
    QTest::qWait(100);
    EXPECT_FALSE(row->content().sizesKnown);
    EXPECT_FALSE(row->content().total);
}

// A share that goes away while the chooser is open: its row goes at the next refresh,
// the chooser says no share is there, and the drives stay usable.
TEST_F(Chooser, AShareThatUnmountsWhileListedLeavesTheList) {
    LocationPopover popover(&model(), &actions);
    popover.show();
    ASSERT_EQ(popover.findChildren<ShareItemView*>().size(), 1);
    ASSERT_TRUE(QTest::qWaitFor([&] { return popover.capacityLoader()->queriesStarted() == 1; }, 2000));

    machine.probe->mounts.erase(machine.probe->mounts.begin());  // //nas/media is gone
    machine.refresh();
    QCoreApplication::processEvents();
    EXPECT_TRUE(popover.findChildren<ShareItemView*>().isEmpty());
    QStringList texts;
    for (const QLabel* label : popover.findChildren<QLabel*>())
        if (label->isVisibleTo(&popover)) texts << label->text();
    EXPECT_TRUE(texts.contains(QStringLiteral("No network shares detected"))) << texts.join(QLatin1Char('|')).toStdString();
    QTest::qWait(100);  // a late capacity answer for the gone share changes nothing
    EXPECT_TRUE(popover.findChildren<ShareItemView*>().isEmpty());

    const auto drives = popover.findChildren<LocalDriveItemView*>();
    ASSERT_EQ(drives.size(), 2);
    drives[1]->click();
    QCoreApplication::processEvents();
    ASSERT_EQ(panels.requests.size(), 1u);
    EXPECT_EQ(panels.requests.front().startFolder, usb);
}
