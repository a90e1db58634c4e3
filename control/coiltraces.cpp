#include "coiltraces.h"

#include "seriesanimation.h"

#include <QtCharts/QChart>
#include <QtCharts/QLegend>
#include <QtCharts/QLegendMarker>
#include <QtCharts/QValueAxis>
#include <QtEndian>

#include <algorithm>
#include <cstring>

using namespace QtCharts;

const QColor CoilTraces::ChartBackground = QColor(0x11, 0x11, 0x11);

namespace {
constexpr int TraceBytes = 8;

float floatAt(const QByteArray &data, int offset)
{
    const quint32 raw = qFromLittleEndian<quint32>(data.constData() + offset);
    float value;
    static_assert(sizeof(raw) == sizeof(value), "IEEE single precision expected");
    std::memcpy(&value, &raw, sizeof(value));
    return value;
}
} // namespace

QColor CoilTraces::colour(int coil)
{
    // Set 1 the deeper shades of set 2's green, blue and magenta; set 3 light neutrals.
    // One row per coil set.
    // clang-format off
    static const QColor colours[CoilCount] = {
        Qt::darkGreen, QColor(0x41, 0x69, 0xe1), QColor(0xba, 0x55, 0xd3),
        Qt::green,     QColor(0x1e, 0x90, 0xff), Qt::magenta,
        Qt::lightGray, Qt::white,                Qt::gray,
        Qt::red,       Qt::cyan,                 Qt::yellow,
    };
    // clang-format on
    return coil >= 0 && coil < CoilCount ? colours[coil] : QColor();
}

QString CoilTraces::name(int coil)
{
    if (coil < 0 || coil >= CoilCount)
        return QString();
    return QString::number(coil / 3 + 1) + QLatin1Char("ABC"[coil % 3]);
}

CoilTraces::CoilTraces(const std::array<QLineSeries *, CoilCount> &series, int columns,
                       int bandColumns)
    : m_columns(columns)
    , m_bandColumns(qMax(bandColumns, 1))
{
    for (int i = 0; i < CoilCount; ++i)
        m_traces[size_t(i)].head = series[size_t(i)];
    // Zoom, scroll and resize change what a pixel column covers: drawn again, once for all the
    // changes an event brings.
    m_redraw.setSingleShot(true);
    m_redraw.setInterval(0);
    QLineSeries *first = series[0];
    QObject::connect(&m_redraw, &QTimer::timeout, first, [this] { redraw(); });
    const auto axes = first->attachedAxes();
    for (QAbstractAxis *axis : axes) {
        if (auto *values = qobject_cast<QValueAxis *>(axis)) {
            if (values->orientation() == Qt::Horizontal)
                QObject::connect(values, &QValueAxis::rangeChanged, first,
                                 [this] { m_redraw.start(); });
        }
    }
    if (QChart *chart = first->chart())
        QObject::connect(chart, &QChart::plotAreaChanged, first, [this] { m_redraw.start(); });
}

bool CoilTraces::addSample(int set, const QByteArray &data)
{
    if (set < 1 || set > SetCount || data.size() < TraceBytes)
        return false;
    const float a = floatAt(data, 0);
    const float c = floatAt(data, 4);
    // The three phases of a set sum to zero; B is not sent.
    const float b = -c - a;
    const int count = ++coil_cnt[size_t(set - 1)];
    const double x = count / SamplesPerStep;
    const float phases[] = {a, b, c};
    for (int p = 0; p < 3; ++p)
        m_traces[size_t(3 * (set - 1) + p)].all.append(QPointF(x, double(phases[p])));
    return true;
}

int CoilTraces::sampleCount(int set) const
{
    return set >= 1 && set <= SetCount ? coil_cnt[size_t(set - 1)] : 0;
}

bool CoilTraces::hasPending() const
{
    for (const Trace &t : m_traces) {
        if (t.all.size() != t.drawn)
            return true;
    }
    return false;
}

int CoilTraces::View::column(double x) const
{
    return qBound(0, int((x - x0) / width), columns - 1);
}

