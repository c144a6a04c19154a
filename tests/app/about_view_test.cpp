#include "app/AboutView.h"
#include "views/graphs/GraphsAppearance.h"

#include <QApplication>
#include <QPushButton>
#include <QScrollArea>
#include <QTest>

#include <gtest/gtest.h>

// The shared ease-in-out is the cubic Bezier (0.42, 0)-(0.58, 1), not Qt's quadratic:
// slightly slower at both ends (0.129 at a quarter where the quadratic gives 0.125).
TEST(Animations, EaseInOutIsTheCubicBezier) {
    const QEasingCurve curve = GraphsAppearance::easeInOut();
    const struct {
        double progress, value;
    } cases[] = {{0, 0}, {0.1, 0.0197}, {0.25, 0.1292}, {0.5, 0.5}, {0.75, 0.8708}, {1, 1}};
    for (const auto& c : cases) EXPECT_NEAR(curve.valueForProgress(c.progress), c.value, 0.001) << c.progress;
}

namespace {
int contentHeight(const AboutView& view) {
    // The fixed-height stack holds the acknowledgments.
    return view.acknowledgments()->parentWidget()->height();
}
}  // namespace

// Showing the acknowledgments grows the sheet from 320 to 480 over a short animation, and
// hiding them shrinks it back; the end heights are exact.
TEST(AboutView, AcknowledgmentsAnimateTheSheetHeight) {
    GraphsAppearance::setAnimationsEnabled(true);
    AboutView view;
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    EXPECT_EQ(contentHeight(view), 320);

    view.acknowledgmentsButton()->click();
    EXPECT_TRUE(view.acknowledgments()->isVisible());
    EXPECT_LT(contentHeight(view), 480);  // not there at once
    QTRY_COMPARE_WITH_TIMEOUT(contentHeight(view), 480, 2000);
    EXPECT_EQ(view.acknowledgmentsButton()->text(), QStringLiteral("Hide Acknowledgments"));

    view.acknowledgmentsButton()->click();
    QTRY_COMPARE_WITH_TIMEOUT(contentHeight(view), 320, 2000);
    EXPECT_EQ(view.acknowledgmentsButton()->text(), QStringLiteral("Acknowledgments"));
}

// Within the fixed height the acknowledgments keep their own sizes: every name, credit
// and licence link at its full height, the list scrolled where the room is shorter, and
// "Close" whole below it.
TEST(AboutView, AcknowledgmentsKeepTheirSizesInTheFixedHeight) {
    GraphsAppearance::setAnimationsEnabled(false);
    AboutView view;
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    view.acknowledgmentsButton()->click();
    ASSERT_EQ(contentHeight(view), 480);
    QApplication::processEvents();

    QScrollArea* list = view.acknowledgments();
    const QList<QWidget*> lines = list->widget()->findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
    ASSERT_EQ(lines.size(), 3 * AboutView::libraries().size());
    for (const QWidget* line : lines) {
        const int needed = line->hasHeightForWidth() ? line->heightForWidth(line->width()) : line->sizeHint().height();
        EXPECT_GE(line->height(), needed) << line->metaObject()->className();
    }
    // The last licence link can be brought into view inside the sheet.
    QWidget* last = lines.back();
    list->ensureWidgetVisible(last, 0, 0);
    const QRect viewport(list->viewport()->mapTo(&view, QPoint(0, 0)), list->viewport()->size());
    EXPECT_TRUE(viewport.contains(QRect(last->mapTo(&view, QPoint(0, 0)), last->size())));
    EXPECT_TRUE(view.rect().contains(viewport));

    QPushButton* close = nullptr;
    for (QPushButton* button : view.findChildren<QPushButton*>())
        if (button->text() == QStringLiteral("Close")) close = button;
    ASSERT_NE(close, nullptr);
    EXPECT_GE(close->height(), close->sizeHint().height());
    EXPECT_TRUE(view.rect().contains(QRect(close->mapTo(&view, QPoint(0, 0)), close->size())));
}

// Return closes the sheet, also after a click on one of its links (which leaves that
// link with the focus).
TEST(AboutView, ReturnClosesTheSheetAfterALinkWasUsed) {
    GraphsAppearance::setAnimationsEnabled(false);
    AboutView view;
    view.setAttribute(Qt::WA_DeleteOnClose, false);
    view.show();
    view.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&view));
    view.acknowledgmentsButton()->setFocus(Qt::MouseFocusReason);
    view.acknowledgmentsButton()->click();
    ASSERT_TRUE(view.acknowledgments()->isVisible());
    QTest::keyClick(view.acknowledgmentsButton(), Qt::Key_Return);
    EXPECT_FALSE(view.isVisible());
    EXPECT_EQ(view.result(), QDialog::Accepted);
    EXPECT_FALSE(view.acknowledgments()->isHidden());  // Return did not hide them instead
}
