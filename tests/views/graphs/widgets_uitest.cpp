#include "testrun/SavedTestResult.h"
#include "views/graphs/CombinedGraphsView.h"
#include "views/graphs/CustomBytesInputView.h"
#include "views/graphs/GaugePanelView.h"
#include "views/graphs/GraphControls.h"
#include "views/graphs/GraphsAppearance.h"
#include "views/graphs/ProgressSectionView.h"
#include "views/graphs/ThroughputGaugeView.h"
#include "views/graphs/chart/ChartAxes.h"
#include "views/graphs/chart/NamedColors.h"

#include "views/graphs/SavedRunInputs.h"
#include "support/Pointer.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QCursor>
#include <QEnterEvent>
#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <cmath>

namespace {

QImage render(QWidget& widget, QSize size) {
    widget.resize(size);
    widget.setAttribute(Qt::WA_DontShowOnScreen);
    widget.show();
    QApplication::processEvents();
    return widget.grab().toImage().convertToFormat(QImage::Format_RGB32);
}

// `expected` blended over `background` at `alpha`, within a tolerance per channel.
bool looksLike(QColor actual, QColor expected, double alpha, QColor background, int tolerance = 8) {
    auto blend = [&](int c, int b) { return static_cast<int>(c * alpha + b * (1 - alpha) + 0.5); };
    return std::abs(actual.red() - blend(expected.red(), background.red())) <= tolerance &&
           std::abs(actual.green() - blend(expected.green(), background.green())) <= tolerance &&
           std::abs(actual.blue() - blend(expected.blue(), background.blue())) <= tolerance;
}


// Shown to the eye: visible, and not faded out by an opacity effect on it or above it.
bool isSeen(const QWidget& widget, const QWidget& within) {
    if (!widget.isVisibleTo(&within)) return false;
    for (const QWidget* w = &widget; w && w != &within; w = w->parentWidget()) {
        const auto* effect = qobject_cast<const QGraphicsOpacityEffect*>(w->graphicsEffect());
        if (effect && effect->isEnabled() && effect->opacity() == 0) return false;
    }
    return true;
}

QPointF onRing(const ThroughputGaugeView& gauge, double degreesClockwiseFromTop) {
    const double a = degreesClockwiseFromTop * M_PI / 180;
    return gauge.ringCentre() + QPointF(std::sin(a), -std::cos(a)) * ThroughputGaugeView::ringRadius;
}

}  // namespace

TEST(ThroughputGaugeView, ArcCoversItsShareOfTheRing) {
    ThroughputGaugeView gauge(QStringLiteral("Write"), NamedColor::warm);
    ThroughputGaugeView::Inputs in;
    in.value = 50;  // no link speed, no graph maximum: a quarter of 200 MB/s
    gauge.setInputs(in);
    const QImage image = render(gauge, gauge.size());
    const QColor warm = namedColor(NamedColor::warm);
    const QColor window = gauge.palette().color(QPalette::Window);
    // Inside the arc (45°): full colour; past its end (135°): the 0.3 track only.
    EXPECT_TRUE(looksLike(image.pixelColor(onRing(gauge, 45).toPoint()), warm, 1, window));
    EXPECT_TRUE(looksLike(image.pixelColor(onRing(gauge, 135).toPoint()), warm, 0.3, window));
    EXPECT_TRUE(looksLike(image.pixelColor(onRing(gauge, 300).toPoint()), warm, 0.3, window));
    EXPECT_FALSE(gauge.percentOfMax().has_value());

    // A 1 Gbit/s link (MTU 1500) with 100 MB/s: 82 % of the ring.
    in.maxSpeedMbps = 1000;
    in.value = 100;
    gauge.setInputs(in);
    EXPECT_EQ(gauge.percentOfMax(), 82);
    const QImage linked = gauge.grab().toImage();
    EXPECT_TRUE(looksLike(linked.pixelColor(onRing(gauge, 280).toPoint()), warm, 1, window));
    EXPECT_TRUE(looksLike(linked.pixelColor(onRing(gauge, 310).toPoint()), warm, 0.3, window));
}

