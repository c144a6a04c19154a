/*
 * Lays out a live graph panel (captions, plot, speed readouts and a row of interface controls) and
 * keeps it in step with a test's state. With a model bound, each LiveChartData update is gathered
 * into one Inputs snapshot, which setInputs() compares with the one before and refresh() hands on
 * to the footer, the speeds and the plot. Changes the user makes to the time window, the expansion
 * or the interface are kept here first, then sent as signals that bindTo() writes back to the
 * model. A separate hover state, fed by pointer, keyboard focus and popups, fades the controls in
 * and out. The monitor has to be set before the inputs, because taking new inputs may restart or
 * reconfigure it.
 */
#include "views/graphs/CombinedGraphsView.h"

#include "core/AppSettings.h"
#include "interface_monitor/NetworkInterfaceMonitor.h"
#include "testrun/ChartSmoothing.h"
#include "testrun/PerformanceTestViewModel.h"
#include "testrun/TestRunRules.h"
#include "views/graphs/GraphControls.h"
#include "views/graphs/GraphIndicators.h"
#include "views/graphs/GraphsAppearance.h"
#include "views/graphs/chart/InterfaceTexts.h"
#include "views/graphs/chart/MarkerLayout.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QStackedLayout>
#include <QVBoxLayout>
#include <QVariantAnimation>

CombinedGraphsView::CombinedGraphsView(QWidget* parent) : QWidget(parent) { build(); }

// The widgets have to exist before binding, since bindTo() ends by pushing the model's current
// state into them.
CombinedGraphsView::CombinedGraphsView(PerformanceTestViewModel& model, QWidget* parent) : QWidget(parent) {
    build();
    bindTo(model);
}

