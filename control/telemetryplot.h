#pragma once

#include "telemetrydecoder.h"

#include <QPointF>
#include <QVector>
#include <QtCharts/QChartView>

#include <array>

namespace QtCharts {
class QLineSeries;
class QValueAxis;
} // namespace QtCharts

// Speed, torque and power over the last minute, each on an axis of its own with its unit. Values
// arrive with every telemetry message, thousands a second on a busy bus; the plot takes the
// latest of each at its own pace (refresh()), so its cost does not grow with the bus load.
class TelemetryPlot : public QtCharts::QChartView
{
    Q_OBJECT
public:
    static constexpr int WindowMs = 60000;
    static constexpr int RefreshMs = 250;

    explicit TelemetryPlot(QWidget *parent = nullptr);

    void addValue(const TelemetryDecoder::Value &value);
    // Appends the values that came since the last refresh at time nowMs, drops what is older
    // than the window, and fits the axes.
    void refresh(qint64 nowMs);
    // The points of one quantity (RPM, Torque, Power), x in seconds of the clock given to
    // refresh().
    QVector<QPointF> points(TelemetryDecoder::Label label) const;
    QtCharts::QValueAxis *axisOf(TelemetryDecoder::Label label) const;

private:
    struct Quantity
    {
        QtCharts::QLineSeries *series = nullptr;
        QtCharts::QValueAxis *axis = nullptr;
        QVector<QPointF> points;
        double latest = 0;
        bool fresh = false;
    };
    static int slot(TelemetryDecoder::Label label);

    std::array<Quantity, 3> m_quantities;
    QtCharts::QValueAxis *m_time = nullptr;
};
