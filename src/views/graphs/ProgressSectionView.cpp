/*
 * Shows a run's progress as a message and a thin bar that slides to its new value. Either the
 * owner calls setProgress() directly, or the model constructor connects TestProgress to it. Both
 * paths end in one animation, whose ticks write the bar's value.
 */
#include "views/graphs/ProgressSectionView.h"

#include "testrun/PerformanceTestViewModel.h"
#include "views/graphs/GraphsAppearance.h"

#include <QLabel>
#include <QProgressBar>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include <cmath>

namespace {
// QProgressBar counts in integers, so a share of 0.4567 becomes step 457 of 1000.
constexpr int barSteps = 1000;
}

ProgressSectionView::ProgressSectionView(QWidget* parent) : QWidget(parent) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 4, 0, 4);
    column->setSpacing(12);
    m_message = new QLabel(this);
    m_message->setTextFormat(Qt::PlainText);
    m_bar = new QProgressBar(this);
    m_bar->setRange(0, barSteps);
    m_bar->setTextVisible(false);
    m_bar->setFixedHeight(6);
    // The callback runs at once, so the label and the bar must exist by now.
    GraphsAppearance::followPalette(*this, [this] {
        QPalette secondary = m_message->palette();
        secondary.setColor(QPalette::WindowText, GraphsAppearance::secondaryText(*this));
        m_message->setPalette(secondary);
        QPalette tint = m_bar->palette();
        tint.setColor(QPalette::Highlight, GraphsAppearance::named(*this, NamedColor::cool));
        m_bar->setPalette(tint);
    });
    column->addWidget(m_message);
    column->addWidget(m_bar);
    m_slide = new QVariantAnimation(this);
    m_slide->setEasingCurve(GraphsAppearance::easeInOut());
    connect(m_slide, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) { m_bar->setValue(v.toInt()); });
}

ProgressSectionView::ProgressSectionView(PerformanceTestViewModel& model, QWidget* parent) : ProgressSectionView(parent) {
    auto pull = [this, &model] {
        setProgress(model.testProgress().progressMessage(), model.testProgress().overallProgress());
    };
    connect(&model.testProgress(), &TestProgress::changed, this, pull);
    // Shows the present state without waiting for the first change.
    pull();
}

void ProgressSectionView::setProgress(const QString& message, double overallProgress) {
    m_message->setText(message);
    // NaN and both infinities count as 0, while a finite 1.2 is held to 1.
    const double held = std::isfinite(overallProgress) ? std::clamp(overallProgress, 0.0, 1.0) : 0.0;
    const int target = static_cast<int>(std::lround(held * barSteps));
    // During a slide the bar may just be passing the target on its way elsewhere, so only a
    // resting bar counts as there.
    if (target == m_bar->value() && m_slide->state() != QAbstractAnimation::Running) return;
    m_slide->stop();
    const int duration = GraphsAppearance::duration(300);
    if (duration == 0) {
        m_bar->setValue(target);
        return;
    }
    // Starting from the value on show avoids a jump: interrupted at 300, a slide to 700 runs on
    // from 300.
    m_slide->setStartValue(m_bar->value());
    m_slide->setEndValue(target);
    m_slide->setDuration(duration);
    m_slide->start();
}