// Runs once, from either constructor. The closing refresh() works on default inputs, so a view
// without a model is laid out too.
void CombinedGraphsView::build() {
    setAttribute(Qt::WA_Hover);
    // Gaining keyboard focus shows the controls at once. Losing it only asks recheckHover(),
    // because the pointer may still be over the view and should keep them up.
    m_keyboardFocus = new KeyboardFocusWithin(*this, [this] { setHovered(true); }, [this] { recheckHover(); });
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);

    // Each caption is remembered with its named colour rather than a fixed one, so applyColors()
    // can tint it again when the palette changes.
    auto caption = [this](const QString& text, NamedColor color) {
        auto* label = new QLabel(text, this);
        label->setFont(GraphsAppearance::caption());
        m_captions.push_back({label, color});
        label->setMaximumWidth(120);
        label->setContentsMargins(0, 0, 6, 0);
        return label;
    };

    auto* header = new QHBoxLayout;
    header->setContentsMargins(4, 0, 4, 0);
    header->addWidget(caption(QStringLiteral("Capture"), NamedColor::warm), 0, Qt::AlignBottom);
    header->addStretch();
    m_upload = new SpeedIndicator(true, this);
    header->addWidget(m_upload, 0, Qt::AlignBottom);
    header->addSpacing(6);
    column->addLayout(header);

    m_plot = new GraphPlotView(this);
    column->addWidget(m_plot);

    auto* footer = new QHBoxLayout;
    footer->setContentsMargins(4, 0, 4, 0);
    footer->addWidget(caption(QStringLiteral("Playback"), NamedColor::cool), 0, Qt::AlignTop);
    footer->addStretch();
    // One parent for the whole control group, so refreshFooter() can hide it with a single call.
    m_controls = new QWidget(this);
    auto* controls = new QHBoxLayout(m_controls);
    controls->setContentsMargins(0, 0, 0, 8);
    controls->setSpacing(8);
    m_overlaySwitch = new MiniSwitch(m_controls);
    m_overlaySwitch->setChecked(true);
    m_overlaySwitch->setFixedSize(36, 24);
    m_overlaySwitch->setAccessibleName(QStringLiteral("Network overlay"));
    controls->addWidget(m_overlaySwitch);
    controls->addSpacing(8);
    m_labelOrSelector = new QWidget(m_controls);
    m_labelOrSelector->setFixedSize(220, 24);
    auto* stack = new QStackedLayout(m_labelOrSelector);
    // StackAll keeps both the selector and the label visible, one over the other, which lets
    // applyHover() cross-fade them. The default mode would show only one at a time.
    stack->setStackingMode(QStackedLayout::StackAll);
    m_selector = new PopupAwareComboBox(m_labelOrSelector);
    // The recheck is queued so that it runs after the list has finished closing; while a popup is
    // still active, recheckHover() changes nothing.
    connect(static_cast<PopupAwareComboBox*>(m_selector), &PopupAwareComboBox::popupHidden, this, [this] {
        QMetaObject::invokeMethod(this, [this] { recheckHover(); }, Qt::QueuedConnection);
    });
    m_selector->setFont(GraphsAppearance::font(12));
    m_selector->setCursor(Qt::PointingHandCursor);
    m_interfaceLabel = new QLabel(m_labelOrSelector);
    m_interfaceLabel->setTextFormat(Qt::PlainText);
    m_interfaceLabel->setAlignment(Qt::AlignCenter);
    m_interfaceLabel->setFont(GraphsAppearance::font(12));
    stack->addWidget(m_selector);
    stack->addWidget(m_interfaceLabel);
    controls->addWidget(m_labelOrSelector);
    m_status = new QLabel(m_controls);
    m_status->setTextFormat(Qt::PlainText);
    m_status->setFont(GraphsAppearance::footnote());
    m_status->setAlignment(Qt::AlignCenter);
    m_status->setWordWrap(true);
    controls->addWidget(m_status);
    m_info = new SymbolButton(SymbolButton::Symbol::info, m_controls);
    m_info->setFixedSize(36, 14);
    m_info->setToolTip(QStringLiteral("Interface details"));
    m_info->setAccessibleName(QStringLiteral("Interface details"));
    controls->addWidget(m_info);
    footer->addWidget(m_controls, 0, Qt::AlignTop);
    footer->addStretch();
    m_download = new SpeedIndicator(false, this);
    footer->addWidget(m_download, 0, Qt::AlignTop);
    footer->addSpacing(10);
    column->addLayout(footer);
    // Collapsed, the rows keep to the top; expanded, the plot takes the spare height.
    column->addStretch(1);
    // Kept for refresh(), which shifts the spare height between the plot and the last item of this
    // layout. The stretch just added must therefore stay last.
    m_column = column;

    // The window is stored before the signal goes out, so when the model sends the same value
    // back, setInputs() sees no change and the monitor is not configured a second time.
    connect(m_plot, &GraphPlotView::timeWindowChangeRequested, this, [this](double window) {
        m_inputs.timeWindow = window;
        handleTimeWindowChange(window);
        emit timeWindowChangeRequested(window);
    });
    connect(m_plot, &GraphPlotView::expandToggled, this, [this](bool expanded) {
        m_inputs.isGraphExpanded = expanded;
        emit graphExpandedChangeRequested(expanded);
        refresh();
    });
    connect(m_plot, &GraphPlotView::resumeLiveRequested, this, &CombinedGraphsView::resumeLiveRequested);
    // The clicked signal comes from the user only. The setChecked() in refreshFooter() does not
    // raise it, so updating the switch cannot loop back here.
    connect(m_overlaySwitch, &QAbstractButton::clicked, this, [this](bool on) {
        m_showNetworkOverlay = on;
        refresh();
    });
    connect(m_selector, &QComboBox::activated, this,
            [this](int index) { chooseInterface(m_selector->itemData(index).toString()); });
    connect(m_info, &QAbstractButton::clicked, this, &CombinedGraphsView::openInfoPopover);
    // The overlay switch and the details button are only faded out, so Tab always finds
    // the first: it shows the rest, which follow it in the order Tab takes.
    setTabChain({m_overlaySwitch, m_plot->resumeButton(), m_plot->expandButton(), m_plot->zoomOutButton(),
                 m_plot->zoomInButton(), m_selector, m_info});

    m_hoverAnimation = makeHoverFade(this, [this](double progress) { applyHover(progress); });
    GraphsAppearance::followPalette(*this, [this] { applyColors(); });
    refresh();
    applyHover(0);
}

// Each label's own palette is copied and only its text role replaced, so the other roles stay as
// they were.
void CombinedGraphsView::applyColors() {
    for (const auto& [label, color] : m_captions) {
        QPalette p = label->palette();
        p.setColor(QPalette::WindowText, GraphsAppearance::named(*this, color));
        label->setPalette(p);
    }
    QPalette secondary = m_interfaceLabel->palette();
    secondary.setColor(QPalette::WindowText, GraphsAppearance::secondaryText(*this));
    m_interfaceLabel->setPalette(secondary);
    m_overlaySwitch->setTint(GraphsAppearance::named(*this, NamedColor::cool));
    m_info->setColors(GraphsAppearance::named(*this, NamedColor::cool), QColor());
}

