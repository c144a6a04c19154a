// The LucidLink panel and the result summaries.

#include "views/main/LucidCachePanel.h"
#include "views/main/ResultSummaries.h"

#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QMimeData>
#include <QPushButton>
#include <QSignalSpy>
#include <QToolButton>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <memory>

namespace {

CycleResult cycle(std::int64_t n, std::optional<double> write, std::optional<double> read) {
    CycleResult c;
    c.cycleNumber = n;
    if (write) c.writePhase = PhaseResult{*write, 1073741824, 2.5, 12.3, 4.0, 16.3};
    if (read) c.readPhase = PhaseResult{*read, 1073741824, 2.0, 1.0, 2.0, 3.0};
    return c;
}

// Collects labels at every depth, hidden ones included, so finding a text here shows that it was
// built, not that it is visible.
QStringList texts(const QWidget& root) {
    QStringList list;
    for (const QLabel* label : root.findChildren<QLabel*>()) list << label->text();
    return list;
}

}  // namespace

TEST(LucidCachePanel, CopyLeavesExactlyTheCommandOnTheClipboard) {
    // The clipboard starts with both plain and rich text, so a copy that replaced only the plain
    // text would leave the HTML behind and fail below. The clipboard takes ownership of this
    // object, so the test must not delete it.
    QMimeData* before = new QMimeData();
    before->setText(QStringLiteral("something else"));
    before->setHtml(QStringLiteral("<b>rich</b>"));
    QApplication::clipboard()->setMimeData(before);
    const QString command = QStringLiteral("lucid --instance 2001 cache --off");
    LucidCachePanel panel(command);
    panel.copyButton()->click();
    const QMimeData* now = QApplication::clipboard()->mimeData();
    EXPECT_EQ(now->text(), command);
    EXPECT_FALSE(now->hasHtml());
    panel.copyButton()->click();
    EXPECT_EQ(QApplication::clipboard()->text(), command);
    // The command shows verbatim and can be selected.
    EXPECT_EQ(panel.commandLabel()->text(), command);
    EXPECT_TRUE(panel.commandLabel()->textInteractionFlags() & Qt::TextSelectableByMouse);
    // The placeholder in angle brackets looks like a tag. With the text format left to automatic
    // detection, a label could treat such text as markup and drop it, hence the check for plain
    // text.
    LucidCachePanel templ(QStringLiteral("lucid --instance <id> cache --off"));
    EXPECT_EQ(templ.commandLabel()->text(), QStringLiteral("lucid --instance <id> cache --off"));
    EXPECT_EQ(templ.commandLabel()->textFormat(), Qt::PlainText);
}

TEST(ResultSummaries, CompactCardTilesAndDetails) {
    ReportData data;
    data.testResult = PerformanceTestResult{};
    data.testResult->success = true;
    // The write average is (100 + 300) / 2 = 200. The only read figure is the 0.0 of cycle 1, so
    // the read average is 0 and one tile is left.
    data.testResult->cycleResults = {cycle(1, 100, 0.0), cycle(2, 300, std::nullopt)};
    CompactResultSummary card(data);
    EXPECT_EQ(card.badgeText(), QStringLiteral("2 cycles"));
    auto tiles = card.tiles();
    ASSERT_EQ(tiles.size(), 1);  // a read average of exactly 0 hides its tile
    EXPECT_EQ(tiles[0]->title(), QStringLiteral("Avg Write"));
    EXPECT_DOUBLE_EQ(tiles[0]->value(), 200);
    QSignalSpy details(&card, &ResultCard::detailsRequested);
    card.detailsButton()->click();
    EXPECT_EQ(details.count(), 1);

    // Even a successful run may hold no cycles: the badge still gives the count, and with nothing
    // to average no tile appears.
    data.testResult->cycleResults.clear();
    CompactResultSummary empty(data);
    EXPECT_EQ(empty.badgeText(), QStringLiteral("0 cycles"));
    EXPECT_TRUE(empty.tiles().isEmpty());
}

// A run that an error ended after some cycles has averages like a finished one; only
// the card's failure line tells them apart.
TEST(ResultSummaries, CardsOfAFailedRunSayWhy) {
    ReportData data;
    data.testResult = PerformanceTestResult{};
    data.testResult->cycleResults = {cycle(1, 100, 200), cycle(2, 300, std::nullopt)};
    struct Case {
        bool success;
        std::optional<std::string> error;
        QStringList failure;
    };
    // A successful run has no failure line, a failed one shows its message word for word, and a
    // failed one without a message falls back to "Test failed".
    const Case cases[] = {
        {true, std::nullopt, {}},
        {false, "The test location is no longer available: /Volumes/share", {"The test location is no longer available: /Volumes/share"}},
        {false, std::nullopt, {"Test failed"}},
    };
    for (const Case& c : cases) {
        data.testResult->success = c.success;
        data.testResult->errorMessage = c.error;
        CompactResultSummary compact(data);
        SwarmResultsSummary swarm(data);
        // Both kinds of card must give the same failure text under the same object name. Joining
        // with a bar makes a mismatch print readably, and a second label would show up as an extra
        // part.
        for (const QWidget* card : {static_cast<const QWidget*>(&compact), static_cast<const QWidget*>(&swarm)}) {
            QStringList failure;
            for (const QLabel* label : card->findChildren<QLabel*>(QStringLiteral("failureText"))) failure << label->text();
            EXPECT_EQ(failure.join(u'|').toStdString(), c.failure.join(u'|').toStdString())
                << card->objectName().toStdString();
        }
        // Write averages both cycles and read only the first, the one that has a read phase, so
        // both tiles remain whether or not the run succeeded.
        EXPECT_EQ(compact.tiles().size(), 2);  // the cycles done still count
    }

    // A long message stays on one line, so the header and tiles keep their place in the
    // results section's fixed height; the whole message is in the tooltip.
    const QString longPath = QStringLiteral("/mnt/studio-nas/projects/2026/feature-film/renders/final-grade/") +
                             QString(60, QLatin1Char('x'));
    data.testResult->errorMessage = "The test location is no longer available: " + longPath.toStdString();
    CompactResultSummary compact(data);
    // The label is cut to the width it is given, so the card needs its size, must be shown and
    // must have its events processed before the text and geometry are read.
    compact.resize(584, 104);
    compact.show();
    QApplication::processEvents();
    const QLabel* line = compact.findChild<QLabel*>(QStringLiteral("failureText"));
    // This stops the test on a missing label, since the lines below dereference the pointer.
    ASSERT_NE(line, nullptr);
    EXPECT_TRUE(line->text().endsWith(QChar(0x2026))) << line->text().toStdString();
    EXPECT_EQ(line->toolTip(), QStringLiteral("The test location is no longer available: ") + longPath);
    EXPECT_LE(line->geometry().right(), compact.width());
    EXPECT_LE(compact.sizeHint().height(), 104);
}

