#pragma once

#include "testrun/TestConfiguration.h"
#include "views/graphs/CustomBytesInputView.h"
#include "views/graphs/GraphControls.h"

#include <QPointer>
#include <QWidget>

#include <cstdint>
#include <optional>
#include <vector>

class CapsuleButton;
class CustomBytesInputView;
class KeyboardFocusWithin;
class PerformanceTestViewModel;
class QComboBox;
class QLabel;
class QVariantAnimation;
class ThroughputGaugeView;

// The control panel at the top of the window: the write gauge, a column with the four
// test options and the Start/Stop button, and the read gauge. While the pointer is
// away the options show as text and, during or after a run, the button's place shows
// the run time; over the panel they turn into pickers and the button (a 0.2 s fade).
// In the client role the panel ignores the pointer and never shows the button.
//
// Placed by the main view with the window's view model:
//
//     auto* panel = new GaugePanelView(model, parent);
//     connect(panel, &GaugePanelView::startStopRequested, ...);   // start or stop a test
//     panel->setClientMode(role == client);                        // whenever the role changes
//
// The model's configuration is edited through setTestConfig(), one field at a time.
// Main thread only.
class GaugePanelView : public QWidget {
    Q_OBJECT
public:
    struct Inputs {
        double writeValue = 0;
        double readValue = 0;
        double liveWrite = 0;       // latest smoothed write value of the run
        double liveRead = 0;
        bool hasChartData = false;
        std::optional<std::int64_t> networkMaxSpeedMbps;
        std::optional<double> dynamicMaxY;
        std::optional<std::int64_t> interfaceMTU;
        bool isPostTest = false;
        TestConfiguration config;
        bool isRunningTest = false;
        bool isStoppingTest = false;
        double testRunTime = 0;
        bool operator==(const Inputs& other) const {
            return writeValue == other.writeValue && readValue == other.readValue && liveWrite == other.liveWrite &&
                   liveRead == other.liveRead && hasChartData == other.hasChartData &&
                   networkMaxSpeedMbps == other.networkMaxSpeedMbps && dynamicMaxY == other.dynamicMaxY &&
                   interfaceMTU == other.interfaceMTU && isPostTest == other.isPostTest && config == other.config &&
                   config.showingCustomBytesPopover == other.config.showingCustomBytesPopover &&
                   isRunningTest == other.isRunningTest && isStoppingTest == other.isStoppingTest &&
                   testRunTime == other.testRunTime;
        }
    };

    // Unbound: fed through setInputs() (the render harness and tests).
    explicit GaugePanelView(QWidget* parent = nullptr);
    // Bound to the model: follows its state and writes the configuration back.
    GaugePanelView(PerformanceTestViewModel& model, QWidget* parent = nullptr);

    void setInputs(const Inputs& inputs);
    const Inputs& inputs() const { return m_inputs; }
    void setClientMode(bool clientMode);
    bool isClientMode() const { return m_clientMode; }
    bool isHoveringControls() const { return m_hovering; }
    bool showingCustomBytesPopover() const { return m_inputs.config.showingCustomBytesPopover; }

    ThroughputGaugeView* writeGauge() const { return m_writeGauge; }
    ThroughputGaugeView* readGauge() const { return m_readGauge; }
    CapsuleButton* startStopButton() const { return m_button; }
    QLabel* runTimeLabel() const { return m_runTime; }
    // The picker and the text of a row: 0 Bytes Per Cycle, 1 Cycles, 2 Streams, 3 Chunk Size.
    QComboBox* picker(int row) const;
    QLabel* valueText(int row) const;
    CustomBytesInputView* customBytesPopover() const { return m_popover; }

signals:
    // One field of the configuration changed by the user; the rest as given.
    void configurationEdited(const TestConfiguration& config);
    void startStopRequested();

protected:
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    // One option: its caption over its value, which is a text while the pointer is away
    // and a picker while it is over the panel. The widgets belong to the panel.
    struct Row {
        QWidget* box = nullptr;
        QLabel* caption = nullptr;
        QLabel* text = nullptr;
        QComboBox* picker = nullptr;
    };
    void build();
    void bindTo(PerformanceTestViewModel& model);
    void refresh();
    void applyColors();
    void setHovering(bool hovering);
    void applyHoverProgress(double progress);
    void recheckHover();
    bool holdsPointerInPopup() const;
    void edit(const TestConfiguration& config);
    void chooseBytesPerCycle(int index);
    void openCustomBytesPopover();

    Inputs m_inputs;
    bool m_clientMode = false;
    bool m_hovering = false;
    PointerCrossings m_crossings;
    double m_hoverProgress = 0;  // 0 pointer away … 1 pointer over (animated)
    ThroughputGaugeView* m_writeGauge = nullptr;
    ThroughputGaugeView* m_readGauge = nullptr;
    std::vector<Row> m_rows;
    QWidget* m_slot = nullptr;
    CapsuleButton* m_button = nullptr;
    // Stop pressed from the keyboard: the button is disabled while the run stops, which
    // sends the focus on; it comes back once the button can be pressed again, unless the
    // user moved it meanwhile.
    bool m_returnFocus = false;
    QPointer<QWidget> m_focusWentTo;
    QLabel* m_runTime = nullptr;
    QVariantAnimation* m_hoverAnimation = nullptr;
    KeyboardFocusWithin* m_keyboardFocus = nullptr;
    QPointer<CustomBytesInputView> m_popover;
    bool m_refreshing = false;
};
