#include "ReportTestSupport.h"

#include "core/LogManager.h"
#include "report/LoadedResultSheet.h"
#include "report/ReportScrollView.h"
#include "support/TestEnvironment.h"

#include <QApplication>
#include <QFile>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

using namespace ReportTestSupport;

namespace {

QPushButton* button(QWidget& sheet, const QString& text) {
    for (QPushButton* b : sheet.findChildren<QPushButton*>())
        if (b->text() == text) return b;
    return nullptr;
}

// Acts on a modal window of kind T once it is shown (it runs its own event loop).
// The poll holds itself only weakly: the pending timer keeps it alive, and once the
// window is found nothing does (a strong self-reference was never freed).
template <typename T>
void whenModalShows(std::function<void(T&)> act) {
    auto poll = std::make_shared<std::function<void()>>();
    *poll = [act, weak = std::weak_ptr<std::function<void()>>(poll)] {
        if (auto* modal = qobject_cast<T*>(QApplication::activeModalWidget())) {
            act(*modal);
            return;
        }
        if (auto self = weak.lock()) QTimer::singleShot(20, [self] { (*self)(); });
    };
    QTimer::singleShot(20, [poll] { (*poll)(); });
}

void whenPanelShows(std::function<void(QFileDialog&)> act) { whenModalShows<QFileDialog>(std::move(act)); }

QByteArray contentsOf(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QString logText() {
    QFile file(LogManager::shared().logFilePath());
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

}  // namespace

TEST(ReportDetailSheet, DoneAndEscapeCloseItAndItNeverShrinksBelowItsMinimum) {
    for (const bool escape : {false, true}) {
        LoadedResultSheet sheet(fixture("standalone.json"));
        sheet.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&sheet));
        sheet.resize(300, 300);
        const QSize minimum = QSize(640, 750).boundedTo(sheet.screen()->availableGeometry().size());
        EXPECT_GE(sheet.width(), minimum.width());
        EXPECT_GE(sheet.height(), minimum.height());
        if (escape) QTest::keyClick(&sheet, Qt::Key_Escape);
        else button(sheet, "Done")->click();
        EXPECT_FALSE(sheet.isVisible());
        EXPECT_EQ(sheet.result(), QDialog::Rejected);
    }
}

// The sheet is at least 640 x 750, but never larger than the screen's free area: on a
// shorter screen (the second run of these tests has one of 1280 x 720) all of it, its
// window frame, "Done" and the bottom of the report's scroll area, stays on the screen.
TEST(ReportDetailSheet, AllOfTheSheetIsOnTheScreen) {
    QWidget window;
    window.resize(640, 400);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    const QRect available = window.screen()->availableGeometry();

    LoadedResultSheet sheet(fixture("standalone.json"), &window);
    sheet.open();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&sheet));
    // As tall as the screen leaves room for, up to 750.
    const int frameHeight = sheet.frameGeometry().height() - sheet.height();
    EXPECT_EQ(sheet.minimumSize(), QSize(640, std::min(750, available.height() - frameHeight)));
    EXPECT_TRUE(available.contains(sheet.frameGeometry()))
        << sheet.frameGeometry().y() << " + " << sheet.frameGeometry().height() << " > " << available.height();
    sheet.resize(300, 300);
    EXPECT_EQ(sheet.size(), sheet.minimumSize());
    EXPECT_TRUE(available.contains(sheet.frameGeometry()));
}

TEST(ReportDetailSheet, TheReportTakesTheSheetsWidthWithoutPageBreakSpace) {
    LoadedResultSheet sheet(fixture("swarm12.json"));
    sheet.resize(900, 800);
    sheet.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&sheet));
    const PDFReportContentView& report = sheet.reportView()->report();
    EXPECT_EQ(report.width(), sheet.reportView()->viewport()->width());
    EXPECT_GT(report.width(), 800);
    // Client sections follow each other at the column's spacing: no padding on screen.
    double previousBottom = -1;
    int sections = 0;
    for (const auto& block : report.blocks()) {
        if (block.section != PDFReportContentView::Section::client) continue;
        if (previousBottom >= 0) {
            EXPECT_DOUBLE_EQ(block.rect.top() - previousBottom, 10);
        }
        previousBottom = block.rect.bottom();
        ++sections;
    }
    EXPECT_EQ(sections, 12);
}