void CoilTraces::flush()
{
    if (!hasPending())
        return;
    // Off once per stream, not per refresh; the chart view turns them on with a mouse release.
    QChart *chart = m_traces[0].head->chart();
    if (chart && (chart->animationOptions() & QChart::SeriesAnimations)) {
        chart->setAnimationOptions(chart->animationOptions() & ~QChart::SeriesAnimations);
        m_animationsHeld = true;
    }
    View view;
    const bool inView = viewport(&view);
    for (Trace &t : m_traces) {
        if (t.all.size() == t.drawn)
            continue;
        if (!inView) {
            t.head->replace(t.all);
        } else {
            // The new points change the band they start in and those after it.
            const int fromBand = t.drawn == 0 || t.bandEnds.size() != view.bands
                                     ? 0
                                     : view.column(t.all.at(t.drawn).x()) / m_bandColumns;
            draw(t, view, fromBand, m_bandColumns);
        }
        t.drawn = t.all.size();
    }
}

void CoilTraces::redraw()
{
    View view;
    if (!viewport(&view))
        return;
    for (Trace &t : m_traces) {
        draw(t, view, 0, m_bandColumns);
        t.drawn = t.all.size();
    }
}

bool CoilTraces::viewport(View *view) const
{
    QLineSeries *first = m_traces[0].head;
    const QChart *chart = first->chart();
    const QValueAxis *axis = nullptr;
    const auto axes = first->attachedAxes();
    for (QAbstractAxis *a : axes) {
        auto *values = qobject_cast<QValueAxis *>(a);
        if (values && values->orientation() == Qt::Horizontal)
            axis = values;
    }
    if (!axis || !chart || !(axis->max() > axis->min()))
        return false;
    view->x0 = axis->min();
    view->x1 = axis->max();
    // Before the chart is laid out its plot area is empty: a screen's width is a safe guess.
    constexpr int UnlaidColumns = 2000;
    const int width = int(chart->plotArea().width());
    view->columns = m_columns > 0 ? m_columns : (width > 0 ? width : UnlaidColumns);
    view->width = (view->x1 - view->x0) / view->columns;
    view->bands = (view->columns + m_bandColumns - 1) / m_bandColumns;
    return true;
}

void CoilTraces::draw(Trace &trace, const View &view, int fromBand, int bandColumns)
{
    const QVector<QPointF> &all = trace.all;
    const auto byX = [](const QPointF &p, double x) { return p.x() < x; };
    const auto first = std::lower_bound(all.cbegin(), all.cend(), view.x0, byX);
    const auto last = std::upper_bound(all.cbegin(), all.cend(), view.x1,
                                       [](double x, const QPointF &p) { return x < p.x(); });
    // Few enough to draw as they are: then every band does, and a change of mind redraws all.
    const bool raw = last - first <= 2 * view.columns;
    if (raw != trace.raw || trace.bandEnds.size() != view.bands) {
        trace.raw = raw;
        fromBand = 0;
        trace.bandEnds = QVector<QPointF>(view.bands);
        trace.bandEndSet = QVector<bool>(view.bands, false);
    }
    auto it = first;
    if (fromBand > 0) {
        // Back to the first point of the band: the points before it are drawn already.
        const double start = view.x0 + fromBand * bandColumns * view.width;
        it = std::lower_bound(first, last, start, byX);
        while (it != first && view.column((it - 1)->x()) >= fromBand * bandColumns)
            --it;
        while (it != last && view.column(it->x()) < fromBand * bandColumns)
            ++it;
    }
    for (int b = fromBand; b < view.bands; ++b) {
        const int endColumn = qMin((b + 1) * bandColumns, view.columns);
        QVector<QPointF> out;
        // Where the line comes from: the band before, or the point left of the range.
        if (b > 0 && trace.bandEndSet.at(b - 1))
            out.append(trace.bandEnds.at(b - 1));
        else if (b == 0 && first != all.cbegin())
            out.append(*(first - 1));
        while (it != last && view.column(it->x()) < endColumn) {
            if (raw) {
                out.append(*it);
                ++it;
                continue;
            }
            const int column = view.column(it->x());
            auto low = it;
            auto high = it;
            for (++it; it != last && view.column(it->x()) == column; ++it) {
                if (it->y() < low->y())
                    low = it;
                if (it->y() > high->y())
                    high = it;
            }
            // In the order they came, so the line runs through the column as the trace did.
            if (low == high) {
                out.append(*low);
            } else if (low < high) {
                out.append(*low);
                out.append(*high);
            } else {
                out.append(*high);
                out.append(*low);
            }
        }
        // And where it goes: the point right of the range.
        if (b == view.bands - 1 && last != all.cend())
            out.append(*last);
        trace.bandEndSet[b] = !out.isEmpty() || (b > 0 && trace.bandEndSet.at(b - 1));
        if (!out.isEmpty())
            trace.bandEnds[b] = out.constLast();
        else if (b > 0)
            trace.bandEnds[b] = trace.bandEnds.at(b - 1);
        // A band holding only the point it starts from draws nothing.
        if (out.size() == 1 && b > 0 && trace.bandEndSet.at(b - 1) &&
            out.first() == trace.bandEnds.at(b - 1))
            out.clear();
        band(trace, b)->replace(out);
    }
    // Bands a narrower plot no longer has.
    for (int b = view.bands; b <= trace.more.size(); ++b)
        band(trace, b)->clear();
}