// Call once per view, as a second call would add another set of connections beside the first. The
// pull lambda holds references to the model and its live data, so both must last as long as the
// connection that uses them.
void CombinedGraphsView::bindTo(PerformanceTestViewModel& model) {
    LiveChartData& live = LiveChartData::of(model);
    auto pull = [this, &model, &live] {
        const GraphState& graph = model.graphState();
        const NetworkMonitoringState& network = model.networkState();
        const TestExecutionState& run = model.executionState();
        Inputs in;
        in.series = live.series();
        in.newestPointTime = live.newestPointTime();
        in.clients = live.clients();
        in.networkChartData = network.networkChartData();
        for (const TimelineMarker& marker : graph.timelineMarkers()) in.timelineMarkers.push_back(marker);
        const auto& points = graph.chartData();
        // With no chart points an empty time is passed in place of the last timestamp. If the rule
        // gives no time either, referenceTime stays unset and effectiveReferenceTime() settles it
        // from the newest point or the clock.
        if (const auto reference = TestRunRules::graphReferenceTime(
                run.isWaitingForClients(), run.isRunningTest(), run.finalReferenceTime(),
                points.empty() ? std::nullopt : std::optional<WallTime>(points.back().timestamp), wallNow()))
            in.referenceTime = secondsSince1970(*reference);
        in.maxY = live.maxY();
        in.timeWindow = graph.graphHistoryDuration();
        in.samplingRate = graph.samplingRate();
        in.isRunningTest = run.isRunningTest();
        in.isPostTestView = run.isPostTestView();
        in.isNetworkLocation = network.isNetworkLocation();
        in.isGraphExpanded = graph.isGraphExpanded();
        in.restartMonitoring = network.restartMonitoringTrigger();
        Corvidlink::NetworkInterfaceMonitor* monitor = network.networkMonitor();
        // The interface the monitor is really on wins over the one selected in the model, which
        // serves when there is no monitor or it reports none.
        in.interfaceID = monitor && monitor->currentInterfaceID() ? *monitor->currentInterfaceID()
                                                                    : network.selectedMonitorInterface();
        in.availableInterfaces = network.availableInterfaces();
        in.networkRawSpeed = network.networkRawSpeed();
        in.hasResumeLive = true;
        in.smoothingWindow = currentSmoothingWindow;
        // The monitor goes first: setInputs() may restart or reconfigure m_monitor, and that must
        // reach the new monitor rather than the previous one.
        setMonitor(monitor);
        setInputs(std::move(in));
    };
    connect(&live, &LiveChartData::updated, this, pull);
    connect(this, &CombinedGraphsView::timeWindowChangeRequested, &model,
            [&model](double window) { model.graphState().setGraphHistoryDuration(window); });
    connect(this, &CombinedGraphsView::graphExpandedChangeRequested, &model,
            [&model](bool expanded) { model.graphState().setIsGraphExpanded(expanded); });
    // Clearing the trigger completes the restart request. setInputs() reacts only to a change from
    // false to true, so a trigger left at true would hide the next request.
    connect(this, &CombinedGraphsView::restartMonitoringHandled, &model,
            [&model] { model.networkState().setRestartMonitoringTrigger(false); });
    connect(this, &CombinedGraphsView::interfaceSelected, &model,
            [&model](const QString& id) { model.networkState().setSelectedMonitorInterface(id); });
    connect(this, &CombinedGraphsView::resumeLiveRequested, &model, [&model] { model.resumeNetworkMonitoring(); });
    // Shows the present state at once instead of waiting for the first update.
    pull();
}