TEST(ThroughputGaugeView, TrackFollowsTheAppearanceAndTheScale) {
    // The track is drawn once and kept: a kept track must still change with the look.
    ThroughputGaugeView gauge(QStringLiteral("Read"), NamedColor::cool);
    ThroughputGaugeView::Inputs in;
    in.value = 50;  // a quarter of the ring
    gauge.setInputs(in);
    const QPointF offArc = onRing(gauge, 200);
    QImage image = render(gauge, gauge.size());
    EXPECT_TRUE(looksLike(image.pixelColor(offArc.toPoint()), namedColor(NamedColor::cool), 0.3,
                          gauge.palette().color(QPalette::Window)));

    QPalette dark = gauge.palette();
    dark.setColor(QPalette::Window, QColor(30, 30, 30));
    dark.setColor(QPalette::WindowText, Qt::white);
    gauge.setPalette(dark);
    image = gauge.grab().toImage();
    const QColor darkCool = namedColor(NamedColor::cool, Appearance::dark);
    ASSERT_NE(darkCool, namedColor(NamedColor::cool));
    EXPECT_TRUE(looksLike(image.pixelColor(offArc.toPoint()), darkCool, 0.3, QColor(30, 30, 30)));

    // A disabled phase dims the whole gauge, the track with it.
    in.phaseEnabled = false;
    gauge.setInputs(in);
    image = gauge.grab().toImage();
    EXPECT_TRUE(looksLike(image.pixelColor(offArc.toPoint()), darkCool, 0.3 * 0.7, QColor(30, 30, 30)));

    // Drawn for the target's pixels: rendered at twice the scale, the track is the circle
    // stroked at that scale, not a blown-up copy of the one for the screen.
    QImage sharp(gauge.size() * 2, QImage::Format_RGB32);
    sharp.setDevicePixelRatio(2);
    sharp.fill(QColor(30, 30, 30));
    gauge.render(&sharp);
    QImage reference(sharp.size(), QImage::Format_RGB32);
    reference.setDevicePixelRatio(2);
    reference.fill(QColor(30, 30, 30));
    {
        QPainter p(&reference);
        p.setRenderHint(QPainter::Antialiasing);
        p.setOpacity(0.7);
        QColor faint = darkCool;
        faint.setAlphaF(0.3);
        p.setPen(QPen(faint, 20, Qt::SolidLine, Qt::FlatCap));
        const double r = ThroughputGaugeView::ringRadius;
        p.drawEllipse(QRectF(gauge.ringCentre() - QPointF(r, r), QSizeF(2 * r, 2 * r)));
    }
    int worst = 0;
    for (double degrees = 120; degrees < 340; degrees += 0.5) {  // away from the arc
        const double a = degrees * M_PI / 180;
        for (double radius = 88; radius < 112; radius += 0.25) {
            const QPoint at = ((gauge.ringCentre() + QPointF(std::sin(a), -std::cos(a)) * radius) * 2).toPoint();
            const QColor x = sharp.pixelColor(at), y = reference.pixelColor(at);
            worst = std::max({worst, std::abs(x.red() - y.red()), std::abs(x.green() - y.green()),
                              std::abs(x.blue() - y.blue())});
        }
    }
    EXPECT_LE(worst, 3);
}

TEST(ThroughputGaugeView, LiveValueOnlyWhileLiveAndTheSwitchFollowsThePanel) {
    ThroughputGaugeView gauge(QStringLiteral("Read"), NamedColor::cool);
    ThroughputGaugeView::Inputs in;
    in.value = 10;
    in.liveValue = 99.9;
    in.hasChartData = true;
    gauge.setInputs(in);
    EXPECT_EQ(gauge.displayedValue(), 99.9);
    in.isPostTest = true;
    gauge.setInputs(in);
    EXPECT_EQ(gauge.displayedValue(), 10);

    struct Case { bool hover, post, running, visible, enabled; };
    const Case cases[] = {{false, false, false, true, true}, {false, false, true, false, false},
                          {true, false, true, true, false}, {false, true, false, false, true}, {true, true, false, true, true}};
    for (const Case& c : cases) {
        in.isHoveringControls = c.hover;
        in.isPostTest = c.post;
        in.isRunningTest = c.running;
        gauge.setInputs(in);
        EXPECT_EQ(gauge.phaseSwitch()->isVisibleTo(&gauge), c.visible);
        EXPECT_EQ(gauge.phaseSwitch()->isEnabled(), c.enabled);
    }
}

