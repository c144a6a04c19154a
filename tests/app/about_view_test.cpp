#include "app/AboutView.h"
#include "views/graphs/GraphsAppearance.h"

#include <QPushButton>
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