// Moves the three signal connections from the old monitor to the new one, or just drops them for
// null. On the first call the stored connections are empty and disconnecting them does nothing.
void CombinedGraphsView::setMonitor(Corvidlink::NetworkInterfaceMonitor* monitor) {
    if (m_monitor == monitor) return;
    disconnect(m_inConnection);
    disconnect(m_outConnection);
    disconnect(m_monitoringConnection);
    m_monitor = monitor;
    if (monitor) {
        // A new reading touches only the two speed readouts. The full refresh is left to a start
        // or stop of monitoring, so a reading does not cost a pass over the plot.
        m_inConnection = connect(monitor, &Corvidlink::NetworkInterfaceMonitor::currentThroughputInChanged, this,
                                 [this] { refreshSpeeds(); });
        m_outConnection = connect(monitor, &Corvidlink::NetworkInterfaceMonitor::currentThroughputOutChanged, this,
                                  [this] { refreshSpeeds(); });
        m_monitoringConnection = connect(monitor, &Corvidlink::NetworkInterfaceMonitor::isMonitoringChanged, this,
                                         [this] { refresh(); });
    }
    refresh();
}

// In client mode the status line takes the place of the selector, and the resume button is not
// offered.
void CombinedGraphsView::setClientMode(bool clientMode) {
    if (m_clientMode == clientMode) return;
    m_clientMode = clientMode;
    refresh();
}

double CombinedGraphsView::effectiveReferenceTime() const {
    return MarkerLayout::effectiveReferenceTime(m_inputs.referenceTime, m_inputs.newestPointTime,
                                                secondsSince1970(wallNow()));
}

// Swaps in the new snapshot first, so the handlers below read the new values while `before` shows
// what changed. A local interface choice outlives updates that repeat the old id: with "en0" in
// the inputs and "en1" just chosen, another "en0" leaves "en1" selected, and only a different id
// replaces it.
void CombinedGraphsView::setInputs(Inputs inputs) {
    const Inputs before = std::exchange(m_inputs, std::move(inputs));
    if (!m_appeared) {
        m_appeared = true;
        if (m_localSelected.isEmpty()) m_localSelected = m_inputs.interfaceID;
    } else if (m_inputs.interfaceID != before.interfaceID) {
        m_localSelected = m_inputs.interfaceID;
    }
    // Acts on the change to true only, so further updates that arrive before the trigger is
    // cleared do not restart the monitor again.
    if (m_inputs.restartMonitoring && !before.restartMonitoring) handleRestartMonitoringChange(true);
    if (m_inputs.timeWindow != before.timeWindow) handleTimeWindowChange(m_inputs.timeWindow);
    refresh();
}

// The handled signal is sent even when there is no monitor to restart, so the request does not
// stay pending in the model.
void CombinedGraphsView::handleRestartMonitoringChange(bool requested) {
    if (!requested) return;
    if (m_monitor) m_monitor->restartMonitoring(m_inputs.interfaceID);
    // Cleared on the next turn, so the request still reads true for the rest of this update.
    QMetaObject::invokeMethod(this, [this] { emit restartMonitoringHandled(); }, Qt::QueuedConnection);
}

void CombinedGraphsView::handleTimeWindowChange(double window) {
    // While a finished run is on show only the drawing changes; while live, the monitor
    // keeps exactly the history the graph can show.
    if (m_inputs.isPostTestView || !m_monitor || !m_monitor->isMonitoring()) return;
    m_monitor->updateConfiguration(m_inputs.samplingRate, window);
}

// The local choice is set before the signal, so an update caused by the signal already finds it.
// An empty id changes the local selection only and is not passed to the model.
void CombinedGraphsView::chooseInterface(const QString& id) {
    if (id == m_localSelected) return;
    m_localSelected = id;
    if (!id.isEmpty()) emit interfaceSelected(id);
    refresh();
}

// Does nothing while a popover is present. If there is no monitor, no provider or no id, the
// popover still opens, with empty details.
void CombinedGraphsView::openInfoPopover() {
    if (m_popover) return;
    const QString id = InterfaceTexts::effectiveInterface(m_localSelected, m_inputs.interfaceID);
    std::optional<Corvidlink::NetworkInterfaceInfo> info;
    if (m_monitor && m_monitor->interfaceInfoProvider() && !id.isEmpty())
        info = m_monitor->interfaceInfoProvider()->interfaceInfo(id);
    m_popover = new InterfaceInfoPopover(id, info, this);
    connect(m_popover, &InterfaceInfoPopover::dismissed, this, [this] {
        QMetaObject::invokeMethod(this, [this] { recheckHover(); }, Qt::QueuedConnection);
    });
    // The anchor is the button's rectangle in screen coordinates: its top left corner mapped to
    // global, with its own size.
    m_popover->popUp(QRect(m_info->mapToGlobal(QPoint(0, 0)), m_info->size()));
}

