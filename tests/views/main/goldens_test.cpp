// Offscreen pictures of the main window's cards and rows, compared with kept pictures
// with a tolerance (anti-aliasing may move by a shade). VT_UPDATE_GOLDENS=1 writes them
// anew instead.

#include "MainViewFixtures.h"

#include "views/graphs/GraphsAppearance.h"
#include "views/main/LocationRows.h"
#include "views/main/LucidCachePanel.h"
#include "views/main/MainViewLook.h"
#include "views/main/ShareCapacityLoader.h"
#include "views/main/ResultSummaries.h"
#include "views/main/MainToolbar.h"
#include "views/main/TolmView.h"
#include "core/PreferencesManager.h"
#include "core/SecretStore.h"
#include "support/TestEnvironment.h"

#include <QMainWindow>

#include <QDir>
#include <QFontInfo>
#include <QImage>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace {

// Each test builds a widget from fixed data, renders it to an RGB32 image and hands that to
// expectShotLooksLike, which either stores it or measures how far it is from the stored PNG.
// Single cards and rows go through expectLooksLike, which puts them in a temporary frame; the
// whole-window tests take their picture with shoot instead. The base fixture must set time zone,
// locale and look before a widget is built, since the pictures contain formatted text. The model's
// state likewise has to be in place before shoot creates the view.
const QString goldens = QStringLiteral(GOLDENS_DIR);

// Share of pixels whose channels differ by more than `slack` (0 to 255).
double differingShare(const QImage& a, const QImage& b, int slack = 48) {
    // Sizes that differ count as a complete mismatch, which also keeps the loop from reading
    // outside the smaller image.
    if (a.size() != b.size()) return 1.0;
    qint64 differing = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) {
            // One channel over the slack is enough to count the pixel, and it counts once: a red
            // difference of 48 passes, 49 does not. Alpha is ignored.
            const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
            if (std::abs(qRed(p) - qRed(q)) > slack || std::abs(qGreen(p) - qGreen(q)) > slack ||
                std::abs(qBlue(p) - qBlue(q)) > slack)
                ++differing;
        }
    return double(differing) / double(a.width() * a.height());
}

// Compares a picture with its golden (or writes it anew).
void expectShotLooksLike(const QImage& shot, const QString& name) {
    const QString path = goldens + QLatin1Char('/') + name + QStringLiteral(".png");
    // Only the variable's presence matters, so even VT_UPDATE_GOLDENS=0 overwrites the picture.
    // Nothing is compared in this mode.
    if (qEnvironmentVariableIsSet("VT_UPDATE_GOLDENS")) {
        ASSERT_TRUE(shot.save(path));
        return;
    }
    const QImage golden(path);
    ASSERT_FALSE(golden.isNull()) << "no golden " << path.toStdString() << " (VT_UPDATE_GOLDENS=1 writes it)";
    const double share = differingShare(shot, golden.convertToFormat(QImage::Format_RGB32));
    // The limit is one percent: for a 640 by 120 picture, 768 of its 76800 pixels may differ.
    // Beyond that the actual picture is kept in the temporary folder to be looked at beside the
    // golden.
    if (share > 0.01) shot.save(QDir::tempPath() + QLatin1Char('/') + name + QStringLiteral("-actual.png"));
    EXPECT_LE(share, 0.01) << name.toStdString() << ": " << share * 100 << "% of the pixels differ";
}

// Renders `content` in a 640-wide window of the given look and checks it against its golden.
void expectLooksLike(QWidget& content, const QString& name, Appearance appearance, int height) {
    // The caller built the content under the light look from SetUp, so a dark picture also depends
    // on the widget following a change of look.
    GraphsAppearance::applyFixedLook(appearance);
    QWidget frame;
    frame.setPalette(GraphsAppearance::palette(appearance));
    frame.setAutoFillBackground(true);
    auto* layout = new QVBoxLayout(&frame);
    layout->setContentsMargins(16, 8, 16, 8);
    // This makes the frame the parent of the content. The margins leave it 608 of the 640 pixels
    // in width.
    layout->addWidget(&content);
    frame.resize(640, height);
    frame.show();
    QCoreApplication::processEvents();
    const QImage shot = frame.grab().toImage().convertToFormat(QImage::Format_RGB32);
    // The content belongs to the caller, usually on its stack. Still parented here, it would be
    // deleted by the frame's destructor and then destroyed a second time by the caller.
    content.setParent(nullptr);
    expectShotLooksLike(shot, name);
}

// The figures depend only on the cycle number, so each run draws the same text. The first write
// figure rises by 7 per cycle (1097.5, 1104.5, 1111.5) and the first read figure falls by 5
// (1157.25, 1152.25, 1147.25).
PerformanceTestResult result(int cycles) {
    PerformanceTestResult r;
    r.timestamp = fromSecondsSince1970(1741010700.0);
    r.success = true;
    for (int i = 1; i <= cycles; ++i) {
        CycleResult c;
        c.cycleNumber = i;
        c.writePhase = PhaseResult{1090.5 + 7 * i, 4294967296, 3.7, 18.4, 6.2, 24.6};
        c.readPhase = PhaseResult{1162.25 - 5 * i, 4294967296, 3.5, 2.1, 0.8, 2.9};
        r.cycleResults.push_back(c);
    }
    return r;
}

struct Goldens : ::testing::Test {
    void SetUp() override {
        // Times and numbers would otherwise be formatted by the machine's own zone and locale.
        qputenv("TZ", "UTC");
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        GraphsAppearance::applyFixedLook(Appearance::light);
    }
};

}  // namespace

