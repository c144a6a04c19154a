#pragma once

#include <QAbstractButton>

class QHBoxLayout;

// A plain toolbar button whose label is a row of small widgets (symbols, dots,
// texts); it only shows a light highlight under the pointer and while pressed.
class ToolbarItemButton : public QAbstractButton {
    Q_OBJECT
public:
    explicit ToolbarItemButton(QWidget* parent = nullptr);
    // The label row; widgets added here take no clicks of their own.
    QHBoxLayout* row() const { return m_row; }
    void addLabelWidget(QWidget* widget);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    QHBoxLayout* m_row;
    bool m_hovered = false;
};

// A thin horizontal line between sections.
QWidget* makeDivider(QWidget* parent);