TEST(GaugePanelView, SlotAndPickersFollowThePointerAndTheRun) {
    GaugePanelView panel;
    render(panel, QSize(640, 250));
    GaugePanelView::Inputs in;
    panel.setInputs(in);
    // Idle, pointer away: texts and the Start button.
    EXPECT_TRUE(panel.valueText(1)->isVisibleTo(&panel));
    EXPECT_FALSE(panel.picker(1)->isVisibleTo(&panel));
    EXPECT_TRUE(panel.startStopButton()->isVisibleTo(&panel));
    EXPECT_EQ(panel.startStopButton()->text(), "Start");
    EXPECT_EQ(panel.startStopButton()->background(), namedColor(NamedColor::cool));

    // Running, pointer away: the run time; over the panel: "Stop" on warm, pickers disabled.
    in.isRunningTest = true;
    panel.setInputs(in);
    EXPECT_FALSE(isSeen(*panel.startStopButton(), panel));
    EXPECT_TRUE(panel.runTimeLabel()->isVisibleTo(&panel));
    EXPECT_EQ(panel.runTimeLabel()->text(), "00:00");
    hover(panel, true);
    EXPECT_TRUE(panel.isHoveringControls());
    EXPECT_TRUE(panel.startStopButton()->isVisibleTo(&panel));
    EXPECT_EQ(panel.startStopButton()->text(), "Stop");
    EXPECT_EQ(panel.startStopButton()->background(), namedColor(NamedColor::warm));
    EXPECT_TRUE(panel.picker(0)->isVisibleTo(&panel));
    EXPECT_FALSE(panel.picker(0)->isEnabled());

    // Stopping: gray, disabled.
    in.isStoppingTest = true;
    panel.setInputs(in);
    EXPECT_EQ(panel.startStopButton()->text(), "Stopping");
    EXPECT_FALSE(panel.startStopButton()->isEnabled());

    // Finished run on show: the run time away, the Start button over the panel.
    in = {};
    in.isPostTest = true;
    in.testRunTime = 3723.9;
    panel.setInputs(in);
    hover(panel, false);
    EXPECT_EQ(panel.runTimeLabel()->text(), "01:02:03");
    EXPECT_TRUE(panel.runTimeLabel()->isVisibleTo(&panel));
    hover(panel, true);
    EXPECT_TRUE(panel.startStopButton()->isVisibleTo(&panel));

    // Both phases off while idle: a gray Start that cannot be pressed.
    in = {};
    in.config.writePhaseEnabled = false;
    in.config.readPhaseEnabled = false;
    panel.setInputs(in);
    EXPECT_FALSE(panel.startStopButton()->isEnabled());
    QSignalSpy started(&panel, &GaugePanelView::startStopRequested);
    QTest::mouseClick(panel.startStopButton(), Qt::LeftButton);
    EXPECT_EQ(started.count(), 0);
    in.config.readPhaseEnabled = true;
    panel.setInputs(in);
    QTest::mouseClick(panel.startStopButton(), Qt::LeftButton);
    EXPECT_EQ(started.count(), 1);

    // A cycle count that is no choice still shows as itself.
    in.config.totalCycles = 3;
    panel.setInputs(in);
    EXPECT_EQ(panel.valueText(1)->text(), "3");
}

