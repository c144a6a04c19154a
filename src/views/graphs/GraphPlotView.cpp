#include "views/graphs/GraphPlotView.h"

#include "core/Format.h"
#include "views/graphs/GraphControls.h"
#include "views/graphs/GraphsAppearance.h"
#include "views/graphs/chart/ChartAxes.h"
#include "views/graphs/chart/ChartPainters.h"
#include "views/graphs/chart/InterfaceTexts.h"
#include "views/graphs/chart/NamedColors.h"

#include <QFontMetricsF>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <QVariantAnimation>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {
constexpr double dotArea = 24;
constexpr double normalDotSize = 8;
constexpr double hoveredDotSize = 12;
// The overlay's buttons keep this far from the plot's edges.
constexpr int overlayPadding = 8;
constexpr int expandButtonSize = 28;
// The top-right corner the expand button takes, from the plot's right edge.
constexpr double expandButtonSlot = overlayPadding + expandButtonSize;
QColor withAlpha(QColor c, double alpha) {
    c.setAlphaF(static_cast<float>(alpha));
    return c;
}
}  // namespace

GraphPlotView::GraphPlotView(QWidget* parent) : QWidget(parent) {
    setMouseTracking(true);
    // The plot and the time labels cover every pixel: a frame of the sliding graph
    // repaints this widget alone, not the views behind it.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setMinimumHeight(280 + static_cast<int>(ChartPainters::timeLabelsHeight));

    m_zoomAnimation = new QVariantAnimation(this);
    m_zoomAnimation->setEasingCurve(GraphsAppearance::easeInOut());
    connect(m_zoomAnimation, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
        m_displayedWindow = v.toDouble();
        update();
    });

    m_zoomBox = new QWidget(this);
    m_zoomOut = new SymbolButton(SymbolButton::Symbol::zoomOut, m_zoomBox);
    m_zoomIn = new SymbolButton(SymbolButton::Symbol::zoomIn, m_zoomBox);
    for (SymbolButton* button : {m_zoomOut, m_zoomIn}) button->setFixedSize(30, 30);
    m_zoomOut->setToolTip(QStringLiteral("Zoom out"));
    m_zoomIn->setToolTip(QStringLiteral("Zoom in"));
    m_zoomOut->setAccessibleName(QStringLiteral("Zoom out"));
    m_zoomIn->setAccessibleName(QStringLiteral("Zoom in"));
    m_windowLabel = new QLabel(m_zoomBox);
    m_windowLabel->setAlignment(Qt::AlignCenter);
    m_windowLabel->setFixedWidth(45);
    QFont digits(QStringLiteral("DejaVu Sans Mono"));
    digits.setPixelSize(12);
    m_windowLabel->setFont(digits);
    m_zoomBox->setFixedSize(8 + 30 + 8 + 45 + 8 + 30 + 8, 8 + 30 + 8);
    m_zoomOut->move(8, 8);
    m_windowLabel->setGeometry(8 + 30 + 8, 8, 45, 30);
    m_zoomIn->move(8 + 30 + 8 + 45 + 8, 8);
    connect(m_zoomOut, &QAbstractButton::clicked, this, [this] { zoomTo(ChartAxes::zoomedOut(m_inputs.timeWindow)); });
    connect(m_zoomIn, &QAbstractButton::clicked, this, [this] { zoomTo(ChartAxes::zoomedIn(m_inputs.timeWindow)); });

    m_expand = new SymbolButton(SymbolButton::Symbol::expand, this);
    m_expand->setFixedSize(expandButtonSize, expandButtonSize);
    m_expand->setCornerRadius(4);
    connect(m_expand, &QAbstractButton::clicked, this, [this] { emit expandToggled(!m_inputs.isGraphExpanded); });

    m_resume = new SymbolButton(SymbolButton::Symbol::play, this);
    m_resume->setText(QStringLiteral("Resume Live"));
    m_resume->setToolTip(QStringLiteral("Resume live network monitoring"));
    m_resume->setFixedSize(m_resume->sizeHint());
    connect(m_resume, &QAbstractButton::clicked, this, [this] { emit resumeLiveRequested(); });

    m_repaintTimer.setSingleShot(true);
    connect(&m_repaintTimer, &QTimer::timeout, this, [this] { update(); });
    m_dotTimer.setInterval(16);
    connect(&m_dotTimer, &QTimer::timeout, this, [this] { stepDotAnimations(); });
    // The controls' colours follow the appearance; they are not set at every tick, which
    // would re-polish the controls each time.
    GraphsAppearance::followPalette(*this, [this] {
        const QColor primary = GraphsAppearance::primaryText(*this);
        const QColor cool = GraphsAppearance::named(*this, NamedColor::cool);
        m_zoomOut->setColors(primary, withAlpha(cool, 0.1));
        m_zoomIn->setColors(primary, withAlpha(cool, 0.1));
        QPalette secondary = m_windowLabel->palette();
        secondary.setColor(QPalette::WindowText, GraphsAppearance::secondaryText(*this));
        m_windowLabel->setPalette(secondary);
        m_expand->setColors(primary, withAlpha(primary, 0.1));
        m_resume->setColors(Qt::white, withAlpha(cool, 0.85));
    });
    setOverlayOpacity(0);
    setInputs(m_inputs);
}