// The pictures hold only where the fonts are the same on every machine: the platform's
// fixed-pitch choice follows what the machine has installed.
TEST_F(Goldens, TheFixedLookPinsItsFonts) {
    // QFontInfo reports the font actually resolved, not the one requested, so a missing font fails
    // here by name.
    EXPECT_EQ(QFontInfo(MainViewLook::textFont(13)).family(), QStringLiteral("DejaVu Sans"));
    EXPECT_EQ(QFontInfo(MainViewLook::monospaced(11)).family(), QStringLiteral("DejaVu Sans Mono"));
}

TEST_F(Goldens, CompactSummaryLight) {
    ReportData data;
    data.testResult = result(3);
    CompactResultSummary card(data);
    expectLooksLike(card, QStringLiteral("compact-light"), Appearance::light, 120);
}

TEST_F(Goldens, SwarmSummaryDark) {
    ReportData data;
    data.testResult = result(2);
    FinalResultPayload client;
    client.averageWriteThroughput = 512.4;
    client.averageReadThroughput = 633.1;
    // The key is new in each run, so the picture can match only while the card's drawing does not
    // depend on it.
    data.clientResults = std::map<QUuid, FinalResultPayload>{{QUuid::createUuid(), client}};
    SwarmResultsSummary card(data);
    expectLooksLike(card, QStringLiteral("swarm-dark"), Appearance::dark, 120);
}

TEST_F(Goldens, ResultItemLight) {
    PerformanceTestResult r = result(1);
    // The counts agree with the single cycle made above: one of three done, then stopped.
    r.details = {{"cycleCompletion", "Manually stopped"}, {"targetCycles", "3"}, {"totalCycles", "1"}};
    ResultItemView view(r, std::nullopt, std::nullopt);
    expectLooksLike(view, QStringLiteral("result-item-light"), Appearance::light, 120);
}

TEST_F(Goldens, LucidPanelDark) {
    LucidCachePanel panel(QStringLiteral("lucid --instance 2001 cache --off"));
    expectLooksLike(panel, QStringLiteral("lucid-dark"), Appearance::dark, 120);
}

TEST_F(Goldens, LocationRowsLight) {
    QWidget rows;
    auto* layout = new QVBoxLayout(&rows);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(2);
    NetworkShare share;
    share.hostname = QStringLiteral("nas01");
    share.shareName = QStringLiteral("media");
    share.filesystemType = QStringLiteral("smbfs");
    share.mountPath = QStringLiteral("/mnt/media");
    share.totalStorageBytes = 8796093022208;  // the record's own sizes: no read of the volume
    share.freeStorageBytes = 2199023255552;
    // The loader's runner fails the test if it is ever given work.
    ShareCapacityLoader loader({}, [](std::function<void()>) { FAIL() << "no volume read expected"; });
    auto* shareRow = new ShareItemView(share, true, &loader, &rows);
    layout->addWidget(shareRow);
    LocalDrive full;
    full.name = QStringLiteral("Archive");
    full.filesystemType = QStringLiteral("ext4");
    full.connectionType = QStringLiteral("USB");
    full.totalStorageBytes = 1000204886016;
    // Nothing free but a known total, whereas the next drive has zero for both; the picture covers
    // both cases.
    full.freeStorageBytes = 0;
    layout->addWidget(new LocalDriveItemView(full, false, &rows));
    LocalDrive unknown;
    unknown.name = QStringLiteral("Scratch");
    unknown.filesystemType = QStringLiteral("xfs");
    unknown.connectionType = QStringLiteral("Internal");
    unknown.totalStorageBytes = 0;
    unknown.freeStorageBytes = 0;
    layout->addWidget(new LocalDriveItemView(unknown, false, &rows));
    expectLooksLike(rows, QStringLiteral("location-rows-light"), Appearance::light, 180);
    EXPECT_TRUE(shareRow->content().sizesKnown);
}

// The whole window (toolbar, control panel and results card) of a machine without a
// traffic monitor, so no live graph moves in the picture.
struct WholeWindow : Goldens, MainViewObjects {
    void SetUp() override {
        // This override replaces the base SetUp, so the zone, locale and look are set only through
        // this call.
        Goldens::SetUp();
        TestEnvironment::resetSettings();
        const QString folder = TestEnvironment::makeTempFolder(QStringLiteral("golden")) + QStringLiteral("/Projects");
        ASSERT_TRUE(QDir().mkpath(folder));
        machine.model->location().processFolderSelection(folder, QString());
    }
    // Runs before the fixture's members are destroyed, so the view goes while the model still
    // exists. A null window is fine to delete.
    void TearDown() override { delete window; }
    // Call it once per test, because TearDown deletes only the window created last.
    QImage shoot(Appearance appearance) {
        GraphsAppearance::applyFixedLook(appearance);
        window = new QMainWindow();
        window->setPalette(GraphsAppearance::palette(appearance));
        TolmView* view = placeView(*window);
        // The toolbar's own height is added, so the area below it keeps 750 pixels.
        window->resize(640, 750 + view->toolbar()->sizeHint().height());
        window->show();
        QTest::qWait(100);
        return window->grab().toImage().convertToFormat(QImage::Format_RGB32);
    }

    QMainWindow* window = nullptr;
};

TEST_F(WholeWindow, IdleDark) { expectShotLooksLike(shoot(Appearance::dark), QStringLiteral("window-idle-dark")); }

TEST_F(WholeWindow, AfterARunLight) {
    machine.model->executionState().setIsPostTestView(true);
    machine.model->testResults().setLatestResult(result(3));
    // These two values equal the third cycle's write and read figures from result(3).
    machine.model->testProgress().setWriteValue(1111.5);
    machine.model->testProgress().setReadValue(1147.25);
    expectShotLooksLike(shoot(Appearance::light), QStringLiteral("window-after-run-light"));
}