TEST(ReportDetailSheet, ANewWidthKeepsTheGraphsSeries) {
    // Resizing the sheet lays the report out again at every step of the drag; the graph's
    // series (a long swarm run's dozen smoothed series) are the data's, made once.
    LoadedResultSheet sheet(fixture("swarm12.json"));
    sheet.resize(900, 800);
    sheet.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&sheet));
    sheet.reportView()->viewport()->repaint();
    const auto series = sheet.reportView()->report().graphSeries();
    ASSERT_NE(series, nullptr);
    for (const int width : {1000, 760, 1200}) {
        sheet.resize(width, 800);
        QApplication::processEvents();
        sheet.reportView()->viewport()->repaint();
        EXPECT_EQ(sheet.reportView()->report().graphSeries(), series) << width;
        EXPECT_EQ(sheet.reportView()->report().width(), sheet.reportView()->viewport()->width()) << width;
    }
}

TEST(ReportDetailSheet, ExportProposesTheTestsTimeAndWritesTheChosenFile) {
    LoadedResultSheet sheet(fixture("failed.json"));
    sheet.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&sheet));
    const QString folder = TestEnvironment::makeTempFolder();
    QString proposed;
    whenPanelShows([&](QFileDialog& panel) {
        proposed = panel.findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))->text();
        EXPECT_EQ(panel.windowTitle(), "Export Benchmark Report");
        // Typed as a user would: selectFile leaves the name field alone once it has focus.
        panel.setDirectory(folder);
        panel.findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))->setText(QStringLiteral("chosen"));  // ".pdf" is added
        QMetaObject::invokeMethod(&panel, "accept");
    });
    button(sheet, "Export PDF")->click();
    EXPECT_EQ(proposed, "Vellumtide-Report-2025-03-14_090507.pdf");
    EXPECT_TRUE(QFile::exists(folder + "/chosen.pdf"));
    EXPECT_TRUE(sheet.isVisible());  // the sheet stays open

    // Cancelling writes and logs nothing.
    const QString before = logText();
    whenPanelShows([&](QFileDialog& panel) { QMetaObject::invokeMethod(&panel, "reject"); });
    button(sheet, "Export PDF")->click();
    EXPECT_EQ(logText(), before);
    EXPECT_TRUE(sheet.isVisible());
}

// A name with a dot of its own gets ".pdf" only after the panel has looked for a file
// of that name: a file under the final name is asked about before it is replaced.
TEST(ReportDetailSheet, ExportAsksBeforeReplacingTheFileItsNameBecomes) {
    LoadedResultSheet sheet(fixture("failed.json"));
    sheet.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&sheet));
    const QString folder = TestEnvironment::makeTempFolder();
    const QString earlier = folder + "/run 1.5.pdf";
    {
        QFile file(earlier);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("the user's earlier report");
    }
    const auto chooseRunOneFive = [&] {
        whenPanelShows([&](QFileDialog& panel) {
            panel.setDirectory(folder);
            panel.findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))->setText(QStringLiteral("run 1.5"));
            QMetaObject::invokeMethod(&panel, "accept");
        });
    };
    for (const bool replace : {false, true}) {
        SCOPED_TRACE(replace ? "replace" : "keep");
        QString question;
        chooseRunOneFive();
        whenModalShows<QMessageBox>([&](QMessageBox& box) {
            question = box.text() + "\n" + box.informativeText();
            box.button(replace ? QMessageBox::Yes : QMessageBox::No)->click();
        });
        button(sheet, "Export PDF")->click();
        EXPECT_TRUE(question.contains("run 1.5.pdf")) << question.toStdString();
        if (replace) {
            EXPECT_TRUE(contentsOf(earlier).startsWith("%PDF"));
        } else {
            EXPECT_EQ(contentsOf(earlier), "the user's earlier report");
        }
        EXPECT_FALSE(QFile::exists(folder + "/run 1.5"));
        // Nothing else is left on the screen to answer.
        QTest::qWait(100);
        QWidget* left = QApplication::activeModalWidget();
        if (qobject_cast<QMessageBox*>(left) || qobject_cast<QFileDialog*>(left)) {
            ADD_FAILURE() << "a modal window is still open: " << left->metaObject()->className();
            left->close();
        }
    }
}
