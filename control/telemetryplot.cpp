/*
 * Shows speed, torque and power as three line series against one shared time axis, each with a
 * value axis of its own. addValue() only stores the latest number of a quantity and marks it
 * fresh. refresh() turns the fresh values into points stamped with the given time, drops points
 * older than WindowMs, redraws each series shifted so that now sits at 0, and fits each value axis
 * to the points that remain. Any number of addValue() calls between two refreshes therefore leaves
 * at most one point per quantity.
 */
#include "telemetryplot.h"

#include <QtCharts/QChart>
#include <QtCharts/QLineSeries>
#include <QtCharts/QValueAxis>

using namespace QtCharts;
using TelemetryDecoder::Label;

TelemetryPlot::TelemetryPlot(QWidget *parent)
    // Given at construction: a chart set later releases the view's own one without deleting it.
    : QChartView(new QChart, parent)
{
    QChart *chart = this->chart();
    chart->setTheme(QChart::ChartThemeDark);
    chart->legend()->setAlignment(Qt::AlignBottom);
    m_time = new QValueAxis;
    // Seconds before now: the newest values sit at 0 on the right.
    m_time->setTitleText(tr("Time (s)"));
    // With WindowMs at 60000, the axis runs from -60 to 0 seconds.
    m_time->setRange(-WindowMs / 1000.0, 0);
    m_time->setLabelFormat(QStringLiteral("%.0f"));
    m_time->setTickCount(7);
    chart->addAxis(m_time, Qt::AlignBottom);
    const struct
    {
        QString name;
        QString unit;
        Qt::Alignment side;
    } specs[] = {{tr("Speed"), QStringLiteral("RPM"), Qt::AlignLeft},
                 {tr("Torque"), QStringLiteral("Nm"), Qt::AlignRight},
                 {tr("Power"), QStringLiteral("W"), Qt::AlignRight}};
    // specs is in slot() order: index 0 speed, 1 torque, 2 power.
    for (size_t i = 0; i < m_quantities.size(); ++i) {
        Quantity &q = m_quantities[i];
        q.series = new QLineSeries(chart);
        q.series->setName(QStringLiteral("%1 (%2)").arg(specs[i].name, specs[i].unit));
        q.axis = new QValueAxis;
        q.axis->setTitleText(specs[i].unit);
        // A placeholder range until the first refresh that has points fits it.
        q.axis->setRange(0, 1);
        q.axis->setLabelFormat(QStringLiteral("%.0f"));
        q.axis->setTickCount(5);
        chart->addSeries(q.series);
        chart->addAxis(q.axis, specs[i].side);
        q.series->attachAxis(m_time);
        q.series->attachAxis(q.axis);
        // The axis in its series' colour: three scales side by side are told apart.
        q.axis->setLinePenColor(q.series->pen().color());
        q.axis->setLabelsColor(q.series->pen().color());
    }
    setRenderHint(QPainter::Antialiasing);
    setMinimumSize(440, 260);
}

// Warning and Error have no series and give -1, which every caller checks before indexing.
int TelemetryPlot::slot(Label label)
{
    switch (label) {
    case Label::RPM:
        return 0;
    case Label::Torque:
        return 1;
    case Label::Power:
        return 2;
    default:
        return -1;
    }
}

void TelemetryPlot::addValue(const TelemetryDecoder::Value &value)
{
    const int i = slot(value.label);
    if (i < 0)
        return;
    // A later value before the next refresh overwrites this one.
    m_quantities[size_t(i)].latest = value.value;
    m_quantities[size_t(i)].fresh = true;
}

void TelemetryPlot::refresh(qint64 nowMs)
{
    const double now = nowMs / 1000.0;
    const double from = now - WindowMs / 1000.0;
    for (Quantity &q : m_quantities) {
        if (q.fresh)
            q.points.append(QPointF(now, q.latest));
        // Cleared whether or not a point was added, so a quantity with no new value adds no point
        // and its line just ends.
        q.fresh = false;
        int old = 0;
        // Points are appended in time order, so the old ones form a prefix: at now 100 s the
        // window starts at 40 s, and a point at 39.5 s goes while one at 40.2 s stays.
        while (old < q.points.size() && q.points.at(old).x() < from)
            ++old;
        q.points.remove(0, old);
        // Drawn against the time before now; kept against the clock.
        QVector<QPointF> shown;
        shown.reserve(q.points.size());
        for (const QPointF &p : qAsConst(q.points))
            shown.append(QPointF(p.x() - now, p.y()));
        q.series->replace(shown);
        // An empty quantity keeps its last axis range.
        if (q.points.isEmpty())
            continue;
        double low = q.points.first().y();
        double high = low;
        for (const QPointF &p : qAsConst(q.points)) {
            low = qMin(low, p.y());
            high = qMax(high, p.y());
        }
        // At least one unit of margin, so a flat line still gets a span: values 0 to 0 give -1 to
        // 1, and values 100 to 200 give 90 to 210.
        const double margin = qMax((high - low) * 0.1, 1.0);
        q.axis->setRange(low - margin, high + margin);
    }
}

QVector<QPointF> TelemetryPlot::points(Label label) const
{
    const int i = slot(label);
    // A copy of the stored points in clock seconds, not the shifted ones that are drawn.
    return i < 0 ? QVector<QPointF>() : m_quantities[size_t(i)].points;
}

QValueAxis *TelemetryPlot::axisOf(Label label) const
{
    const int i = slot(label);
    return i < 0 ? nullptr : m_quantities[size_t(i)].axis;
}
