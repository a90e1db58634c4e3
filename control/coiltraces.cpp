#include "coiltraces.h"

#include <QtCharts/QChart>
#include <QtCharts/QLegend>
#include <QtCharts/QLegendMarker>
#include <QtEndian>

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

CoilTraces::CoilTraces(const std::array<QLineSeries *, CoilCount> &series, int chunkPoints)
    : m_chunkPoints(qMax(chunkPoints, 2))
{
    for (int i = 0; i < CoilCount; ++i)
        m_traces[size_t(i)].head = series[size_t(i)];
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
        m_traces[size_t(3 * (set - 1) + p)].pending.append(QPointF(x, double(phases[p])));
    return true;
}

int CoilTraces::sampleCount(int set) const
{
    return set >= 1 && set <= SetCount ? coil_cnt[size_t(set - 1)] : 0;
}

bool CoilTraces::hasPending() const
{
    for (const Trace &t : m_traces) {
        if (!t.pending.isEmpty())
            return true;
    }
    return false;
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
    for (Trace &t : m_traces)
        flush(t);
}

void CoilTraces::settle()
{
    QChart *chart = m_traces[0].head->chart();
    if (m_animationsHeld && chart)
        chart->setAnimationOptions(chart->animationOptions() | QChart::SeriesAnimations);
    m_animationsHeld = false;
}

void CoilTraces::flush(Trace &trace)
{
    while (!trace.pending.isEmpty()) {
        if (trace.last.size() >= m_chunkPoints) {
            trace.more.append(continuation(trace));
            trace.last = {trace.last.constLast()};
        }
        const int take = qMin(m_chunkPoints - trace.last.size(), trace.pending.size());
        trace.last += trace.pending.mid(0, take);
        trace.pending.remove(0, take);
        (trace.more.isEmpty() ? trace.head : trace.more.constLast())->replace(trace.last);
    }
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

void CoilTraces::clear()
{
    settle();
    coil_cnt.fill(0);
    for (Trace &t : m_traces) {
        for (QLineSeries *series : qAsConst(t.more)) {
            if (QChart *chart = series->chart())
                chart->removeSeries(series);
            delete series;
        }
        t.more.clear();
        t.last.clear();
        t.pending.clear();
        t.head->clear();
    }
}

QVector<QPointF> CoilTraces::points(int coil) const
{
    if (coil < 0 || coil >= CoilCount)
        return {};
    const Trace &t = m_traces[size_t(coil)];
    QVector<QPointF> all = t.head->pointsVector();
    for (const QLineSeries *series : t.more)
        all += series->pointsVector().mid(1); // the first point repeats the one before
    return all + t.pending;
}

QVector<QLineSeries *> CoilTraces::seriesOf(int coil) const
{
    if (coil < 0 || coil >= CoilCount)
        return {};
    const Trace &t = m_traces[size_t(coil)];
    return QVector<QLineSeries *>{t.head} + t.more;
}
