#pragma once

#include "views/graphs/chart/NamedColors.h"

#include <QPixmap>
#include <QStaticText>
#include <QString>
#include <QWidget>

#include <array>
#include <cstdint>
#include <optional>

class MiniSwitch;
class QVariantAnimation;

// The ring gauge of one direction: the throughput as a whole number inside a ring
// that fills clockwise from the top with its share of the link's usable capacity (or
// of the graph's scale), the share as a percentage when the link speed is known, the
// direction's name and the switch of its phase. Laid out as 200 × 200; the 20-pixel
// track reaches 10 pixels beyond, so the widget is 220 × 220. Main thread only.
class ThroughputGaugeView : public QWidget {
    Q_OBJECT
public:
    struct Inputs {
        double value = 0;          // MB/s shown when no live value applies
        double liveValue = 0;      // the latest phase's smoothed value of this direction
        bool hasChartData = false; // the run has chart points
        std::optional<std::int64_t> maxSpeedMbps;
        std::optional<double> dynamicMaxY;
        std::optional<std::int64_t> interfaceMTU;
        bool isPostTest = false;
        bool phaseEnabled = true;
        bool isRunningTest = false;
        bool isHoveringControls = false;
        bool operator==(const Inputs&) const = default;
    };

    // `operation` is "Write" or "Read"; `color` the direction's colour.
    ThroughputGaugeView(const QString& operation, NamedColor color, QWidget* parent = nullptr);

    void setInputs(const Inputs& inputs);
    const Inputs& inputs() const { return m_inputs; }

    // What is drawn now (the ring's fraction after its animation).
    double displayedValue() const;
    double targetFraction() const;
    double shownFraction() const { return m_shownFraction; }
    std::optional<std::int64_t> percentOfMax() const;
    MiniSwitch* phaseSwitch() const { return m_switch; }
    // Where the ring's centre and radius lie in widget coordinates.
    QPointF ringCentre() const { return {110, 110}; }
    static constexpr double ringRadius = 100;
    // The circle the track and the arc are stroked along.
    QRectF ringRect() const {
        return {ringCentre() - QPointF(ringRadius, ringRadius), QSizeF(2 * ringRadius, 2 * ringRadius)};
    }

signals:
    // The user flipped the phase switch.
    void phaseEnabledToggled(bool enabled);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void layoutSwitch();
    const QPixmap& track(const QColor& color, qreal ratio);

    QString m_operation;
    NamedColor m_color;
    Inputs m_inputs;
    double m_shownFraction = 0;
    bool m_initialized = false;
    QVariantAnimation* m_arcAnimation;
    MiniSwitch* m_switch;
    QRectF m_switchSlot;
    struct TrackKey {
        QRgb color = 0;
        qreal ratio = 0;
        bool operator==(const TrackKey&) const = default;
    };
    TrackKey m_trackKey;
    QPixmap m_track;
    struct KeptText {
        QStaticText text;
        QFont font;
    };
    std::array<KeptText, 4> m_texts;  // the value, the unit, the percentage, the direction
};
