#pragma once

#include "interface_monitor/NetworkInterfaceInfo.h"
#include "views/graphs/chart/NamedColors.h"

#include <QFrame>
#include <QWidget>

#include <optional>

// The live outbound or inbound traffic in megabits per second, right-aligned in 120
// pixels, followed by an arrow in a circle; an empty place of the same width while
// there is nothing live to show.
class SpeedIndicator : public QWidget {
    Q_OBJECT
public:
    SpeedIndicator(bool upload, QWidget* parent = nullptr);
    void setSpeed(double megabytesPerSecond);
    void setShown(bool shown);
    bool isShown() const { return m_shown; }
    QString text() const;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool m_upload;
    bool m_shown = false;
    double m_speed = 0;
};

// The details of one network interface, as a popup under its anchor.
class InterfaceInfoPopover : public QFrame {
    Q_OBJECT
public:
    InterfaceInfoPopover(const QString& interfaceID, const std::optional<Corvidlink::NetworkInterfaceInfo>& info,
                         QWidget* parent = nullptr);
    void popUp(const QRect& anchor);

signals:
    void dismissed();

protected:
    void hideEvent(QHideEvent* event) override;
};
