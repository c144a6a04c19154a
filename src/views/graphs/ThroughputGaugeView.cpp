#include "views/graphs/ThroughputGaugeView.h"

#include "views/graphs/GraphControls.h"
#include "views/graphs/GraphsAppearance.h"
#include "views/graphs/chart/DisplayNumbers.h"
#include "views/graphs/chart/GaugeRules.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QStaticText>
#include <QVariantAnimation>

ThroughputGaugeView::ThroughputGaugeView(const QString& operation, NamedColor color, QWidget* parent)
    : QWidget(parent), m_operation(operation), m_color(color) {
    setFixedSize(220, 220);
    m_arcAnimation = new QVariantAnimation(this);
    m_arcAnimation->setEasingCurve(QEasingCurve::Linear);
    connect(m_arcAnimation, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
        m_shownFraction = v.toDouble();
        update();
    });
    m_switch = new MiniSwitch(this);
    m_switch->setChecked(true);
    m_switch->setToolTip(QStringLiteral("Enable"));
    m_switch->setAccessibleName(QStringLiteral("Enable"));
    connect(m_switch, &QAbstractButton::clicked, this, [this](bool on) { emit phaseEnabledToggled(on); });
    GraphsAppearance::followPalette(*this, [this] { m_switch->setTint(GraphsAppearance::named(*this, m_color)); });
    setInputs(m_inputs);
}

double ThroughputGaugeView::displayedValue() const {
    return GaugeRules::displayedValue(m_inputs.value, m_inputs.isPostTest, m_inputs.hasChartData, m_inputs.liveValue);
}

double ThroughputGaugeView::targetFraction() const {
    return GaugeRules::fraction(displayedValue(), m_inputs.maxSpeedMbps, m_inputs.interfaceMTU, m_inputs.dynamicMaxY);
}

std::optional<std::int64_t> ThroughputGaugeView::percentOfMax() const {
    return GaugeRules::percentOfMax(displayedValue(), m_inputs.maxSpeedMbps, m_inputs.interfaceMTU);
}

void ThroughputGaugeView::setInputs(const Inputs& inputs) {
    // The panel refreshes at every tick of the live graph: an unchanged gauge is not
    // redrawn. A switch clicked into a state the model refused is not unchanged.
    if (inputs == m_inputs && m_initialized && m_switch->isChecked() == inputs.phaseEnabled) return;
    m_initialized = true;
    m_inputs = inputs;
    const double target = targetFraction();
    const int duration = GraphsAppearance::duration(350);
    if (target != m_shownFraction) {
        m_arcAnimation->stop();
        if (duration == 0) {
            m_shownFraction = target;
        } else {
            m_arcAnimation->setStartValue(m_shownFraction);
            m_arcAnimation->setEndValue(target);
            m_arcAnimation->setDuration(duration);
            m_arcAnimation->start();
        }
    }
    m_switch->setChecked(inputs.phaseEnabled);
    m_switch->setEnabled(!inputs.isRunningTest);
    m_switch->setVisible(GaugeRules::switchVisible(inputs.isHoveringControls, inputs.isPostTest, inputs.isRunningTest));
    m_switch->setOpacity(inputs.phaseEnabled ? 1.0 : 0.7);
    layoutSwitch();
    update();
}

const QPixmap& ThroughputGaugeView::track(const QColor& color, qreal ratio) {
    // The track never changes while the ring moves, and stroking a circle this size hands
    // its rows to Qt's thread pool at every frame of the ring's animation: it is drawn once.
    const TrackKey key{color.rgba(), ratio > 0 ? ratio : 1};
    if (key == m_trackKey && !m_track.isNull()) return m_track;
    m_track = QPixmap((size() * key.ratio));
    m_track.setDevicePixelRatio(key.ratio);
    m_track.fill(Qt::transparent);
    QPainter p(&m_track);
    p.setRenderHint(QPainter::Antialiasing);
    QColor faint = color;
    faint.setAlphaF(0.3);
    p.setPen(QPen(faint, 20, Qt::SolidLine, Qt::FlatCap));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(ringRect());
    m_trackKey = key;
    return m_track;
}

namespace {
struct Line {
    std::size_t role;  // which of the gauge's kept texts draws it
    QString text;
    QFont font;
    QColor color;
    double padTop = 0;
};
}  // namespace

void ThroughputGaugeView::layoutSwitch() {
    // The column is laid out in paintEvent; the slot's place depends only on which
    // lines show, so it is computed the same way here.
    const bool percent = percentOfMax().has_value();
    const double spacing = 8;
    const double heights[] = {10, 4 + QFontMetricsF(GraphsAppearance::font(36, QFont::Bold)).height(),
                              QFontMetricsF(GraphsAppearance::font(12, QFont::Medium)).height(),
                              percent ? QFontMetricsF(GraphsAppearance::font(10, QFont::Medium)).height() - 4 : -spacing,
                              QFontMetricsF(GraphsAppearance::font(14, QFont::Bold)).height(), 24};
    double total = spacing * 5;
    for (double h : heights) total += h;
    const double top = 110 - total / 2;
    const double slotTop = top + total - 24;
    m_switchSlot = QRectF(110 - 22, slotTop, 44, 24);
    m_switch->move(static_cast<int>(m_switchSlot.left()), static_cast<int>(std::round(m_switchSlot.top())));
}

void ThroughputGaugeView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setOpacity(m_inputs.phaseEnabled ? 1.0 : 0.7);
    const QColor color = GraphsAppearance::named(*this, m_color);

    // Kept at the scale the painter draws at: the screen's, or an image's rendered larger.
    p.drawPixmap(0, 0, track(color, p.deviceTransform().m11()));

    if (m_shownFraction > 0) {
        p.setPen(QPen(color, 8, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        // Qt counts angles counter-clockwise from three o'clock in 1/16 degree.
        const int span = -static_cast<int>(std::round(m_shownFraction * 360 * 16));
        p.drawArc(ringRect(), 90 * 16, span);
    }

    const auto percent = percentOfMax();
    const QColor primary = GraphsAppearance::primaryText(*this);
    const QColor secondary = GraphsAppearance::secondaryText(*this);
    std::vector<Line> lines;
    lines.push_back({0, wholeNumberText(displayedValue()), GraphsAppearance::font(36, QFont::Bold), primary, 4});
    lines.push_back({1, QStringLiteral("MB/SEC"), GraphsAppearance::font(12, QFont::Medium), secondary, 0});
    if (percent)
        lines.push_back({2, QString::number(*percent) + QStringLiteral("% OF MAX"),
                         GraphsAppearance::font(10, QFont::Medium), secondary, -4});
    lines.push_back({3, m_operation.toUpper(), GraphsAppearance::font(14, QFont::Bold), color, 0});
    const double spacing = 8;
    double y = m_switchSlot.top() - spacing;
    // Draw upward from the switch slot so the column matches layoutSwitch(). The texts
    // keep their shaping: during a run the ring is redrawn at every frame of its
    // animation, and the words rarely change.
    for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
        KeptText& kept = m_texts[it->role];
        if (kept.text.text() != it->text || kept.font != it->font) {
            kept.text.setText(it->text);
            kept.text.setTextFormat(Qt::PlainText);
            kept.font = it->font;
            kept.text.prepare(p.transform(), kept.font);
        }
        const double h = QFontMetricsF(it->font).height();
        p.setFont(it->font);
        p.setPen(it->color);
        const QSizeF size = kept.text.size();
        p.drawStaticText(QPointF((width() - size.width()) / 2, y - h), kept.text);
        y -= h + spacing + it->padTop;
    }
}
