/*
 * Lays out the write and read gauges around a column of four settings and the start/stop slot, and
 * keeps them in step with one Inputs value. Data comes in through setInputs() and is drawn by
 * refresh(); a user's change copies the current configuration, alters it and goes through edit(),
 * which stores it, announces it and redraws. When bound, bindTo() passes that announcement to the
 * model and pulls the model's values back on its signals. Separately, m_hovering and
 * m_hoverProgress fade each setting between plain text and its picker, and pointer, keyboard focus
 * and the panel's own popups together decide that state.
 */
#include "views/graphs/GaugePanelView.h"

#include "testrun/PerformanceTestViewModel.h"
#include "views/graphs/CustomBytesInputView.h"
#include "views/graphs/GraphControls.h"
#include "views/graphs/GraphsAppearance.h"
#include "views/graphs/LiveChartData.h"
#include "views/graphs/ThroughputGaugeView.h"
#include "views/graphs/chart/PanelRules.h"

#include <QApplication>
#include <QComboBox>
#include <QEnterEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QStackedLayout>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include <utility>

GaugePanelView::GaugePanelView(QWidget* parent) : QWidget(parent) { build(); }

GaugePanelView::GaugePanelView(PerformanceTestViewModel& model, QWidget* parent) : QWidget(parent) {
    // The widgets must exist before binding, since bindTo() ends with a pull that can redraw them.
    build();
    bindTo(model);
}

// Rows are 0 bytes per cycle, 1 cycles, 2 streams and 3 chunk size, the order in which build()
// adds them; other numbers are out of range.
QComboBox* GaugePanelView::picker(int row) const { return m_rows.at(static_cast<std::size_t>(row)).picker; }
QLabel* GaugePanelView::valueText(int row) const { return m_rows.at(static_cast<std::size_t>(row)).text; }

