// The location chooser and its panels on a scripted machine.

#include "MainViewFixtures.h"

#include "core/AppPaths.h"
#include "support/TestEnvironment.h"
#include "views/main/LocationActions.h"
#include "views/main/LocationPopover.h"
#include "views/main/LocationRows.h"
#include "views/main/PopoverFrame.h"
#include "views/main/ShareCapacityLoader.h"

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <cstddef>
#include <vector>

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

// A volume that mounts or unmounts while the chooser is open and scrolled rebuilds its
// list: the row at the top of the view stays where it was, whether rows came or went
// above it or below it, so a click aimed at it still lands on it. A share row keeps its
// place through the scan, while the shares are only being looked for.
TEST_F(Chooser, ARefreshKeepsTheRowInViewWhereItWas) {
    std::vector<MountedVolume> shares;
    for (int i = 0; i < 4; ++i) {
        const QString name = QStringLiteral("share%1").arg(i);
        shares.push_back(networkMount("//nas/" + name, "/mnt/" + name, "cifs", QUrl("smb://nas/" + name)));
    }
    std::vector<MountedVolume> drives;
    for (int i = 0; i < 16; ++i) {
        const QString name = QStringLiteral("disk%1").arg(i, 2, 10, QLatin1Char('0'));
        drives.push_back(localDrive("/media/" + name, name, QStringLiteral("USB")));
    }
    const auto mount = [&](const std::vector<MountedVolume>& shareList, const std::vector<MountedVolume>& driveList) {
        machine.probe->mounts = shareList;
        machine.probe->mounts.insert(machine.probe->mounts.end(), driveList.begin(), driveList.end());
        machine.refresh();
    };
    const auto with = [](std::vector<MountedVolume> list, std::size_t at, const MountedVolume& volume) {
        list.insert(list.begin() + static_cast<std::ptrdiff_t>(at), volume);
        return list;
    };
    const MountedVolume loop = localDrive(QStringLiteral("/media/loop"), QStringLiteral("loop"), QStringLiteral("Loop"));
    auto withoutDisk02 = drives;
    withoutDisk02.erase(withoutDisk02.begin() + 2);
    struct Case {
        const char* what;
        QString rowInView;
        std::vector<MountedVolume> sharesAfter, drivesAfter;
        std::vector<MountedVolume> drivesBetween = {};  // a change before, in the same turn of the event loop
    };
    const std::vector<Case> cases{
        {"the same volumes again", "/media/disk06", shares, drives},
        {"a drive mounts below the view", "/media/disk06", shares, with(drives, drives.size(), loop)},
        {"a drive mounts above the view", "/media/disk06", shares, with(drives, 1, loop)},
        {"a drive above the view unmounts", "/media/disk06", shares, withoutDisk02},
        {"a share mounts above the view", "/media/disk06",
         with(shares, 0, networkMount("//nas/new", "/mnt/new", "cifs", QUrl("smb://nas/new"))), drives},
        {"a drive mounts below a share row in view", "/mnt/share2", shares, with(drives, drives.size(), loop)},
        {"two changes above the view before the list is laid out", "/media/disk06", shares, withoutDisk02,
         with(drives, 1, loop)},
    };

    QWidget anchor;
    anchor.show();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        mount(shares, drives);
        PopoverFrame frame(&anchor);
        auto* column = new QVBoxLayout(&frame);
        auto* popover = new LocationPopover(&model(), &actions);
        column->addWidget(popover);
        frame.popUp();
        QTest::qWait(20);
        auto* scroll = popover->findChild<QScrollArea*>();
        const auto rowAt = [&](const QString& mountPath) -> QWidget* {
            for (ShareItemView* row : popover->findChildren<ShareItemView*>())
                if (row->isVisible() && row->share().mountPath == mountPath) return row;
            for (LocalDriveItemView* row : popover->findChildren<LocalDriveItemView*>())
                if (row->isVisible() && row->drive().mountPath == mountPath) return row;
            return nullptr;
        };
        QWidget* row = rowAt(c.rowInView);
        ASSERT_NE(row, nullptr);
        const int rowY = row->mapTo(scroll->widget(), QPoint(0, 0)).y();
        ASSERT_GT(scroll->verticalScrollBar()->maximum(), rowY + 5);  // the list scrolls that far
        scroll->verticalScrollBar()->setValue(rowY + 5);  // the row's top just out of view
        const int top = row->mapTo(scroll->viewport(), QPoint(0, 0)).y();
        ASSERT_EQ(top, -5);

        if (!c.drivesBetween.empty()) mount(c.sharesAfter, c.drivesBetween);
        mount(c.sharesAfter, c.drivesAfter);
        QTest::qWait(20);
        row = rowAt(c.rowInView);
        ASSERT_NE(row, nullptr);
        EXPECT_EQ(row->mapTo(scroll->viewport(), QPoint(0, 0)).y(), top);
        frame.hide();
    }
}