QRectF GraphPlotView::plotRect() const {
    return QRectF(0, 0, width(), std::max(0.0, height() - ChartPainters::timeLabelsHeight));
}

double GraphPlotView::currentReference() const {
    return m_inputs.referenceFollowsNow ? secondsSince1970(wallNow()) : m_inputs.referenceTime;
}

void GraphPlotView::setInputs(Inputs inputs) {
    const double previousWindow = m_inputs.timeWindow;
    m_inputs = std::move(inputs);
    if (m_inputs.timeWindow != previousWindow && m_zoomAnimation->state() != QAbstractAnimation::Running)
        m_displayedWindow = m_inputs.timeWindow;
    if (m_zoomAnimation->state() != QAbstractAnimation::Running && m_displayedWindow != m_inputs.timeWindow)
        m_displayedWindow = m_inputs.timeWindow;
    // The controls follow the window, the expanded flag and the resume button alone,
    // none of which a tick of the traffic changes.
    const ControlsKey controls{m_inputs.timeWindow, m_inputs.isGraphExpanded, m_inputs.showResumeLive};
    if (controls != m_controlsKey) {
        m_controlsKey = controls;
        m_zoomOut->setEnabled(ChartAxes::canZoomOut(m_inputs.timeWindow));
        m_zoomIn->setEnabled(ChartAxes::canZoomIn(m_inputs.timeWindow));
        m_windowLabel->setText(ChartAxes::windowText(m_inputs.timeWindow));
        m_expand->setSymbol(m_inputs.isGraphExpanded ? SymbolButton::Symbol::collapse : SymbolButton::Symbol::expand);
        m_expand->setToolTip(m_inputs.isGraphExpanded ? QStringLiteral("Collapse graph") : QStringLiteral("Expand graph"));
        m_expand->setAccessibleName(m_expand->toolTip());
        layoutOverlay();
    }
    scheduleRepaint();
}

void GraphPlotView::scheduleRepaint() {
    // Between runs the graph only slides with the interface's traffic: four frames a
    // second show that as well as ten and cost far less. A run is drawn at every change.
    if (!m_inputs.referenceFollowsNow || m_inputs.isRunningTest || !m_lastPaint.isValid() ||
        m_lastPaint.elapsed() >= idleFrameMilliseconds || !m_frameClock.isValid()) {
        m_repaintTimer.stop();
        m_frameClock.start();
        m_nextFrame = idleFrameMilliseconds;
        update();
        return;
    }
    // The idle frames ride on the updates (the refresh's ticks), so drawing one never
    // wakes the event loop by itself: a frame is due every 250 ms and the first update
    // less than a frame slack before that time draws it. Ten updates a second give
    // frames 200 and 300 ms apart, four a second.
    const qint64 now = m_frameClock.elapsed();
    if (now >= m_nextFrame - idleFrameSlack) {
        m_repaintTimer.stop();
        m_nextFrame = std::max(m_nextFrame + idleFrameMilliseconds, now + idleFrameMilliseconds - idleFrameSlack);
        update();
        return;
    }
    // Should the updates stop, the last one is still drawn, a little after its frame was due.
    if (!m_repaintTimer.isActive())
        m_repaintTimer.start(static_cast<int>(m_nextFrame + idleFrameSlack - now));
}