void GaugePanelView::build() {
    setAttribute(Qt::WA_Hover);
    // Focus anywhere inside counts as hovering, so that someone moving by Tab sees the pickers;
    // when it is lost, the pointer's place decides.
    m_keyboardFocus = new KeyboardFocusWithin(*this, [this] { setHovering(true); }, [this] { recheckHover(); });
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 10, 0, 0);
    auto* row = new QHBoxLayout;
    row->setSpacing(8);
    outer->addLayout(row);
    outer->addStretch();

    m_writeGauge = new ThroughputGaugeView(QStringLiteral("Write"), NamedColor::warm, this);
    m_readGauge = new ThroughputGaugeView(QStringLiteral("Read"), NamedColor::cool, this);
    auto* settings = new QWidget(this);
    settings->setFixedWidth(100);
    auto* column = new QVBoxLayout(settings);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);

    struct Spec {
        const char* label;
        const char* help;
    };
    const Spec specs[] = {
        {"Bytes Per Cycle:", "Amount of data processed in each read/write phase"},
        {"Cycles:", "Number of read/write cycles before auto-stopping"},
        {"Streams:", "Number of concurrent I/O operations"},
        {"Chunk Size:", "Size of each I/O operation"},
    };
    for (int i = 0; i < 4; ++i) {
        Row option;
        // r points at a local that is copied into m_rows at the end of the pass, so no handler
        // that outlives the pass may capture it; the handlers below go through m_rows instead.
        Row* r = &option;
        r->box = new QWidget(settings);
        // The height is the sum of the fixed parts: 16 for the caption, 2 of spacing and 21 for
        // the value, 39 in all.
        r->box->setFixedSize(100, 39);
        auto* v = new QVBoxLayout(r->box);
        v->setContentsMargins(0, 0, 0, 0);
        v->setSpacing(2);
        r->caption = new QLabel(QString::fromLatin1(specs[i].label), r->box);
        r->caption->setFont(GraphsAppearance::font(10, QFont::Bold));
        r->caption->setAlignment(Qt::AlignCenter);
        r->caption->setFixedHeight(16);
        r->caption->setToolTip(QString::fromLatin1(specs[i].help));
        v->addWidget(r->caption);
        auto* valueSlot = new QWidget(r->box);
        valueSlot->setFixedHeight(21);
        auto* stack = new QStackedLayout(valueSlot);
        // StackAll keeps the picker and the text both shown in the same place; which one is seen
        // is a matter of the opacities set in applyHoverProgress().
        stack->setStackingMode(QStackedLayout::StackAll);
        r->text = new QLabel(valueSlot);
        r->text->setTextFormat(Qt::PlainText);
        r->text->setAlignment(Qt::AlignCenter);
        r->text->setFont(GraphsAppearance::font(13));
        r->picker = new PopupAwareComboBox(valueSlot);
        // While its list is open the picker holds the hover state, so the check has to be made
        // again once the list is gone. It is queued to run after the hiding has been handled.
        connect(static_cast<PopupAwareComboBox*>(r->picker), &PopupAwareComboBox::popupHidden, this,
                [this] { QMetaObject::invokeMethod(this, [this] { recheckHover(); }, Qt::QueuedConnection); });
        r->picker->setFont(GraphsAppearance::font(12));
        r->picker->setCursor(Qt::PointingHandCursor);
        r->picker->setAccessibleName(QString::fromLatin1(specs[i].label));
        stack->addWidget(r->picker);
        stack->addWidget(r->text);
        v->addWidget(valueSlot);
        column->addWidget(r->box, 0, Qt::AlignHCenter);
        m_rows.push_back(option);
    }
    // Each item carries its value as data, and refresh() looks the current setting up with
    // findData(). The stored variant types, qulonglong for the two enums and qlonglong for the
    // counts, are the same in both places and should be changed together.
    for (BytesPerCycleOptions option : allCases<BytesPerCycleOptions>())
        m_rows[0].picker->addItem(label(option), QVariant::fromValue<qulonglong>(rawValue(option)));
    for (std::int64_t n : PanelRules::cycleChoices()) m_rows[1].picker->addItem(QString::number(n), QVariant::fromValue<qlonglong>(n));
    for (std::int64_t n : PanelRules::streamChoices()) {
        m_rows[2].picker->addItem(QString::number(n), QVariant::fromValue<qlonglong>(n));
        m_rows[2].picker->setItemData(m_rows[2].picker->count() - 1, QString::fromLatin1(specs[2].help), Qt::ToolTipRole);
    }
    for (ThroughputTestOptions option : allCases<ThroughputTestOptions>())
        m_rows[3].picker->addItem(label(option), QVariant::fromValue<qulonglong>(rawValue(option)));

    // activated is emitted for a user's choice only, not for setCurrentIndex(), so refresh() can
    // move the pickers without causing an edit.
    connect(m_rows[0].picker, &QComboBox::activated, this, [this](int index) { chooseBytesPerCycle(index); });
    connect(m_rows[1].picker, &QComboBox::activated, this, [this](int index) {
        // The whole current configuration is copied and one field changed, so the other settings
        // travel along untouched.
        TestConfiguration config = m_inputs.config;
        config.totalCycles = m_rows[1].picker->itemData(index).toLongLong();
        edit(config);
    });
    connect(m_rows[2].picker, &QComboBox::activated, this, [this](int index) {
        TestConfiguration config = m_inputs.config;
        config.queueDepth = m_rows[2].picker->itemData(index).toLongLong();
        edit(config);
    });
    connect(m_rows[3].picker, &QComboBox::activated, this, [this](int index) {
        TestConfiguration config = m_inputs.config;
        config.selectedFileSize = static_cast<ThroughputTestOptions>(m_rows[3].picker->itemData(index).toULongLong());
        edit(config);
    });

    m_slot = new QWidget(settings);
    m_slot->setFixedSize(100, 36);
    auto* slotStack = new QStackedLayout(m_slot);
    slotStack->setStackingMode(QStackedLayout::StackAll);
    m_button = new CapsuleButton(m_slot);
    m_runTime = new QLabel(m_slot);
    m_runTime->setFont(GraphsAppearance::headline());
    m_runTime->setAlignment(Qt::AlignCenter);
    // The button sits in a holder because the stacked layout would stretch it over the slot; the
    // holder centres it at its own size, and it is the holder that applyHoverProgress() fades.
    auto* buttonHolder = new QWidget(m_slot);
    auto* buttonRow = new QHBoxLayout(buttonHolder);
    buttonRow->setContentsMargins(0, 0, 0, 0);
    buttonRow->addWidget(m_button, 0, Qt::AlignCenter);
    slotStack->addWidget(buttonHolder);
    slotStack->addWidget(m_runTime);
    column->addSpacing(5);
    column->addWidget(m_slot, 0, Qt::AlignHCenter);
    connect(m_button, &QAbstractButton::clicked, this, [this] { emit startStopRequested(); });
    // Tab goes left to right, over whichever of them are shown.
    setTabChain({m_writeGauge->phaseSwitch(), m_rows[0].picker, m_rows[1].picker, m_rows[2].picker, m_rows[3].picker,
                 m_button, m_readGauge->phaseSwitch()});

    row->addStretch();
    row->addWidget(m_writeGauge, 0, Qt::AlignTop);
    row->addStretch();
    row->addWidget(settings, 0, Qt::AlignTop);
    row->addStretch();
    row->addWidget(m_readGauge, 0, Qt::AlignTop);
    row->addStretch();

    connect(m_writeGauge, &ThroughputGaugeView::phaseEnabledToggled, this, [this](bool on) {
        TestConfiguration config = m_inputs.config;
        config.writePhaseEnabled = on;
        edit(config);
    });
    connect(m_readGauge, &ThroughputGaugeView::phaseEnabledToggled, this, [this](bool on) {
        TestConfiguration config = m_inputs.config;
        config.readPhaseEnabled = on;
        edit(config);
    });

    // refresh() asks this animation for its state, so it has to be created before the palette
    // callback below, which refreshes, is installed.
    m_hoverAnimation = makeHoverFade(this, [this](double progress) { applyHoverProgress(progress); });
    // The pickers' tint, the values' grey and the button's colour follow the appearance.
    GraphsAppearance::followPalette(*this, [this] {
        applyColors();
        refresh();
    });
}