QLineSeries *CoilTraces::band(Trace &trace, int index)
{
    if (index == 0)
        return trace.head;
    while (trace.more.size() < index)
        trace.more.append(continuation(trace));
    return trace.more.at(index - 1);
}

QLineSeries *CoilTraces::continuation(const Trace &trace)
{
    auto *series = new QLineSeries(trace.head->parent());
    series->setPen(trace.head->pen());
    series->setName(trace.head->name());
    QChart *chart = trace.head->chart();
    if (!chart)
        return series;
    chart->addSeries(series);
    const auto axes = trace.head->attachedAxes();
    for (QAbstractAxis *axis : axes)
        series->attachAxis(axis);
    const auto markers = chart->legend()->markers(series);
    for (QLegendMarker *marker : markers)
        marker->setVisible(false);
    return series;
}

QVector<QPointF> CoilTraces::reduce(const QVector<QPointF> &points, double x0, double x1,
                                    int columns)
{
    if (points.isEmpty() || columns < 1 || !(x1 > x0))
        return points;
    // The chain of one trace, drawn in one band, joined.
    Trace trace;
    View view;
    view.x0 = x0;
    view.x1 = x1;
    view.columns = columns;
    view.width = (x1 - x0) / columns;
    view.bands = 1;
    QLineSeries series;
    trace.head = &series;
    trace.all = points;
    draw(trace, view, 0, columns);
    return series.pointsVector();
}

void CoilTraces::settle()
{
    QChart *chart = m_traces[0].head->chart();
    if (!m_animationsHeld || !chart)
        return;
    SeriesAnimation::restore(chart);
    // Held on while the chart draws too many points to animate: a smaller capture brings them
    // back.
    m_animationsHeld = !(chart->animationOptions() & QChart::SeriesAnimations);
}

void CoilTraces::clear()
{
    coil_cnt.fill(0);
    for (Trace &t : m_traces) {
        for (QLineSeries *series : qAsConst(t.more)) {
            if (QChart *chart = series->chart())
                chart->removeSeries(series);
            delete series;
        }
        t.more.clear();
        t.all.clear();
        t.drawn = 0;
        t.bandEnds.clear();
        t.bandEndSet.clear();
        t.head->clear();
    }
    // After the clearing: an empty chart animates again, whatever the last capture held.
    settle();
}

QVector<QPointF> CoilTraces::points(int coil) const
{
    if (coil < 0 || coil >= CoilCount)
        return {};
    return m_traces[size_t(coil)].all;
}

QVector<QLineSeries *> CoilTraces::seriesOf(int coil) const
{
    if (coil < 0 || coil >= CoilCount)
        return {};
    const Trace &t = m_traces[size_t(coil)];
    return QVector<QLineSeries *>{t.head} + t.more;
}