void GraphPlotView::setOverlayOpacity(double opacity, bool present) {
    const bool changed = opacity != m_overlayOpacity;
    m_overlayOpacity = opacity;
    m_overlayPresent = present;
    setFadedOpacity(m_zoomBox, opacity, present);
    setFadedOpacity(m_expand, opacity, present);
    if (m_inputs.showResumeLive) setFadedOpacity(m_resume, opacity, present);
    else m_resume->hide();
    // The owner applies its hover state at every refresh; only a change is worth a frame.
    if (changed) update();
}

void GraphPlotView::layoutOverlay() {
    const QRectF plot = plotRect();
    m_resume->move(overlayPadding, overlayPadding);
    m_expand->move(static_cast<int>(plot.width()) - overlayPadding - m_expand->width(), overlayPadding);
    m_zoomBox->move(static_cast<int>((plot.width() - m_zoomBox->width()) / 2),
                    static_cast<int>(plot.height()) - overlayPadding - m_zoomBox->height());
    if (m_inputs.showResumeLive) setFadedOpacity(m_resume, m_overlayOpacity, m_overlayPresent);
    else m_resume->hide();
}

void GraphPlotView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    layoutOverlay();
}

void GraphPlotView::zoomTo(double window) {
    if (window == m_inputs.timeWindow) return;
    const double from = m_displayedWindow;
    m_inputs.timeWindow = window;
    emit timeWindowChangeRequested(window);
    setInputs(m_inputs);
    const int duration = GraphsAppearance::duration(500);
    m_zoomAnimation->stop();
    if (duration == 0) {
        m_displayedWindow = window;
        update();
        return;
    }
    m_zoomAnimation->setStartValue(from);
    m_zoomAnimation->setEndValue(window);
    m_zoomAnimation->setDuration(duration);
    m_zoomAnimation->start();
}

bool GraphPlotView::refreshBackground(const QRectF& plot) {
    const auto labels = ChartAxes::yAxisLabels(m_inputs.maxY);
    const BackgroundKey key{plot.size(), labels, palette().color(QPalette::Window).rgba(), devicePixelRatioF()};
    if (key == m_backgroundKey) return false;
    const qreal ratio = devicePixelRatioF();
    // Opaque on the window's colour: the data is drawn onto a copy of it, and each frame
    // copies that rather than blending a layer over the grid.
    m_background = QImage((plot.size() * ratio).toSize(), QImage::Format_RGB32);
    m_background.setDevicePixelRatio(ratio);
    m_background.fill(palette().color(QPalette::Window));
    QPainter p(&m_background);
    const QRectF local(QPointF(0, 0), plot.size());
    p.fillRect(local, withAlpha(GraphsAppearance::named(*this, NamedColor::cool), 0.1));
    ChartPainters::paintGrid(p, local, 60, 10, withAlpha(GraphsAppearance::primaryText(*this), 0.1));
    ChartPainters::paintYAxisLabels(p, local, m_inputs.maxY, {ChartPainters::captionFont(), namedColor(NamedColor::gray)});
    p.setRenderHint(QPainter::Antialiasing);
    p.fillRect(QRectF(0, std::floor(local.height() / 2), local.width(), 1), withAlpha(namedColor(NamedColor::gray), 0.5));
    m_backgroundKey = key;
    return true;
}

void GraphPlotView::paintTimeLabels(QPainter& painter, const QRectF& strip, double timeWindow) {
    // The labels change only with the width, the window and the run state; measuring and
    // shaping them at every frame of the sliding idle graph cost more than the graph.
    const QColor ink = namedColor(NamedColor::gray);
    const TimeLabelsKey key{strip.width(), timeWindow, m_inputs.isRunningTest, devicePixelRatioF(), ink.rgba(),
                            palette().color(QPalette::Window).rgba()};
    if (key != m_timeLabelsKey) {
        const qreal ratio = devicePixelRatioF();
        m_timeLabels = QPixmap((strip.size() * ratio).toSize());
        m_timeLabels.setDevicePixelRatio(ratio);
        m_timeLabels.fill(palette().color(QPalette::Window));
        QPainter p(&m_timeLabels);
        ChartPainters::paintTimeLabels(p, QRectF(QPointF(0, 0), strip.size()), timeWindow, m_inputs.isRunningTest, 80,
                                       {ChartPainters::captionFont(), ink});
        m_timeLabelsKey = key;
    }
    painter.drawPixmap(strip.topLeft(), m_timeLabels);
}