TEST(GaugePanelView, ClientRoleIgnoresThePointerAndNeverShowsTheButton) {
    GaugePanelView panel;
    render(panel, QSize(640, 250));
    hover(panel, true);
    EXPECT_TRUE(panel.isHoveringControls());
    panel.setClientMode(true);
    EXPECT_FALSE(panel.isHoveringControls());  // cleared on becoming a client
    hover(panel, true);
    EXPECT_FALSE(panel.isHoveringControls());
    EXPECT_FALSE(panel.startStopButton()->isVisibleTo(&panel));
    GaugePanelView::Inputs in;
    in.isRunningTest = true;
    in.testRunTime = 5;
    panel.setInputs(in);
    EXPECT_TRUE(panel.runTimeLabel()->isVisibleTo(&panel));
}

// With the fades running as in the app: the pointer over the panel, then away to the role
// menu, then the client role. The hover has already faded out, so becoming a client has
// nothing to fade, and the idle panel's Start button must still give way.
TEST(GaugePanelView, BecomingAClientAfterTheHoverFadedHidesTheButton) {
    GraphsAppearance::setAnimationsEnabled(true);
    const auto restore = qScopeGuard([] { GraphsAppearance::setAnimationsEnabled(false); });
    QCursor::setPos(3000, 3000);  // the real pointer stays away from the panel
    GaugePanelView panel;
    render(panel, QSize(640, 250));
    hover(panel, true);
    QTest::qWait(300);
    hover(panel, false);
    QTest::qWait(300);
    ASSERT_TRUE(panel.startStopButton()->isVisibleTo(&panel));  // idle: shown with the pointer away
    panel.setClientMode(true);
    QTest::qWait(300);
    EXPECT_FALSE(panel.startStopButton()->isVisibleTo(&panel));
    panel.setClientMode(false);
    QTest::qWait(300);
    EXPECT_TRUE(panel.startStopButton()->isVisibleTo(&panel));
}

// A value no picker offers (3 cycles, sent by a controller) still shows in the picker, and
// in the same ink as a value it offers: it is the setting, not a greyed-out hint.
TEST(GaugePanelView, AValueThatIsNoChoiceReadsLikeAChoice) {
    const auto darkestInk = [](std::int64_t cycles) {
        GaugePanelView panel;
        render(panel, QSize(640, 250));
        GaugePanelView::Inputs in;
        in.config.totalCycles = cycles;
        panel.setInputs(in);
        hover(panel, true);
        const QImage shot = panel.picker(1)->grab().toImage();
        int darkest = 255;
        for (int y = 0; y < shot.height(); ++y)
            for (int x = 0; x < shot.width() / 2; ++x) darkest = std::min(darkest, qGray(shot.pixel(x, y)));
        return darkest;
    };
    const int offered = darkestInk(2);
    EXPECT_LT(offered, 80);
    EXPECT_NEAR(darkestInk(3), offered, 25);
}

