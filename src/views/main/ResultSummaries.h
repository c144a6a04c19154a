#pragma once

#include "engine/TestResults.h"
#include "testrun/ReportData.h"

#include <QColor>
#include <QWidget>

#include <cstdint>
#include <optional>

class QPushButton;

// One average: its title in capitals over the value in MB/s, on a tile of its colour.
class MetricTile : public QWidget {
    Q_OBJECT
public:
    enum class Kind { write, read };
    MetricTile(const QString& title, double value, Kind kind, QWidget* parent = nullptr);
    QString title() const { return m_title; }
    double value() const { return m_value; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    // The figure as it fits the tile's width.
    QString shownFigure() const;

    QString m_title;
    double m_value;
    Kind m_kind;
};

// The summary card of a finished run: a title, a count badge, optionally the run's
// date, "View Details" (which asks for the report sheet), the two average tiles (each
// only when its value is above 0) and, when the run failed, why: averages alone would
// pass a run that lost its location after two of twenty cycles for a finished one.
class ResultCard : public QWidget {
    Q_OBJECT
public:
    const ReportData& data() const { return m_data; }
    QString badgeText() const { return m_badge; }
    QPushButton* detailsButton() const { return m_details; }
    // The tiles shown, write first.
    QList<MetricTile*> tiles() const;

    // What a card shows.
    struct Texts {
        QString title;
        QString badge;
        std::optional<QString> date;
        QString writeTitle;
        QString readTitle;
        double write = 0;
        double read = 0;
        QString failure;  // empty when the run did not fail
    };

signals:
    void detailsRequested();

protected:
    ResultCard(ReportData data, const Texts& texts, QWidget* parent);

private:
    ReportData m_data;
    QString m_badge;
    QPushButton* m_details;
};

// A local run of two or more cycles: "Results", the cycle count, the run's time, and
// the average write and read throughput.
class CompactResultSummary : public ResultCard {
    Q_OBJECT
public:
    explicit CompactResultSummary(ReportData data, QWidget* parent = nullptr);
};

// A coordinated run with client results: "Swarm Results", the number of participants,
// and the write and read throughput of the controller and every client together.
class SwarmResultsSummary : public ResultCard {
    Q_OBJECT
public:
    explicit SwarmResultsSummary(ReportData data, QWidget* parent = nullptr);
};

// The detailed list of a run of at most one cycle: a header, one block per cycle with
// its throughputs and phase lines, and the failure line.
class ResultItemView : public QWidget {
    Q_OBJECT
public:
    ResultItemView(const PerformanceTestResult& result, std::optional<std::int64_t> networkMaxSpeedMbps,
                   std::optional<std::int64_t> interfaceMTU, QWidget* parent = nullptr);
};