void CombinedGraphsView::enterEvent(QEnterEvent* event) {
    QWidget::enterEvent(event);
    m_crossings.entered();
    setHovered(true);
}

// While a popup of this view is open the leave is ignored, and the popup's closing triggers
// recheckHover() instead. The callback tests for a popup again when it runs, and keyboard focus
// keeps the controls shown though the pointer has gone.
void CombinedGraphsView::leaveEvent(QEvent* event) {
    QWidget::leaveEvent(event);
    if (ownsActivePopup(*this)) return;  // the selector's list or the details hold the pointer
    m_crossings.left(*this, [this] {
        if (!ownsActivePopup(*this)) setHovered(m_keyboardFocus->held());
    });
}

// Works out the hover state afresh from focus and the real cursor position, for moments such as a
// closing popup when no enter or leave event can be relied on.
void CombinedGraphsView::recheckHover() {
    if (!ownsActivePopup(*this)) setHovered(m_keyboardFocus->held() || rect().contains(mapFromGlobal(QCursor::pos())));
}

// m_hovered is set before the fade starts because applyHover() passes it on as the state being
// faded to. The fade is given the progress reached so far, so it can turn round halfway.
void CombinedGraphsView::setHovered(bool hovered) {
    if (m_hovered == hovered) return;
    m_hovered = hovered;
    runHoverFade(*m_hoverAnimation, m_hoverProgress, hovered, [this](double progress) { applyHover(progress); });
}

void CombinedGraphsView::applyHover(double progress) {
    m_hoverProgress = progress;
    m_plot->setOverlayOpacity(progress, m_hovered);
    m_overlaySwitch->setOpacity(progress);
    m_info->setOpacity(progress);
    // The exact opposite of statusMode in refreshFooter(); the two conditions must change
    // together. At progress 0.25 the selector gets opacity 0.25 and the label lying over it 0.75.
    const bool selectorMode = !m_clientMode && !m_inputs.availableInterfaces.empty();
    if (selectorMode) {
        setFadedOpacity(m_selector, progress, m_hovered);
        setFadedOpacity(m_interfaceLabel, 1 - progress);
    }
}

// The readouts are shown only while the overlay is on, no finished run is on view and the monitor
// is running. Outgoing traffic feeds the upload readout, incoming the download.
void CombinedGraphsView::refreshSpeeds() {
    const bool live = m_showNetworkOverlay && !m_inputs.isPostTestView && m_monitor && m_monitor->isMonitoring();
    m_upload->setShown(live);
    m_download->setShown(live);
    if (live) {
        m_upload->setSpeed(m_monitor->currentThroughputOut());
        m_download->setSpeed(m_monitor->currentThroughputIn());
    }
}