TEST(GaugePanelView, ChoosingCustomTypingReturnAndEscape) {
    GaugePanelView panel;
    render(panel, QSize(640, 250));
    GaugePanelView::Inputs in;
    in.config.customBytesValue = 1073741824;
    panel.setInputs(in);
    std::vector<TestConfiguration> edits;
    QObject::connect(&panel, &GaugePanelView::configurationEdited, [&](const TestConfiguration& c) { edits.push_back(c); });
    hover(panel, true);

    // Choosing "Custom" selects it at once and opens the popover with the size held so far.
    QComboBox* bytes = panel.picker(0);
    const int custom = bytes->findText(QStringLiteral("Custom"));
    bytes->setCurrentIndex(custom);
    emit bytes->activated(custom);
    QApplication::processEvents();
    ASSERT_FALSE(edits.empty());
    EXPECT_EQ(edits.back().selectedBytesPerCycle, BytesPerCycleOptions::custom);
    EXPECT_TRUE(edits.back().showingCustomBytesPopover);
    CustomBytesInputView* popover = panel.customBytesPopover();
    ASSERT_NE(popover, nullptr);
    EXPECT_EQ(popover->valueField()->text(), "1");
    EXPECT_EQ(popover->unit(), CustomBytesRules::ByteSizeUnit::GB);
    EXPECT_EQ(panel.valueText(0)->text(), "1 GB");

    // Leaving the panel while the popover is open keeps the pickers.
    hover(panel, false);
    EXPECT_TRUE(panel.isHoveringControls());

    // Typing "12a3" leaves 123; Return applies 123 GB and closes.
    popover->valueField()->clear();
    QTest::keyClicks(popover->valueField(), QStringLiteral("12a3"));
    EXPECT_EQ(popover->valueField()->text(), "123");
    QTest::keyClick(popover, Qt::Key_Return);
    QApplication::processEvents();
    EXPECT_EQ(edits.back().customBytesValue, 123ULL << 30);
    EXPECT_EQ(edits.back().selectedBytesPerCycle, BytesPerCycleOptions::custom);
    EXPECT_FALSE(panel.showingCustomBytesPopover());
    EXPECT_EQ(panel.customBytesPopover(), nullptr);

    // Escape closes without applying; an empty field leaves OK disabled and Return inert.
    emit bytes->activated(custom);
    QApplication::processEvents();
    popover = panel.customBytesPopover();
    ASSERT_NE(popover, nullptr);
    EXPECT_EQ(popover->valueField()->text(), "123");
    popover->valueField()->clear();
    EXPECT_FALSE(popover->okButton()->isEnabled());
    const std::size_t before = edits.size();
    QTest::keyClick(popover, Qt::Key_Return);
    EXPECT_TRUE(panel.showingCustomBytesPopover());
    QTest::keyClicks(popover->valueField(), QStringLiteral("0"));
    EXPECT_FALSE(popover->okButton()->isEnabled());  // zero is no size
    popover->valueField()->setText(QStringLiteral("16777216"));
    popover->setUnit(CustomBytesRules::ByteSizeUnit::TB);
    EXPECT_FALSE(popover->okButton()->isEnabled());  // 2^64 bytes would wrap
    QTest::keyClick(popover, Qt::Key_Escape);
    QApplication::processEvents();
    EXPECT_FALSE(panel.showingCustomBytesPopover());
    ASSERT_EQ(edits.size(), before + 1);  // only the popover flag changed
    EXPECT_EQ(edits.back().customBytesValue, 123ULL << 30);
}

// The chosen unit stands out from the other two in either appearance: a unit read wrongly
// runs a thousand times the size meant.
TEST(CustomBytesInputView, TheChosenUnitIsFilledWithTheHighlight) {
    for (const Appearance appearance : {Appearance::light, Appearance::dark}) {
        SCOPED_TRACE(appearance == Appearance::light ? "light" : "dark");
        GraphsAppearance::applyFixedLook(appearance);
        const auto restore = qScopeGuard([] { GraphsAppearance::applyFixedLook(Appearance::light); });
        CustomBytesInputView popover(1073741824);
        render(popover, popover.sizeHint());
        const QColor highlight = popover.palette().color(QPalette::Highlight);
        const auto segment = [&](const char* text) -> QAbstractButton* {
            for (QAbstractButton* button : popover.findChildren<QAbstractButton*>())
                if (button->text() == QLatin1String(text)) return button;
            return nullptr;
        };
        const auto filled = [&](const char* text) {
            QAbstractButton* button = segment(text);
            if (!button) return false;
            return looksLike(button->grab().toImage().pixelColor(4, button->height() / 2), highlight, 1, highlight);
        };
        ASSERT_NE(segment("MB"), nullptr);
        EXPECT_TRUE(filled("GB"));
        EXPECT_FALSE(filled("MB"));
        EXPECT_FALSE(filled("TB"));
        QTest::mouseClick(segment("TB"), Qt::LeftButton);
        EXPECT_EQ(popover.unit(), CustomBytesRules::ByteSizeUnit::TB);
        EXPECT_TRUE(filled("TB"));
        EXPECT_FALSE(filled("GB"));
    }
}