void GaugePanelView::applyColors() {
    QPalette tinted = palette();
    tinted.setColor(QPalette::Highlight, GraphsAppearance::named(*this, NamedColor::cool));
    // A value that is no choice shows as the picker's placeholder; it is the setting in
    // force, so it takes the text's ink rather than a hint's grey.
    for (const auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
        tinted.setColor(group, QPalette::PlaceholderText, tinted.color(group, QPalette::Text));
    for (Row& r : m_rows) {
        r.picker->setPalette(tinted);
        QPalette textPalette = r.text->palette();
        textPalette.setColor(QPalette::WindowText, GraphsAppearance::secondaryText(*this));
        r.text->setPalette(textPalette);
    }
}

void GaugePanelView::bindTo(PerformanceTestViewModel& model) {
    LiveChartData& live = LiveChartData::of(model);
    // Builds a complete snapshot from a fresh Inputs each time, so a value the model no longer
    // has, such as the MTU when there is no interface information, falls back to its default. The
    // four signals below share it, and setInputs() drops the pulls that bring nothing new.
    auto pull = [this, &model, &live] {
        Inputs in;
        in.writeValue = model.testProgress().writeValue();
        in.readValue = model.testProgress().readValue();
        in.liveWrite = live.liveWrite();
        in.liveRead = live.liveRead();
        in.hasChartData = !model.graphState().chartData().empty();
        in.networkMaxSpeedMbps = model.networkState().networkMaxSpeedMbps();
        in.dynamicMaxY = live.maxY();
        if (const auto& info = model.networkState().networkInterfaceInfo()) in.interfaceMTU = info->mtu;
        in.isPostTest = model.executionState().isPostTestView();
        in.config = model.testConfig();
        // Whether the custom size popover is showing is the panel's own affair. Without this line
        // a pull arriving while it is open would overwrite the flag with the model's copy, and the
        // hover state would no longer be held.
        in.config.showingCustomBytesPopover = m_inputs.config.showingCustomBytesPopover;
        in.isRunningTest = model.executionState().isRunningTest();
        in.isStoppingTest = model.executionState().isStoppingTest();
        in.testRunTime = model.executionState().testRunTime();
        setInputs(in);
    };
    connect(&live, &LiveChartData::updated, this, pull);
    connect(&model.testProgress(), &TestProgress::changed, this, pull);
    connect(&model.executionState(), &TestExecutionState::changed, this, pull);
    connect(&model, &PerformanceTestViewModel::changed, this, pull);
    connect(this, &GaugePanelView::configurationEdited, &model, [this, &model, pull](const TestConfiguration& config) {
        const bool popover = config.showingCustomBytesPopover;
        // Refused while a run is on or a start waits for the clients: the model's values,
        // unchanged, are shown again over what the click put in a switch or a picker.
        if (!model.setTestConfig(config)) {
            pull();
            // pull() redraws only if the model's values differ from m_inputs; this call puts the
            // widgets right in the other case too.
            refresh();
        }
        // The flag the edit carried stays in force whether or not the model took the
        // configuration.
        m_inputs.config.showingCustomBytesPopover = popover;
    });
    pull();
}

void GaugePanelView::setInputs(const Inputs& inputs) {
    // Called at every tick of the live graph; most ticks change nothing here.
    if (inputs == m_inputs) return;
    m_inputs = inputs;
    refresh();
}

void GaugePanelView::setClientMode(bool clientMode) {
    if (m_clientMode == clientMode) return;
    m_clientMode = clientMode;
    // A client's panel does not follow the pointer; it starts from the resting look.
    if (clientMode) setHovering(false);
    refresh();
}

// Stores before emitting, so that a pull made by a listener is compared with the edited values and
// can replace them; the refresh afterwards draws whatever m_inputs then holds. Pass a copy, as the
// callers here do, and not m_inputs.config itself, which a listener may overwrite during the emit.
void GaugePanelView::edit(const TestConfiguration& config) {
    m_inputs.config = config;
    emit configurationEdited(config);
    refresh();
}

void GaugePanelView::chooseBytesPerCycle(int index) {
    const auto option = static_cast<BytesPerCycleOptions>(m_rows[0].picker->itemData(index).toULongLong());
    TestConfiguration config = m_inputs.config;
    // Set before the popover exists, so the panel already counts as holding the pointer in the gap
    // between the choice and the queued opening.
    if (option == BytesPerCycleOptions::custom) config.showingCustomBytesPopover = true;
    config.selectedBytesPerCycle = option;
    edit(config);
    // Once the event that chose it is handled: a Return that chose it in the list goes on
    // to whatever popup is then in front, and the popover would take it as its OK.
    if (option == BytesPerCycleOptions::custom)
        QMetaObject::invokeMethod(this, [this] {
            // The flag is read again because it may have been cleared by the time this runs.
            if (m_inputs.config.showingCustomBytesPopover) openCustomBytesPopover();
        }, Qt::QueuedConnection);
}

// Opens at most one popover, started with the stored custom size. Pressing OK leads to two edits:
// applied stores the size while the flag is still set, then dismissed clears the flag. Cancel
// leads to the second only.
void GaugePanelView::openCustomBytesPopover() {
    if (m_popover) return;
    m_popover = new CustomBytesInputView(m_inputs.config.customBytesValue, this);
    connect(m_popover, &CustomBytesInputView::applied, this, [this](std::uint64_t bytes) {
        TestConfiguration config = m_inputs.config;
        config.customBytesValue = bytes;
        config.selectedBytesPerCycle = BytesPerCycleOptions::custom;
        edit(config);
    });
    connect(m_popover, &CustomBytesInputView::dismissed, this, [this] {
        // With the flag already cleared there is nothing to record, and no second edit is sent
        // out.
        if (!m_inputs.config.showingCustomBytesPopover) return;
        TestConfiguration config = m_inputs.config;
        config.showingCustomBytesPopover = false;
        edit(config);
        // The pointer may have left while the popover held it.
        QMetaObject::invokeMethod(this, [this] { recheckHover(); }, Qt::QueuedConnection);
    });
    const QWidget* anchor = m_rows[0].box;
    // The anchor is the whole first row, caption included, in global coordinates as popUp()
    // expects.
    m_popover->popUp(QRect(anchor->mapToGlobal(QPoint(0, 0)), anchor->size()));
}

void GaugePanelView::enterEvent(QEnterEvent* event) {
    QWidget::enterEvent(event);
    m_crossings.entered();
    setHovering(true);
}

void GaugePanelView::leaveEvent(QEvent* event) {
    QWidget::leaveEvent(event);
    // The panel's own popups (a picker's list, the custom size) take the pointer without
    // it leaving the panel: the hover state stays until the popup has closed.
    if (holdsPointerInPopup()) return;
    // The popups are asked about again when the callback runs, and focus inside the panel keeps
    // the hover state on although the pointer has left.
    m_crossings.left(*this, [this] {
        if (!holdsPointerInPopup()) setHovering(m_keyboardFocus->held());
    });
}

// Asking for an active popup is not enough: the flag also covers the time after "custom" is chosen
// and before its popover is on the screen.
bool GaugePanelView::holdsPointerInPopup() const {
    return ownsActivePopup(*this) || m_inputs.config.showingCustomBytesPopover;
}

// Works the state out afresh from the focus and the cursor's real position, for moments when no
// enter or leave event can be relied on, such as after a popup has closed.
void GaugePanelView::recheckHover() {
    if (holdsPointerInPopup()) return;
    setHovering(m_keyboardFocus->held() || rect().contains(mapFromGlobal(QCursor::pos())));
}

// Three cases stop here: a client's panel never turns the hover on, an open custom size popover
// keeps it from turning off, and an unchanged state does nothing. In client mode an unchanged
// state does go on, which is what setClientMode() depends on.
void GaugePanelView::setHovering(bool hovering) {
    if (m_clientMode && hovering) return;
    if (m_inputs.config.showingCustomBytesPopover && !hovering) return;
    if (m_hovering == hovering && !m_clientMode) return;
    // Set before the fade starts, because applyHoverProgress() reads it for the pickers.
    m_hovering = hovering;
    runHoverFade(*m_hoverAnimation, m_hoverProgress, hovering, [this](double progress) { applyHoverProgress(progress); });
    refresh();
}

// Progress runs from 0, the resting look, to 1, the controls. At 0.25 a row's text has opacity
// 0.75 and its picker 0.25.
void GaugePanelView::applyHoverProgress(double progress) {
    m_hoverProgress = progress;
    for (Row& r : m_rows) {
        setFadedOpacity(r.text, 1 - progress);
        // The last argument follows the state being faded to and not the progress, so it changes
        // at the start of a fade.
        setFadedOpacity(r.picker, progress, m_hovering);
    }
    // The same rule is asked twice, once as if the pointer were away and once as if it were over
    // the panel, to learn what the slot shows at either end of the fade. For a client both calls
    // are the same, so hovering changes nothing there.
    const auto away = PanelRules::slotContent(m_clientMode, false, m_inputs.isPostTest, m_inputs.isRunningTest, m_inputs.testRunTime);
    const auto over = PanelRules::slotContent(m_clientMode, !m_clientMode, m_inputs.isPostTest, m_inputs.isRunningTest,
                                              m_inputs.testRunTime);
    // Adds the share of each end that shows this content. If both ends show the button, progress
    // 0.25 gives 0.75 + 0.25 = 1 and it does not flicker; if only the hovered end does, it gets
    // 0.25.
    auto opacityOf = [&](PanelRules::Slot slot) {
        return (away == slot ? 1 - progress : 0.0) + (over == slot ? progress : 0.0);
    };
    // A run disables every other control: Stop, though faded out, is there for Tab, and
    // the focus it takes shows it.
    setFadedOpacity(m_button->parentWidget(), opacityOf(PanelRules::Slot::button), over == PanelRules::Slot::button);
    setFadedOpacity(m_runTime, opacityOf(PanelRules::Slot::runTime));
}

// Redraws everything from m_inputs and m_hovering. Setting the widgets can lead back here, for
// instance through a focus change; such a nested call is dropped, not postponed, so the guard must
// be released at the end of each full pass.
void GaugePanelView::refresh() {
    if (m_refreshing) return;
    m_refreshing = true;
    const TestConfiguration& c = m_inputs.config;
    m_rows[0].text->setText(PanelRules::bytesPerCycleText(c.selectedBytesPerCycle, c.customBytesValue));
    m_rows[1].text->setText(QString::number(c.totalCycles));
    m_rows[2].text->setText(QString::number(c.queueDepth));
    m_rows[3].text->setText(label(c.selectedFileSize));
    // findData() gives -1 for a value that is not in the list, and setting that index clears the
    // selection, which makes the box show its placeholder text.
    auto select = [](QComboBox* box, const QVariant& value) {
        const int index = box->findData(value);
        box->setCurrentIndex(index);
        // A value that is no choice (3 cycles set elsewhere) still shows as itself.
        if (index < 0) box->setPlaceholderText(value.toString());
    };
    select(m_rows[0].picker, QVariant::fromValue<qulonglong>(rawValue(c.selectedBytesPerCycle)));
    select(m_rows[1].picker, QVariant::fromValue<qlonglong>(c.totalCycles));
    select(m_rows[2].picker, QVariant::fromValue<qlonglong>(c.queueDepth));
    select(m_rows[3].picker, QVariant::fromValue<qulonglong>(rawValue(c.selectedFileSize)));
    for (Row& r : m_rows) r.picker->setEnabled(!m_inputs.isRunningTest);

    const auto look = PanelRules::startStopLook(m_inputs.isStoppingTest, m_inputs.isRunningTest,
                                                c.writePhaseEnabled, c.readPhaseEnabled);
    m_button->setText(look.text);
    m_button->setBackground(GraphsAppearance::named(*this, look.background));
    // Read before setEnabled(), since disabling the focused button takes the focus away from it.
    const bool hadFocus = m_button->hasFocus();
    m_button->setEnabled(look.enabled);
    // Remembers that the button lost the focus by being disabled, and where the focus went,
    // possibly nowhere. When the button is enabled again it takes the focus back only if that has
    // not moved since. The request waits while the button stays disabled and is used up at the
    // first enabled pass, so a user who has moved on is not pulled back later.
    if (hadFocus && !look.enabled) {
        m_returnFocus = true;
        m_focusWentTo = QApplication::focusWidget();
    } else if (look.enabled && std::exchange(m_returnFocus, false) && QApplication::focusWidget() == m_focusWentTo) {
        m_button->setFocus(Qt::OtherFocusReason);
    }
    // Follows setText(), because the hint depends on the text; a size kept from the earlier text
    // could cut off a longer one.
    m_button->setFixedSize(m_button->sizeHint());
    m_runTime->setText(PanelRules::formatTime(m_inputs.testRunTime));

    // Values common to both gauges are filled in once and copied; only the speed, the live speed
    // and the phase switch differ between write and read.
    ThroughputGaugeView::Inputs gauge;
    gauge.maxSpeedMbps = m_inputs.networkMaxSpeedMbps;
    gauge.dynamicMaxY = m_inputs.dynamicMaxY;
    gauge.interfaceMTU = m_inputs.interfaceMTU;
    gauge.isPostTest = m_inputs.isPostTest;
    gauge.isRunningTest = m_inputs.isRunningTest;
    gauge.isHoveringControls = m_hovering;
    gauge.hasChartData = m_inputs.hasChartData;
    ThroughputGaugeView::Inputs write = gauge, read = gauge;
    write.value = m_inputs.writeValue;
    write.liveValue = m_inputs.liveWrite;
    write.phaseEnabled = c.writePhaseEnabled;
    read.value = m_inputs.readValue;
    read.liveValue = m_inputs.liveRead;
    read.phaseEnabled = c.readPhaseEnabled;
    m_writeGauge->setInputs(write);
    m_readGauge->setInputs(read);
    // A change of run state can alter what the slot shows without any change of hover, so the
    // opacities are set again here. During a fade this is left to the animation, as jumping to the
    // end value would cut it short.
    if (m_hoverAnimation->state() != QAbstractAnimation::Running) applyHoverProgress(m_hovering ? 1 : 0);
    m_refreshing = false;
}
