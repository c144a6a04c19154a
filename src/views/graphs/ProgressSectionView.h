#pragma once

#include <QWidget>

class PerformanceTestViewModel;
class QLabel;
class QProgressBar;
class QVariantAnimation;

// The progress message and bar of a running test (the main view shows it while a
// test runs). The bar slides to a new value over 0.3 s. Main thread only.
//
//     auto* progress = new ProgressSectionView(model, parent);   // follows TestProgress
class ProgressSectionView : public QWidget {
    Q_OBJECT
public:
    explicit ProgressSectionView(QWidget* parent = nullptr);
    ProgressSectionView(PerformanceTestViewModel& model, QWidget* parent = nullptr);

    // overallProgress from 0 to 1 (anything else is held to that range).
    void setProgress(const QString& message, double overallProgress);
    QLabel* messageLabel() const { return m_message; }
    QProgressBar* bar() const { return m_bar; }

private:
    QLabel* m_message;
    QProgressBar* m_bar;
    QVariantAnimation* m_slide;
};