// The system turning dark (or light) while the popover is open: its units follow as its
// other controls do, not left in the colours they were shown in first.
TEST(CustomBytesInputView, TheUnitsFollowAnAppearanceChangeWhileOpen) {
    GraphsAppearance::applyFixedLook(Appearance::light);
    const auto restore = qScopeGuard([] { GraphsAppearance::applyFixedLook(Appearance::light); });
    CustomBytesInputView popover(1073741824);
    render(popover, popover.sizeHint());
    QApplication::setPalette(GraphsAppearance::palette(Appearance::dark));
    QApplication::processEvents();
    const QPalette dark = GraphsAppearance::palette(Appearance::dark);
    for (QAbstractButton* button : popover.findChildren<QAbstractButton*>()) {
        if (button == popover.okButton() || button == popover.cancelButton()) continue;
        SCOPED_TRACE(button->text().toStdString());
        const QColor fill = button->grab().toImage().pixelColor(4, button->height() / 2);
        const QColor expected = dark.color(button->isChecked() ? QPalette::Highlight : QPalette::Button);
        EXPECT_TRUE(looksLike(fill, expected, 1, expected, 12)) << fill.name().toStdString();
    }
}

// A click on a unit leaves the focus in the value field: the digits typed next go on
// into the size, as they did before the unit was clicked.
TEST(CustomBytesInputView, ClickingAUnitKeepsTypingInTheField) {
    auto* popover = new CustomBytesInputView(1073741824);
    popover->popUp(QRect(100, 100, 10, 10));
    QApplication::processEvents();
    ASSERT_EQ(QApplication::focusWidget(), popover->valueField());
    popover->valueField()->setText(QStringLiteral("5"));
    popover->valueField()->end(false);
    QAbstractButton* tb = nullptr;
    for (QAbstractButton* button : popover->findChildren<QAbstractButton*>())
        if (button->text() == QLatin1String("TB")) tb = button;
    ASSERT_NE(tb, nullptr);
    QTest::mouseClick(tb, Qt::LeftButton);
    QApplication::processEvents();
    EXPECT_EQ(popover->unit(), CustomBytesRules::ByteSizeUnit::TB);
    EXPECT_EQ(QApplication::focusWidget(), popover->valueField());
    QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("0"));
    EXPECT_EQ(popover->valueField()->text(), "50");
    // The units are still reached with the keyboard.
    EXPECT_EQ(pressTab(), popover->findChildren<QAbstractButton*>().value(0));
    popover->close();
}

// Custom chosen from the picker's list with the keyboard: the Return that chooses it
// must not also reach the popover it opens (which would apply the size held so far and
// close before it was seen).
TEST(GaugePanelView, ChoosingCustomWithTheKeyboardOpensThePopover) {
    auto* panel = new GaugePanelView;
    panel->setFixedSize(640, 250);
    KeyboardWindow keyboard(panel);
    ASSERT_TRUE(keyboard.active);
    GaugePanelView::Inputs in;
    in.config.customBytesValue = 1073741824;
    panel->setInputs(in);
    std::vector<TestConfiguration> edits;
    QObject::connect(panel, &GaugePanelView::configurationEdited, [&](const TestConfiguration& c) { edits.push_back(c); });
    EXPECT_EQ(pressTab(), panel->writeGauge()->phaseSwitch());
    QComboBox* bytes = panel->picker(0);
    EXPECT_EQ(pressTab(), bytes);
    QTest::keyClick(bytes, Qt::Key_Down, Qt::AltModifier);  // opens the list
    QApplication::processEvents();
    QWidget* list = QApplication::activePopupWidget();
    ASSERT_NE(list, nullptr);
    bytes->view()->setCurrentIndex(bytes->model()->index(bytes->findText(QStringLiteral("Custom")), 0));
    // As the window system delivers it: to the window that is the active popup.
    QTest::keyClick(list->windowHandle(), Qt::Key_Return);
    QApplication::processEvents();
    CustomBytesInputView* popover = panel->customBytesPopover();
    ASSERT_NE(popover, nullptr);
    EXPECT_TRUE(popover->isVisible());
    EXPECT_TRUE(panel->showingCustomBytesPopover());
    EXPECT_EQ(popover->valueField()->text(), "1");
    // The next Return is the user's own, typed in the popover.
    popover->valueField()->setText(QStringLiteral("3"));
    QTest::keyClick(QApplication::activePopupWidget()->windowHandle(), Qt::Key_Return);
    QApplication::processEvents();
    EXPECT_FALSE(panel->showingCustomBytesPopover());
    ASSERT_FALSE(edits.empty());
    EXPECT_EQ(edits.back().customBytesValue, 3ULL << 30);
}

