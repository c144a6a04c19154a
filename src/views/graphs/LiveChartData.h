#pragma once

#include "interface_monitor/TrafficHistory.h"
#include "views/graphs/chart/ChartLines.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QUuid>

#include <map>
#include <memory>
#include <optional>
#include <vector>

class PerformanceTestViewModel;

// What the gauges, the graph's lines and its scale all draw from, computed once per
// change of the data rather than once per view or per repaint: the run's smoothed
// series by direction and phase, the live values of the gauges, the y-maximum, and
// the other clients' series in their colour order. One per view model. Main thread.
class LiveChartData : public QObject {
    Q_OBJECT
public:
    struct ClientSeries {
        QString name;
        std::shared_ptr<const ChartLines::ChartSeries> series;
    };

    // The instance that belongs to `model` (made on first use, owned by the model).
    static LiveChartData& of(PerformanceTestViewModel& model);

    const std::shared_ptr<const ChartLines::ChartSeries>& series() const { return m_series; }
    std::optional<double> newestPointTime() const { return m_newest; }
    double liveWrite() const { return m_liveWrite; }
    double liveRead() const { return m_liveRead; }
    // The graph's y-maximum; none when it is not a finite positive number.
    std::optional<double> maxY() const { return m_maxY; }
    const std::vector<ClientSeries>& clients() const { return m_clients; }
    std::uint64_t generation() const { return m_generation; }

signals:
    void updated();

private:
    explicit LiveChartData(PerformanceTestViewModel& model);
    void refresh();
    void refreshClients();

    PerformanceTestViewModel& m_model;
    std::shared_ptr<const ChartLines::ChartSeries> m_series;
    std::optional<double> m_newest;
    double m_liveWrite = 0;
    double m_liveRead = 0;
    std::optional<double> m_maxY;
    std::vector<ClientSeries> m_clients;
    std::map<QString, std::vector<TestData>> m_clientPoints;  // what m_clients were made from
    std::uint64_t m_generation = 0;
    ChartLines::LiveSeries m_live;
    bool m_refreshQueued = false;
    int m_runFlags = 0;
    QTimer m_clientTimer;
};