TEST(ResultSummaries, SwarmCardAddsEveryParticipant) {
    ReportData data;
    data.testResult = PerformanceTestResult{};
    data.testResult->cycleResults = {cycle(1, 100, 200)};
    FinalResultPayload client;
    client.averageWriteThroughput = 50;
    client.averageReadThroughput = 25;
    // The map holds only the remote participant. The local run in testResult is counted as well,
    // which makes two clients on the badge.
    data.clientResults = std::map<QUuid, FinalResultPayload>{{QUuid::createUuid(), client}};
    SwarmResultsSummary card(data);
    EXPECT_EQ(card.badgeText(), QStringLiteral("2 clients"));
    auto tiles = card.tiles();
    ASSERT_EQ(tiles.size(), 2);
    std::map<QString, double> values;
    for (const MetricTile* tile : tiles) values[tile->title()] = tile->value();
    // Throughputs are added across participants, not averaged: 100 + 50 = 150 for write and 200 +
    // 25 = 225 for read.
    EXPECT_DOUBLE_EQ(values[QStringLiteral("Aggregate Write")], 150);
    EXPECT_DOUBLE_EQ(values[QStringLiteral("Aggregate Read")], 225);
}

// A peer's figure near the largest double is a 309-digit number: its tile cuts it rather
// than widening the window that holds the card.
TEST(ResultSummaries, AHugeSwarmFigureLeavesTheWindowsMinimumWidth) {
    // Builds a shown window around one swarm card. The card and the layout are children of the
    // window, so the returned pointer owns them all.
    const auto windowWith = [](double clientWrite) {
        ReportData data;
        data.testResult = PerformanceTestResult{};
        data.testResult->cycleResults = {cycle(1, 100, 200)};
        FinalResultPayload client;
        client.averageWriteThroughput = clientWrite;
        client.averageReadThroughput = 25;
        data.clientResults = std::map<QUuid, FinalResultPayload>{{QUuid::createUuid(), client}};
        auto window = std::make_unique<QWidget>();
        auto* column = new QVBoxLayout(window.get());
        column->addWidget(new SwarmResultsSummary(data, window.get()));
        window->show();
        return window;
    };
    const auto usual = windowWith(50);
    // The two windows differ only in this figure, so a difference in minimum width can come only
    // from the number's length. It is just below the largest double, and adding the local 100
    // keeps the sum finite.
    const auto huge = windowWith(1.7e308);
    EXPECT_EQ(huge->minimumSizeHint().width(), usual->minimumSizeHint().width());
    // Shrinks the window to the ordinary minimum; the layout must then run before the tiles' edges
    // are compared with it.
    huge->resize(usual->minimumSizeHint().width(), huge->height());
    QCoreApplication::processEvents();
    for (const MetricTile* tile : huge->findChildren<MetricTile*>())
        EXPECT_LE(tile->geometry().right(), huge->width()) << tile->title().toStdString();
}

TEST(ResultSummaries, ResultItemViewListsCyclesAndTheFailure) {
    PerformanceTestResult result;
    result.success = false;
    result.cycleResults = {cycle(1, 812.345, std::nullopt)};
    // The heading takes its target of 5 and the bracketed reason from these string entries, while
    // the rows below it come from cycleResults.
    result.details = {{"cycleCompletion", "Manually stopped"}, {"targetCycles", "5"}, {"totalCycles", "1"}};
    ResultItemView view(result, std::nullopt, std::nullopt);
    const QStringList shown = texts(view);
    EXPECT_TRUE(shown.contains(QStringLiteral("Details 1/5 cycles (Manually stopped)")));
    EXPECT_TRUE(shown.contains(QStringLiteral("Cycle 1")));
    // Throughput is shown with two decimals, so 812.345 reads 812.35.
    EXPECT_TRUE(shown.contains(QStringLiteral("Write: 812.35 MB/s")));
    // The cycle has no read phase: a lone dash stands in its place, and no label mentions "Read:".
    EXPECT_TRUE(shown.contains(QStringLiteral("-")));
    EXPECT_FALSE(shown.filter(QStringLiteral("Read:")).size());
    // 1073741824 bytes is 1024 cubed and is shown as 1 GB. The match stops before the latency
    // figures, so their format is not fixed here.
    EXPECT_EQ(shown.filter(QStringLiteral("Write: 1 GB in 2.5s (latencies:")).size(), 1);
    // No errorMessage was set, so the general wording appears.
    EXPECT_TRUE(shown.contains(QStringLiteral("Test failed")));
}