TEST(GaugePanelView, AnOpenPickerListKeepsTheHover) {
    GaugePanelView panel;
    panel.resize(640, 250);
    panel.show();  // a real popup needs a shown window
    QApplication::processEvents();
    hover(panel, true);
    QComboBox* cycles = panel.picker(1);
    cycles->showPopup();
    QApplication::processEvents();
    ASSERT_NE(QApplication::activePopupWidget(), nullptr);
    hover(panel, false);
    EXPECT_TRUE(panel.isHoveringControls());
    cycles->hidePopup();
    QApplication::processEvents();
    hover(panel, false);
    EXPECT_FALSE(panel.isHoveringControls());
}

TEST(GaugePanelView, APointerGoneFromTheWindowEndsTheHover) {
    // On Wayland the pointer's position is known only while it is over one of the
    // program's windows: once it has gone, the last position seen (on the panel) stays.
    // The leave alone must end the hover, and the pickers fading out is no sign of a
    // closed list that would make the panel look at that stale position again.
    GaugePanelView panel;
    panel.resize(640, 250);
    panel.show();
    QApplication::processEvents();
    const StalePointerOn stale(panel);
    hover(panel, true);
    ASSERT_TRUE(panel.picker(1)->isVisibleTo(&panel));
    hover(panel, false);
    QTRY_VERIFY_WITH_TIMEOUT(!panel.picker(1)->isVisibleTo(&panel), 2000);
    QApplication::processEvents();
    EXPECT_FALSE(panel.isHoveringControls());
    EXPECT_FALSE(panel.picker(1)->isVisibleTo(&panel));
}

TEST(GaugePanelView, AnEnterRightAfterALeaveKeepsTheHover) {
    // A layout that moves widgets under a still pointer (the graph expanding) sends a
    // leave and at once an enter again: the pointer is over the panel, and the controls
    // must stay.
    GaugePanelView panel;
    panel.resize(640, 250);
    panel.show();
    QApplication::processEvents();
    hover(panel, true);
    leaveAndEnterAgain(panel);
    EXPECT_TRUE(panel.isHoveringControls());
    EXPECT_TRUE(panel.picker(1)->isVisibleTo(&panel));
}

TEST(GaugePanelView, AnotherViewsPopupDoesNotHoldTheHover) {
    // From the panel straight to a menu elsewhere: the leave comes as that menu opens
    // (before or after it is the active popup), and the pickers must still fade out.
    GaugePanelView panel;
    panel.resize(640, 250);
    panel.show();
    const std::unique_ptr<QComboBox> elsewhere = menuElsewhere();
    QCursor::setPos(panel.mapToGlobal(QPoint(panel.width() + 300, panel.height() + 300)));  // gone from the panel
    for (const bool leaveFirst : {true, false}) {
        hover(panel, true);
        ASSERT_TRUE(panel.isHoveringControls());
        leaveIntoAnotherMenu(panel, *elsewhere, leaveFirst);
        ASSERT_NE(QApplication::activePopupWidget(), nullptr);
        EXPECT_FALSE(panel.isHoveringControls()) << leaveFirst;
        elsewhere->hidePopup();
        QApplication::processEvents();
        EXPECT_FALSE(panel.isHoveringControls()) << leaveFirst;
    }
}