std::vector<MarkerLayout::PlacedMarker> GraphPlotView::placedMarkers() const {
    const QRectF plot = plotRect();
    return MarkerLayout::placeMarkers(m_inputs.markers, plot.width(), plot.height(), currentReference(), m_displayedWindow);
}

std::optional<QUuid> GraphPlotView::markerAt(QPointF position) const {
    std::optional<QUuid> found;
    // Later dots lie above earlier ones: the last one under the point wins.
    for (const auto& placed : placedMarkers()) {
        const QRectF box(placed.centre - QPointF(dotArea / 2, dotArea / 2), QSizeF(dotArea, dotArea));
        if (box.contains(position)) found = placed.marker.id;
    }
    return found;
}

void GraphPlotView::setHovered(std::optional<QUuid> id) {
    if (m_hovered == id) return;
    m_hovered = id;
    setCursor(id ? Qt::PointingHandCursor : Qt::ArrowCursor);
    if (id) m_dotProgress.try_emplace(*id, 0.0);
    if (!GraphsAppearance::animationsEnabled()) {
        for (auto& [dot, progress] : m_dotProgress) progress = (m_hovered && dot == *m_hovered) ? 1 : 0;
        update();
        return;
    }
    if (!m_dotTimer.isActive()) m_dotTimer.start();
}

void GraphPlotView::stepDotAnimations() {
    const double step = 0.016 / 0.2;
    bool moving = false;
    for (auto it = m_dotProgress.begin(); it != m_dotProgress.end();) {
        const double target = (m_hovered && it->first == *m_hovered) ? 1 : 0;
        double& p = it->second;
        p = target > p ? std::min(target, p + step) : std::max(target, p - step);
        moving = moving || p != target;
        if (p == 0 && target == 0) it = m_dotProgress.erase(it);
        else ++it;
    }
    if (!moving) m_dotTimer.stop();
    update();
}

void GraphPlotView::mouseMoveEvent(QMouseEvent* event) {
    setHovered(markerAt(event->position()));
    QWidget::mouseMoveEvent(event);
}

void GraphPlotView::mousePressEvent(QMouseEvent* event) {
    if (const auto id = markerAt(event->position())) {
        m_pressed = id;
        setHovered(id);  // a click shows the message; it never hides it
        update();
        return;
    }
    QWidget::mousePressEvent(event);
}

void GraphPlotView::mouseReleaseEvent(QMouseEvent* event) {
    if (m_pressed) {
        m_pressed.reset();
        update();
    }
    QWidget::mouseReleaseEvent(event);
}

void GraphPlotView::leaveEvent(QEvent* event) {
    setHovered(std::nullopt);
    QWidget::leaveEvent(event);
}

void GraphPlotView::paintMarkers(QPainter& p, const QRectF& plot,
                                 const std::vector<MarkerLayout::PlacedMarker>& placed) {
    const Appearance look = GraphsAppearance::appearanceOf(*this);
    for (const auto& dot : placed) {
        const auto found = m_dotProgress.find(dot.marker.id);
        const double progress = found == m_dotProgress.end() ? 0 : found->second;
        const double scale = (m_pressed && *m_pressed == dot.marker.id) ? 0.9 : 1.0;
        const double diameter = (normalDotSize + (hoveredDotSize - normalDotSize) * progress) * scale;
        const QPointF centre = plot.topLeft() + dot.centre;
        // A soft black shadow at a third of full strength, blurred over one point (two while
        // the bubble shows): the dot's edge sits at half strength, the blur fades out past it.
        const double blur = 1 + progress;
        const double radius = diameter / 2;
        const double outer = radius + blur;
        QRadialGradient shadow(centre, outer);
        shadow.setColorAt(std::max(0.0, (radius - blur) / outer), QColor(0, 0, 0, 84));
        shadow.setColorAt(radius / outer, QColor(0, 0, 0, 42));
        shadow.setColorAt(1, QColor(0, 0, 0, 0));
        p.setPen(Qt::NoPen);
        p.setBrush(shadow);
        p.drawEllipse(centre, outer, outer);
        p.setBrush(markerColor(dot.marker.color(), look));
        p.setPen(QPen(Qt::white, (1 + progress) * scale));
        p.drawEllipse(centre, diameter / 2, diameter / 2);
    }
}

