#pragma once

#include "interface_monitor/NetworkInterfaceInfo.h"
#include "interface_monitor/TrafficHistory.h"
#include "views/graphs/GraphControls.h"
#include "views/graphs/GraphIndicators.h"
#include "views/graphs/GraphPlotView.h"
#include "views/graphs/LiveChartData.h"

#include <QPointer>
#include <QWidget>

#include <optional>
#include <utility>
#include <vector>

class InterfaceInfoPopover;
class KeyboardFocusWithin;
class MiniSwitch;
class PerformanceTestViewModel;
class QComboBox;
class QLabel;
class QVBoxLayout;
class QVariantAnimation;
class SpeedIndicator;
class SymbolButton;
namespace Corvidlink {
class NetworkInterfaceMonitor;
}

// The live mirrored chart: a "Capture" row (writes, outbound traffic, the live upload
// speed), the graph block, and a "Playback" row (reads, inbound traffic, the interface
// controls and the live download speed). It keeps the traffic monitor's history in
// step with the graph's window while live, restarts the monitor when asked, and tells
// which interface the user picked.
//
// Placed by the main view (only while the model has a traffic monitor):
//
//     auto* graphs = new CombinedGraphsView(model, parent);
//     graphs->setClientMode(role == client);   // whenever the role changes
//
// Bound to the model it reads the graph, execution and network states, writes the
// graph window and the expanded flag into GraphState, clears the restart request in
// NetworkMonitoringState after acting on it, stores a chosen interface as the
// selected monitor interface, and resumes live monitoring through the model.
// Main thread only.
class CombinedGraphsView : public QWidget {
    Q_OBJECT
public:
    struct Inputs {
        std::shared_ptr<const ChartLines::ChartSeries> series;
        std::optional<double> newestPointTime;
        std::vector<LiveChartData::ClientSeries> clients;
        Corvidlink::TrafficHistory networkChartData;
        std::vector<TimelineMarker> timelineMarkers;
        std::optional<double> referenceTime;  // fixed right edge of a finished run
        std::optional<double> maxY;
        double timeWindow = 60;
        double samplingRate = 0.1;
        bool isRunningTest = false;
        bool isPostTestView = false;
        bool isNetworkLocation = false;
        bool isGraphExpanded = false;
        bool restartMonitoring = false;
        QString interfaceID;
        std::vector<std::pair<QString, QString>> availableInterfaces;
        std::optional<QString> networkRawSpeed;
        bool hasResumeLive = false;
        std::int64_t smoothingWindow = 1;
    };

    // Unbound: fed through setInputs() and setMonitor() (the render harness and tests).
    explicit CombinedGraphsView(QWidget* parent = nullptr);
    CombinedGraphsView(PerformanceTestViewModel& model, QWidget* parent = nullptr);

    void setInputs(Inputs inputs);
    const Inputs& inputs() const { return m_inputs; }
    // The monitor sampled for the live speeds (may be null).
    void setMonitor(Corvidlink::NetworkInterfaceMonitor* monitor);
    void setClientMode(bool clientMode);

    bool isGraphHovered() const { return m_hovered; }
    bool showNetworkOverlay() const { return m_showNetworkOverlay; }
    QString localSelectedInterface() const { return m_localSelected; }
    double effectiveReferenceTime() const;

    GraphPlotView* plot() const { return m_plot; }
    SpeedIndicator* uploadIndicator() const { return m_upload; }
    SpeedIndicator* downloadIndicator() const { return m_download; }
    MiniSwitch* networkOverlaySwitch() const { return m_overlaySwitch; }
    QComboBox* interfaceSelector() const { return m_selector; }
    QLabel* interfaceLabel() const { return m_interfaceLabel; }
    QLabel* interfaceStatus() const { return m_status; }
    SymbolButton* infoButton() const { return m_info; }

signals:
    void timeWindowChangeRequested(double window);
    void graphExpandedChangeRequested(bool expanded);
    // The restart request was acted on (the bound view clears it in the model).
    void restartMonitoringHandled();
    // An interface chosen in the graph's selector (reported only when it changes).
    void interfaceSelected(const QString& interfaceID);
    void resumeLiveRequested();

protected:
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    void build();
    void bindTo(PerformanceTestViewModel& model);
    void refresh();
    void refreshFooter();
    void refreshSpeeds();
    void setHovered(bool hovered);
    // Over the view, or holding the keyboard's focus, with none of its popups open.
    void recheckHover();
    void applyHover(double progress);
    void applyColors();
    void handleRestartMonitoringChange(bool requested);
    void handleTimeWindowChange(double window);
    void chooseInterface(const QString& id);
    void openInfoPopover();

    Inputs m_inputs;
    bool m_clientMode = false;
    bool m_hovered = false;
    PointerCrossings m_crossings;
    double m_hoverProgress = 0;
    bool m_showNetworkOverlay = true;
    bool m_footerHadControls = true;
    QString m_localSelected;
    bool m_appeared = false;
    QPointer<Corvidlink::NetworkInterfaceMonitor> m_monitor;
    QMetaObject::Connection m_inConnection, m_outConnection, m_monitoringConnection;

    QVBoxLayout* m_column = nullptr;
    GraphPlotView* m_plot = nullptr;
    SpeedIndicator* m_upload = nullptr;
    SpeedIndicator* m_download = nullptr;
    QWidget* m_controls = nullptr;
    MiniSwitch* m_overlaySwitch = nullptr;
    QComboBox* m_selector = nullptr;
    QLabel* m_interfaceLabel = nullptr;
    QLabel* m_status = nullptr;
    QWidget* m_labelOrSelector = nullptr;
    SymbolButton* m_info = nullptr;
    QVariantAnimation* m_hoverAnimation = nullptr;
    KeyboardFocusWithin* m_keyboardFocus = nullptr;
    QPointer<InterfaceInfoPopover> m_popover;
    bool m_refreshing = false;
    std::vector<std::pair<QLabel*, NamedColor>> m_captions;  // "Capture" and "Playback"
    bool m_layoutExpanded = false;
    bool m_layoutDone = false;
    // What the footer was last drawn from.
    struct FooterKey {
        bool appeared = false;
        bool clientMode = false;
        bool showNetworkOverlay = false;
        bool isNetworkLocation = false;
        QString interfaceID;
        QString localSelected;
        std::vector<std::pair<QString, QString>> availableInterfaces;
        std::optional<QString> networkRawSpeed;
        const Corvidlink::NetworkInterfaceMonitor* monitor = nullptr;
        bool operator==(const FooterKey&) const = default;
    };
    std::optional<FooterKey> m_footerKey;
};