// The pickers and Stop show only while the pointer is over the panel; a keyboard user
// reaches them with Tab, left to right, and sees which control has the focus.
TEST(GaugePanelView, TheKeyboardReachesThePickersAndTheButtonAndShowsWhereItIs) {
    auto* panel = new GaugePanelView;
    panel->setFixedSize(640, 250);
    KeyboardWindow keyboard(panel);
    ASSERT_TRUE(keyboard.active);
    CapsuleButton* button = panel->startStopButton();
    const QColor highlight = panel->palette().color(QPalette::Highlight);
    // The ring: the highlight colour on the capsule's edge, where the fill is otherwise.
    const auto ringed = [&] {
        return looksLike(button->grab().toImage().pixelColor(1, button->height() / 2), highlight, 1, highlight, 40);
    };
    // A click leaves the focus where it was, and the pickers go with the pointer.
    hover(*panel, true);
    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_EQ(QApplication::focusWidget(), keyboard.before);
    EXPECT_FALSE(ringed());
    hover(*panel, false);
    EXPECT_FALSE(panel->isHoveringControls());
    ASSERT_FALSE(panel->picker(0)->isVisibleTo(panel));

    EXPECT_EQ(pressTab(), panel->writeGauge()->phaseSwitch());
    EXPECT_TRUE(panel->isHoveringControls());
    for (int row = 0; row < 4; ++row) EXPECT_EQ(pressTab(), panel->picker(row)) << row;
    EXPECT_EQ(pressTab(), button);
    EXPECT_TRUE(ringed());
    QSignalSpy pressed(panel, &GaugePanelView::startStopRequested);
    QTest::keyClick(button, Qt::Key_Space);
    EXPECT_EQ(pressed.count(), 1);
    EXPECT_EQ(pressTab(), panel->readGauge()->phaseSwitch());
    EXPECT_EQ(pressTab(), keyboard.before);
    EXPECT_FALSE(panel->isHoveringControls());
    EXPECT_FALSE(panel->picker(0)->isVisibleTo(panel));

    // A run disables the switches and the pickers and fades Stop out: Tab still finds it.
    GaugePanelView::Inputs running;
    running.isRunningTest = true;
    panel->setInputs(running);
    ASSERT_FALSE(isSeen(*button, *panel));
    EXPECT_EQ(pressTab(true), button);
    EXPECT_TRUE(isSeen(*button, *panel));
    EXPECT_EQ(button->text(), "Stop");
    QTest::keyClick(button, Qt::Key_Space);
    EXPECT_EQ(pressed.count(), 2);

    // While the run stops the button cannot be pressed and the focus moves on; once the
    // run has stopped it comes back to the button, so the panel still shows Start.
    GaugePanelView::Inputs stopping = running;
    stopping.isStoppingTest = true;
    panel->setInputs(stopping);
    EXPECT_NE(QApplication::focusWidget(), button);
    panel->setInputs(GaugePanelView::Inputs{});
    EXPECT_EQ(QApplication::focusWidget(), button);
    EXPECT_TRUE(panel->isHoveringControls());
    // Unless the user took the focus elsewhere meanwhile.
    auto* after = new QPushButton(QStringLiteral("After"), &keyboard.window);
    keyboard.window.layout()->addWidget(after);
    after->show();
    panel->setInputs(running);
    panel->setInputs(stopping);
    ASSERT_EQ(QApplication::focusWidget(), after);
    keyboard.before->setFocus(Qt::TabFocusReason);
    panel->setInputs(GaugePanelView::Inputs{});
    EXPECT_EQ(QApplication::focusWidget(), keyboard.before);
}

TEST(ProgressSectionView, BarHoldsItsRange) {
    ProgressSectionView progress;
    progress.setProgress(QStringLiteral("Writing cycle 1"), 0.5);
    EXPECT_EQ(progress.bar()->value(), progress.bar()->maximum() / 2);
    EXPECT_EQ(progress.messageLabel()->text(), "Writing cycle 1");
    progress.setProgress(QStringLiteral("x"), std::nan(""));
    EXPECT_EQ(progress.bar()->value(), 0);
    progress.setProgress(QStringLiteral("x"), 7);
    EXPECT_EQ(progress.bar()->value(), progress.bar()->maximum());
}