QRectF GraphPlotView::bubbleRect(const MarkerLayout::PlacedMarker& dot) const {
    const QFontMetricsF metrics(ChartPainters::captionFont());
    const QSizeF size(metrics.horizontalAdvance(dot.marker.message) + 12, metrics.height() + 12);
    const QPointF centre = plotRect().topLeft() + dot.centre - QPointF(0, 24);
    // Over the dot, moved aside only as far as the view's edges ask: the newest markers
    // sit at the right edge, and their messages are read whole.
    const double half = size.width() / 2;
    const double x = size.width() + 4 >= width() ? width() / 2.0 : std::clamp(centre.x(), half + 2, width() - half - 2);
    const double y = std::max(centre.y(), size.height() / 2 + 1);
    return QRectF(QPointF(x - half, y - size.height() / 2), size);
}

std::optional<QRectF> GraphPlotView::hoveredBubbleRect() const {
    if (!m_hovered) return std::nullopt;
    for (const auto& dot : placedMarkers())
        if (dot.marker.id == *m_hovered) return bubbleRect(dot);
    return std::nullopt;
}

void GraphPlotView::paintBubble(QPainter& p, const MarkerLayout::PlacedMarker& dot, double progress) {
    if (progress <= 0) return;
    const QRectF full = bubbleRect(dot);
    const double scale = 0.01 + 0.99 * progress;
    p.save();
    p.setOpacity(progress);
    p.translate(QPointF(full.center().x(), full.bottom()));
    p.scale(scale, scale);
    const QRectF box(-full.width() / 2, -full.height(), full.width(), full.height());
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0, 0, 0, 178));
    p.drawRoundedRect(box, 4, 4);
    p.setFont(ChartPainters::captionFont());
    p.setPen(Qt::white);
    p.drawText(box, Qt::AlignCenter | Qt::TextSingleLine, dot.marker.message);
    p.restore();
}

