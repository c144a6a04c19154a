#pragma once

#include "testrun/ReportData.h"
#include "views/graphs/chart/ChartLines.h"

#include <QPainter>
#include <QRectF>
#include <QStringList>

#include <map>
#include <memory>

// The report's throughput graph: writes rise above the centre line and reads hang
// below it over the window that ends at the run's reference time, with each client's
// series outlined in its colour and a legend of the clients. A still picture: no zoom,
// markers or interface traffic. Drawn with the live graph's painters in the report's
// own fixed colours.
class PDFGraphView {
public:
    // The run's and the clients' series, smoothed once and drawn as often as needed.
    struct Series {
        ChartLines::ChartSeries run;
        std::map<QString, ChartLines::ChartSeries> clients;
        static std::shared_ptr<const Series> of(const ReportData& data);
    };

    // `data` must outlive the view; `colourOrder` is the report's host order that picks
    // each client's colour.
    PDFGraphView(const ReportData& data, QStringList colourOrder, double graphHeight = 200);

    // Captions, plot and time labels, for any width.
    double height() const;
    // Paints the graph into `rect` (its height as height() gives). `series` must be of
    // this view's data.
    void paint(QPainter& painter, const QRectF& rect, const Series& series) const;

    // Where the plot lies inside the graph's own rectangle.
    QRectF plotRect(const QRectF& rect) const;

private:
    void paintPlot(QPainter& painter, const QRectF& plot, const Series& series) const;
    void paintLegend(QPainter& painter, const QRectF& plot, const QStringList& hosts) const;

    const ReportData& m_data;
    QStringList m_colourOrder;
    double m_graphHeight;
    double m_maxY;
    double m_timeWindow;
};
