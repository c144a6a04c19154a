#pragma once

#include <QMetaObject>

class LocationSelection;
struct ViewModelContext;

// The test view model while its window shows: the set-up when the view appears (cache
// setting, recommended settings, shares, the last location), the live traffic monitor
// of the graph's interface, the chart refresh, resuming live monitoring after a run,
// and the graph settings on every "DeveloperSettingsChanged". Main thread.
class LiveMonitoring {
public:
    LiveMonitoring(ViewModelContext& context, LocationSelection& location);
    ~LiveMonitoring();

    void onAppear();
    void onDisappear();
    void startNetworkMonitoring();
    void bindNetworkSamples();
    void resumeNetworkMonitoring();
    // Back to the live traffic after the model returned to idle, while the view shows.
    void returnToLive();
    void applyGraphSettings();

private:
    // The graph's live settings, the monitor restarted with them, and its samples bound.
    void followLiveTraffic();
    // The three graph settings of the settings object into the graph state.
    void copyGraphSettings();

    ViewModelContext& m_ctx;
    LocationSelection& m_location;
    QMetaObject::Connection m_settingsObserver;
    bool m_shown = false;  // between onAppear and onDisappear
};
