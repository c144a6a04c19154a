/*
 * Pins down the rules behind the location rows, the folder panel and the pie of used space. The
 * rules are free functions that take paths and sizes as plain values, so no widget is built here.
 * Containment of one path in another comes first, and the expected marks of the drive rows follow
 * the same component-wise logic. Start folders, cancelling and the used fraction are then checked
 * on their own.
 */
#include "views/main/LocationRules.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace LocationRules;

TEST(LocationRules, PathIsWithinComparesComponents) {
    struct Case {
        const char* path;
        const char* folder;
        bool want;
    };
    // "/mnt/data2" starts with the text of "/mnt/data" but is a sibling, so a bare prefix test
    // would fail here. A trailing slash on either side changes nothing. The root holds absolute
    // paths, but not an empty or relative one.
    const std::vector<Case> cases = {
        {"/mnt/data", "/mnt/data", true},
        {"/mnt/data/x/y", "/mnt/data", true},
        {"/mnt/data/", "/mnt/data", true},
        {"/mnt/data", "/mnt/data/", true},
        {"/mnt/data2", "/mnt/data", false},
        {"/mnt/dat", "/mnt/data", false},
        {"/home/u/TestData", "/", true},
        {"/", "/", true},
        {"/mnt", "/mnt/data", false},
        {"", "/", false},
        {"relative/x", "/", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(pathIsWithin(QString::fromUtf8(c.path), QString::fromUtf8(c.folder)), c.want) << c.path << " in " << c.folder;
}

TEST(LocationRules, SelectionMarks) {
    const QString share = QStringLiteral("/mnt/studio");
    EXPECT_TRUE(shareRowSelected(share, share));
    EXPECT_TRUE(shareRowSelected(QStringLiteral("/mnt/studio/"), share));
    EXPECT_FALSE(shareRowSelected(share, QStringLiteral("/mnt/studio2")));
    EXPECT_FALSE(shareRowSelected(std::nullopt, share));
    // Two empty strings are equal, yet they mark no row.
    EXPECT_FALSE(shareRowSelected(QString(), QString()));

    // The start-up volume's row is marked for every local location, with the row of the drive holding it.
    EXPECT_TRUE(driveRowSelected(false, QStringLiteral("/media/usb/run"), QStringLiteral("/")));
    EXPECT_TRUE(driveRowSelected(false, QStringLiteral("/media/usb/run"), QStringLiteral("/media/usb")));
    EXPECT_FALSE(driveRowSelected(false, QStringLiteral("/media/usb2/run"), QStringLiteral("/media/usb")));
    // The first argument switches the mark off, even though this path lies on the drive.
    EXPECT_FALSE(driveRowSelected(true, QStringLiteral("/media/usb/run"), QStringLiteral("/media/usb")));
    EXPECT_FALSE(driveRowSelected(false, QString(), QStringLiteral("/")));
}

TEST(LocationRules, PanelStartFoldersAndCancel) {
    const QString fallback = QStringLiteral("/home/u/.local/share/com.pelmar.vellumtide/TestData");
    // Only the root is swapped for the fallback; another mount point opens as itself.
    EXPECT_EQ(driveStartFolder(QStringLiteral("/"), fallback), fallback);
    EXPECT_EQ(driveStartFolder(QStringLiteral("/media/usb"), fallback), QStringLiteral("/media/usb"));
    EXPECT_EQ(folderPanelStart(QString(), fallback), fallback);
    EXPECT_EQ(folderPanelStart(QStringLiteral("/srv/x"), fallback), QStringLiteral("/srv/x"));
    EXPECT_EQ(folderPanelCancelled(QString()), CancelOutcome::useDefaultFolder);
    EXPECT_EQ(folderPanelCancelled(QStringLiteral("/srv/x")), CancelOutcome::keepLocation);
}

TEST(LocationRules, PieSizesAndFraction) {
    EXPECT_TRUE(sizesKnown(100, 40));
    EXPECT_TRUE(sizesKnown(1, 0));
    EXPECT_FALSE(sizesKnown(0, 0));  // a zero total draws the placeholder
    EXPECT_FALSE(sizesKnown(100, std::nullopt));
    EXPECT_FALSE(sizesKnown(std::nullopt, 5));

    struct Case {
        std::int64_t total, free;
        double want;
    };
    // 40 free of 100 gives 60 / 100 = 0.6. Free space of 150 would give -0.5 and is held at 0,
    // while -50 would give 1.5 and is held at 1. A total of zero or less gives 0 instead of a
    // division.
    const std::vector<Case> cases = {
        {100, 40, 0.6}, {100, 100, 0.0}, {100, 0, 1.0}, {100, 150, 0.0}, {100, -50, 1.0},
        {0, 0, 0.0},    {-5, 1, 0.0},    {std::numeric_limits<std::int64_t>::max(), 0, 1.0},
    };
    for (const Case& c : cases) {
        const double got = usedFraction(c.total, c.free);
        EXPECT_TRUE(std::isfinite(got));
        EXPECT_DOUBLE_EQ(got, c.want) << c.total << "/" << c.free;
    }
}