void GraphPlotView::paintDataLayers(QImage& layer, const QRectF& plot, const ChartPainters::Window& window,
                                    Appearance look) {
    // Every line in drawing order: the run's areas, the clients' outlines, the traffic.
    struct Line {
        const ChartLines::DirectionSeries* series = nullptr;  // none: a traffic line
        bool upward = true;
        ChartPainters::LineStyle style;
        ChartLines::Polyline stroked;  // a traffic line, found once for all strips
    };
    std::vector<Line> lines;
    const ChartLines::ChartSeries empty;
    const ChartLines::ChartSeries& series = m_inputs.series ? *m_inputs.series : empty;
    lines.push_back({&series.writes, true, {withAlpha(namedColor(NamedColor::warm, look), 0.5), std::nullopt}, {}});
    lines.push_back({&series.reads, false, {withAlpha(namedColor(NamedColor::cool, look), 0.5), std::nullopt}, {}});
    for (std::size_t i = 0; i < m_inputs.clients.size(); ++i) {
        const auto& client = m_inputs.clients[i];
        if (!client.series) continue;
        const QPen pen = ChartPainters::outlinePen(withAlpha(clientOverlayColor(i), 0.7), 1.5);
        lines.push_back({&client.series->writes, true, {std::nullopt, pen}, {}});
        lines.push_back({&client.series->reads, false, {std::nullopt, pen}, {}});
    }
    const std::size_t trafficFrom = lines.size();
    if (m_inputs.showNetworkOverlay) {
        lines.push_back({nullptr, true, {std::nullopt, ChartPainters::outlinePen(namedColor(NamedColor::warm, look), 2)}, {}});
        lines.push_back({nullptr, false, {std::nullopt, ChartPainters::outlinePen(namedColor(NamedColor::cool, look), 2)}, {}});
    }
    // Other clients' outlines are what costs: with them, every strip of the layer finds
    // the run's and the clients' lines over its own columns and draws them, all strips at
    // once. The run's own areas and the traffic take a millisecond or two on this thread,
    // less than waking the pool at every frame of the sliding graph.
    const bool together = !m_inputs.clients.empty();
    const ChartLines::TimeAxis time = ChartPainters::timeAxis(plot, window);
    const ChartLines::ValueAxis value = ChartPainters::valueAxis(plot, window);
    const auto samples = m_inputs.traffic.samples();
    for (std::size_t i = trafficFrom; i < lines.size(); ++i)
        lines[i].stroked = ChartLines::networkTrafficLine(samples, time, value, lines[i].upward);
    // The legend lies over the clients' outlines and under the traffic lines. It sits on
    // whole device pixels, so each strip blends the same pixels of it. It keeps to the
    // top-right corner left of the expand button, which shows there whenever the pointer
    // is over the graph and would otherwise cover the first names.
    const QImage* legend = m_inputs.clients.empty() ? nullptr : &clientLegend();
    const qreal ratio = layer.devicePixelRatio();
    const double legendRight = plot.right() - expandButtonSlot - 6;
    const QPointF legendAt = legend ? QPointF(std::floor((legendRight - m_legendSize.width()) * ratio) / ratio,
                                              std::floor((plot.top() + 6) * ratio) / ratio)
                                    : QPointF();
    m_legendRect = legend ? QRectF(legendAt, m_legendSize) : QRectF();
    ChartPainters::paintInStrips(layer, together ? ChartPainters::stripsFor(layer) : 1,
                                 [&](QPainter& p, ChartLines::DrawnRange strip) {
        // A few pixels beyond the strip: strokes reach into it from there.
        const ChartLines::DrawnRange drawn{strip.left - plot.left() - 3, strip.right - plot.left() + 3};
        for (std::size_t i = 0; i < trafficFrom; ++i) {
            const Line& line = lines[i];
            const ChartLines::ChartLine found = ChartLines::testChartLine(*line.series, time, value, line.upward, drawn);
            if (line.style.fill) ChartPainters::paintChartLine(p, plot, found, line.style);
            else ChartPainters::paintPolyline(p, plot, ChartPainters::joinedOutline(found), *line.style.stroke);
        }
        if (legend) p.drawImage(legendAt, *legend);
        for (std::size_t i = trafficFrom; i < lines.size(); ++i)
            ChartPainters::paintPolyline(p, plot, lines[i].stroked, *lines[i].style.stroke);
    });
}

const QImage& GraphPlotView::clientLegend() {
    LegendKey key;
    // Host names come from peers and result files: as the report draws them.
    for (const auto& client : m_inputs.clients) key.names << Format::displayText(client.name, 64);
    key.window = palette().color(QPalette::Window).rgba();
    key.text = GraphsAppearance::secondaryText(*this).rgba();
    key.ratio = devicePixelRatioF();
    if (key == m_legendKey && !m_legend.isNull()) return m_legend;
    const QFont nameFont = GraphsAppearance::font(9);
    const QFontMetricsF metrics(nameFont);
    double textWidth = 0;
    for (const QString& name : key.names) textWidth = std::max(textWidth, metrics.horizontalAdvance(name));
    const double rowHeight = std::max(6.0, metrics.height());
    const auto rows = static_cast<double>(key.names.size());
    const QRectF box(0, 0, 4 + 6 + 4 + textWidth + 4, 4 + rowHeight * rows + 2 * (rows - 1) + 4);
    m_legendSize = box.size();
    m_legend = QImage(std::ceil(box.width() * key.ratio), std::ceil(box.height() * key.ratio),
                      QImage::Format_ARGB32_Premultiplied);
    m_legend.setDevicePixelRatio(key.ratio);
    m_legend.fill(Qt::transparent);
    QPainter p(&m_legend);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(withAlpha(QColor::fromRgba(key.window), 0.85));
    p.drawRoundedRect(box, 4, 4);
    p.setFont(nameFont);
    for (qsizetype i = 0; i < key.names.size(); ++i) {
        const double y = 4 + static_cast<double>(i) * (rowHeight + 2);
        p.setPen(Qt::NoPen);
        p.setBrush(clientOverlayColor(static_cast<std::size_t>(i)));
        p.drawEllipse(QRectF(4, y + (rowHeight - 6) / 2, 6, 6));
        p.setPen(QColor::fromRgba(key.text));
        p.drawText(QRectF(14, y, textWidth + 2, rowHeight), Qt::AlignLeft | Qt::AlignVCenter, key.names[i]);
    }
    p.end();
    m_legendKey = std::move(key);
    return m_legend;
}

