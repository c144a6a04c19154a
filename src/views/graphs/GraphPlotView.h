#pragma once

#include "interface_monitor/TrafficHistory.h"
#include "views/graphs/LiveChartData.h"
#include "views/graphs/chart/ChartLines.h"
#include "views/graphs/chart/ChartPainters.h"
#include "views/graphs/chart/NamedColors.h"
#include "views/graphs/chart/MarkerLayout.h"

#include <QElapsedTimer>
#include <QImage>
#include <QPixmap>
#include <QTimer>
#include <QUuid>
#include <QWidget>

#include <map>
#include <memory>
#include <optional>
#include <vector>

class QLabel;
class QVariantAnimation;
class SymbolButton;

// The graph block of the live chart: the plot (grid, value labels, centre line, the
// run's areas, other clients' outlines and legend, the interface's traffic, the
// timeline dots) with the time labels under it, and the controls that appear over it
// while the pointer is on the graph (Resume Live, expand, zoom, developer badge).
// Dots and their message bubbles are hit-tested and painted here, so a bubble may
// reach over any edge of the plot. Main thread only.
class GraphPlotView : public QWidget {
    Q_OBJECT
public:
    struct Inputs {
        std::shared_ptr<const ChartLines::ChartSeries> series;
        std::vector<LiveChartData::ClientSeries> clients;
        Corvidlink::TrafficHistory traffic;
        std::vector<TimelineMarker> markers;
        double referenceTime = 0;   // the effective reference time, seconds since 1970
        bool referenceFollowsNow = false;  // idle: the right edge is the current time
        std::optional<double> maxY;
        double timeWindow = 60;
        bool isRunningTest = false;
        bool showNetworkOverlay = true;
        bool showResumeLive = false;
        bool isGraphExpanded = false;
        bool developerMode = false;
        std::int64_t smoothingWindow = 1;
    };

    explicit GraphPlotView(QWidget* parent = nullptr);

    void setInputs(Inputs inputs);
    const Inputs& inputs() const { return m_inputs; }
    // The overlay controls' opacity (0 hidden … 1 shown); `present` while they fade in.
    void setOverlayOpacity(double opacity, bool present = false);
    double overlayOpacity() const { return m_overlayOpacity; }

    // The plot's rectangle (the time labels lie under it).
    QRectF plotRect() const;
    // The window drawn now: the zoom glides from the old window to the new one.
    double displayedWindow() const { return m_displayedWindow; }

    SymbolButton* zoomOutButton() const { return m_zoomOut; }
    SymbolButton* zoomInButton() const { return m_zoomIn; }
    SymbolButton* expandButton() const { return m_expand; }
    // Where the last frame drew the client legend, in the plot (empty without clients).
    QRectF clientLegendRect() const { return m_legendRect; }
    SymbolButton* resumeButton() const { return m_resume; }
    QLabel* windowLabel() const { return m_windowLabel; }
    // The dot under a point of the widget, if any.
    std::optional<QUuid> markerAt(QPointF position) const;
    std::optional<QUuid> hoveredMarker() const { return m_hovered; }
    // Where the hovered dot's message shows, at full size; none while no dot is hovered.
    std::optional<QRectF> hoveredBubbleRect() const;

signals:
    void timeWindowChangeRequested(double window);
    void expandToggled(bool expanded);
    void resumeLiveRequested();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    void zoomTo(double window);
    void layoutOverlay();
    // Builds the grid and value labels again when they changed; true when it did.
    bool refreshBackground(const QRectF& plot);
    void paintTimeLabels(QPainter& painter, const QRectF& strip, double timeWindow);
    void paintDataLayers(QImage& layer, const QRectF& plot, const ChartPainters::Window& window, Appearance look);
    // The clients' legend, drawn once per change of the names or the look.
    const QImage& clientLegend();
    void paintMarkers(QPainter& painter, const QRectF& plot, const std::vector<MarkerLayout::PlacedMarker>& placed);
    void paintBubble(QPainter& painter, const MarkerLayout::PlacedMarker& placed, double progress);
    QRectF bubbleRect(const MarkerLayout::PlacedMarker& placed) const;
    std::vector<MarkerLayout::PlacedMarker> placedMarkers() const;
    double currentReference() const;
    void setHovered(std::optional<QUuid> id);
    void stepDotAnimations();
    void scheduleRepaint();
    static constexpr qint64 idleFrameMilliseconds = 250;
    static constexpr qint64 idleFrameSlack = 60;
    QElapsedTimer m_lastPaint;
    QTimer m_repaintTimer;
    QElapsedTimer m_frameClock;
    qint64 m_nextFrame = 0;  // on m_frameClock
    // What the overlay controls were last set from.
    struct ControlsKey {
        double timeWindow = 0;
        bool isGraphExpanded = false;
        bool showResumeLive = false;
        bool operator==(const ControlsKey&) const = default;
    };
    std::optional<ControlsKey> m_controlsKey;

    Inputs m_inputs;
    double m_overlayOpacity = 0;
    bool m_overlayPresent = false;
    double m_displayedWindow = 60;
    QVariantAnimation* m_zoomAnimation;
    SymbolButton* m_zoomOut;
    SymbolButton* m_zoomIn;
    SymbolButton* m_expand;
    SymbolButton* m_resume;
    QWidget* m_zoomBox;
    QLabel* m_windowLabel;
    // The grid and value labels change only with the size, the scale and the look.
    struct BackgroundKey {
        QSizeF size;
        std::vector<QString> labels;  // every y label: all of them follow the scale
        QRgb window = 0;
        qreal ratio = 0;
        bool operator==(const BackgroundKey&) const = default;
    };
    struct TimeLabelsKey {
        double width = -1, timeWindow = 0;
        bool isRunningTest = false;
        qreal ratio = 0;
        QRgb ink = 0, window = 0;
        bool operator==(const TimeLabelsKey&) const = default;
    };
    QImage m_background;
    BackgroundKey m_backgroundKey;
    QPixmap m_timeLabels;
    TimeLabelsKey m_timeLabelsKey;
    // The background with the run's areas, the clients' outlines and the traffic lines
    // over it, drawn once per change.
    struct ChartLayerKey {
        const void* series = nullptr;
        std::uint64_t seriesRevision = 0;
        std::vector<std::pair<const void*, std::uint64_t>> clients;
        const void* traffic = nullptr;
        std::size_t trafficSize = 0;
        double referenceTime = 0, timeWindow = 0, maxY = 0;
        QSize size;
        qreal ratio = 1;
        bool dark = false;
        bool operator==(const ChartLayerKey&) const = default;
    };
    QImage m_chartLayer;
    ChartLayerKey m_chartLayerKey;
    struct LegendKey {
        QStringList names;
        QRgb window = 0, text = 0;
        qreal ratio = 0;
        bool operator==(const LegendKey&) const = default;
    };
    QImage m_legend;
    QSizeF m_legendSize;  // logical
    QRectF m_legendRect;
    LegendKey m_legendKey;
    // Dots: the one under the pointer, the pressed one, and each dot's grow progress.
    std::optional<QUuid> m_hovered;
    std::optional<QUuid> m_pressed;
    std::map<QUuid, double> m_dotProgress;
    QTimer m_dotTimer;
};