void CombinedGraphsView::refreshFooter() {
    // What the footer shows changes with these alone: a tick of the traffic leaves it be.
    FooterKey key{m_appeared, m_clientMode, m_showNetworkOverlay, m_inputs.isNetworkLocation, m_inputs.interfaceID,
                  m_localSelected, m_inputs.availableInterfaces, m_inputs.networkRawSpeed, m_monitor.data()};
    const bool statusMode = m_clientMode || m_inputs.availableInterfaces.empty();
    // The status line reads the interface's details, which may change on their own.
    if (m_footerKey == key && !statusMode) return;
    // A footer without interface controls (no list, not a network share) turns the
    // network overlay off each time it comes to be; the switch turns it on again.
    const bool hasControls = !m_inputs.availableInterfaces.empty() || m_inputs.isNetworkLocation;
    // Until the first setInputs() the inputs are mere defaults and must not count as a footer that
    // lost its controls. Afterwards only the step from controls to none turns the overlay off.
    // When the controls come back, it stays off until the user switches it on.
    if (m_appeared) {
        if (!hasControls && m_footerHadControls) m_showNetworkOverlay = false;
        m_footerHadControls = hasControls;
    }
    m_controls->setVisible(hasControls);
    m_overlaySwitch->setChecked(m_showNetworkOverlay);

    m_status->setVisible(statusMode);
    m_labelOrSelector->setVisible(!statusMode);
    if (statusMode) {
        std::optional<Corvidlink::NetworkInterfaceInfo> info;
        if (m_monitor && m_monitor->interfaceInfoProvider() && !m_inputs.interfaceID.isEmpty())
            info = m_monitor->interfaceInfoProvider()->interfaceInfo(m_inputs.interfaceID);
        m_status->setText(InterfaceTexts::interfaceStatusText(m_inputs.interfaceID, info, m_inputs.networkRawSpeed));
    } else {
        m_interfaceLabel->setText(
            InterfaceTexts::interfaceLabel(m_localSelected, m_inputs.interfaceID, m_inputs.availableInterfaces));
        const auto items = InterfaceTexts::selectorItems(m_localSelected, m_inputs.availableInterfaces);
        // Equal counts are checked first, which also keeps the loop's index within `items`: with 3
        // entries shown and 2 wanted, the loop does not run at all.
        bool same = m_selector->count() == static_cast<int>(items.size());
        for (int i = 0; same && i < m_selector->count(); ++i)
            same = m_selector->itemText(i) == items[static_cast<std::size_t>(i)].text &&
                   m_selector->itemData(i).toString() == items[static_cast<std::size_t>(i)].value;
        // Clearing the box drops its current entry, so the list is rebuilt only when a text or
        // value differs.
        if (!same) {
            m_selector->clear();
            for (const auto& item : items) m_selector->addItem(item.text, item.value);
        }
        // Set even when the list is unchanged, as the selection can change alone. An id that is
        // not in the list gives index -1, which leaves nothing selected. The activated signal is
        // not raised by this.
        m_selector->setCurrentIndex(m_selector->findData(m_localSelected));
    }
    // The mode or the visible widgets may have changed, so the opacities are set again at the
    // current progress, without starting a new fade.
    applyHover(m_hoverProgress);

    // The key was built before the overlay could be turned off above, so it takes the final value
    // before it is stored.
    key.showNetworkOverlay = m_showNetworkOverlay;
    m_footerKey = std::move(key);
}

// A call that arrives while another is running is dropped, so each way out must clear the flag.
// The footer goes first because it may turn off the overlay, which the speeds and the plot then
// read.
void CombinedGraphsView::refresh() {
    if (m_refreshing) return;
    m_refreshing = true;
    refreshFooter();
    refreshSpeeds();

    GraphPlotView::Inputs plot;
    plot.series = m_inputs.series;
    plot.clients = m_inputs.clients;
    plot.traffic = m_inputs.networkChartData;
    plot.markers = m_inputs.timelineMarkers;
    // With neither a reference time nor a newest point, there is only the clock to go by, and the
    // plot is told so.
    plot.referenceFollowsNow = !m_inputs.referenceTime && !m_inputs.newestPointTime;
    plot.referenceTime = effectiveReferenceTime();
    plot.maxY = m_inputs.maxY;
    plot.timeWindow = m_inputs.timeWindow;
    plot.isRunningTest = m_inputs.isRunningTest;
    plot.showNetworkOverlay = m_showNetworkOverlay;
    plot.showResumeLive = !m_clientMode && m_inputs.isPostTestView && !m_inputs.isRunningTest && m_inputs.hasResumeLive;
    plot.isGraphExpanded = m_inputs.isGraphExpanded;
    plot.developerMode = AppSettings::developerMode();
    plot.smoothingWindow = m_inputs.smoothingWindow;
    m_plot->setInputs(std::move(plot));
    // The layout is touched only when the expansion changes, not on each data update. m_layoutDone
    // forces the first pass, when the flags may already be equal.
    if (m_inputs.isGraphExpanded == m_layoutExpanded && m_layoutDone) {
        m_refreshing = false;
        return;
    }
    m_layoutExpanded = m_inputs.isGraphExpanded;
    m_layoutDone = true;
    // Expanded, the plot has stretch 1 and the trailing spacer 0; collapsed, the values are
    // swapped.
    m_column->setStretchFactor(m_plot, m_inputs.isGraphExpanded ? 1 : 0);
    m_column->setStretch(m_column->count() - 1, m_inputs.isGraphExpanded ? 0 : 1);
    if (m_inputs.isGraphExpanded) {
        m_plot->setMinimumHeight(280 + 20);
        // setFixedHeight() in the other branch sets the maximum as well as the minimum, so the
        // maximum has to be released here. Otherwise the plot would stay at 300 pixels after
        // expanding.
        m_plot->setMaximumHeight(QWIDGETSIZE_MAX);
        m_plot->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    } else {
        m_plot->setFixedHeight(280 + 20);
        m_plot->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }
    m_refreshing = false;
}