void GraphPlotView::paintEvent(QPaintEvent*) {
    m_lastPaint.start();
    QPainter p(this);
    const QRectF plot = plotRect();
    const bool newBackground = refreshBackground(plot);
    p.setRenderHint(QPainter::Antialiasing);

    const ChartPainters::Window window{currentReference(), m_displayedWindow, m_inputs.maxY};
    // The data layers change only with the data, the window, the scale and the look: a
    // repaint for the pointer, a bubble or a fade reuses them whatever the run's length.
    const Appearance look = GraphsAppearance::appearanceOf(*this);
    ChartLayerKey key;
    key.series = m_inputs.series.get();
    key.seriesRevision = m_inputs.series ? m_inputs.series->revision : 0;
    for (const auto& client : m_inputs.clients)
        key.clients.emplace_back(client.series.get(), client.series ? client.series->revision : 0);
    key.traffic = m_inputs.showNetworkOverlay ? m_inputs.traffic.samples().data() : nullptr;
    key.trafficSize = m_inputs.showNetworkOverlay ? m_inputs.traffic.size() : 0;
    key.referenceTime = window.referenceTime;
    key.timeWindow = window.timeWindow;
    key.maxY = window.maxY.value_or(-1);
    key.size = plot.size().toSize();
    key.ratio = devicePixelRatioF();
    key.dark = look == Appearance::dark;
    if (m_background.isNull()) {
        m_chartLayer = QImage();  // no room to draw in
    } else if (newBackground || !(key == m_chartLayerKey) || m_chartLayer.isNull()) {
        // The data is drawn straight onto a copy of the background, pixels the chart
        // painters write directly.
        if (m_chartLayer.size() != m_background.size() || m_chartLayer.format() != m_background.format())
            m_chartLayer = QImage(m_background.size(), m_background.format());
        std::memcpy(m_chartLayer.bits(), m_background.constBits(), static_cast<std::size_t>(m_background.sizeInBytes()));
        m_chartLayer.setDevicePixelRatio(key.ratio);
        paintDataLayers(m_chartLayer, QRectF(QPointF(0, 0), plot.size()), window, look);
        m_chartLayerKey = std::move(key);
    }
    p.drawImage(plot.topLeft(), m_chartLayer);

    const auto placed = MarkerLayout::placeMarkers(m_inputs.markers, plot.width(), plot.height(), window.referenceTime,
                                                   window.timeWindow);
    paintMarkers(p, plot, placed);

    // The zoom controls' background and the developer badge fade with the overlay.
    if (m_overlayOpacity > 0) {
        p.save();
        p.setOpacity(m_overlayOpacity);
        QColor inverted = GraphsAppearance::primaryText(*this);
        inverted.setRgb(255 - inverted.red(), 255 - inverted.green(), 255 - inverted.blue());
        p.setPen(Qt::NoPen);
        p.setBrush(withAlpha(inverted, 0.1));
        p.drawRoundedRect(QRectF(m_zoomBox->geometry()), 8, 8);
        if (m_inputs.developerMode) {
            const QString text = InterfaceTexts::smoothingBadgeText(m_inputs.smoothingWindow);
            QFont badge = GraphsAppearance::font(9);
            const QFontMetricsF metrics(badge);
            const QSizeF size(metrics.horizontalAdvance(text) + 8, metrics.height() + 8);
            const QRectF box(plot.right() - 8 - size.width(), plot.bottom() - 8 - size.height(), size.width(), size.height());
            p.setBrush(QColor(0, 0, 0, 153));
            p.drawRoundedRect(box, 4, 4);
            p.setFont(badge);
            p.setPen(Qt::white);
            p.drawText(box, Qt::AlignCenter, text);
        }
        p.restore();
    }

    paintTimeLabels(p, QRectF(0, plot.bottom(), width(), ChartPainters::timeLabelsHeight), window.timeWindow);

    for (const auto& dot : placed) {
        const auto found = m_dotProgress.find(dot.marker.id);
        if (found != m_dotProgress.end()) paintBubble(p, dot, found->second);
    }
}
