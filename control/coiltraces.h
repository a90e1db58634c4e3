#pragma once

#include <QByteArray>
#include <QColor>
#include <QPointF>
#include <QString>
#include <QVector>
#include <QtCharts/QLineSeries>

#include <array>

// The coil test's traces: turns the motor's trace messages into points of the twelve coil
// series (phase B drawn as -(A + C)) and hands them to the chart in batches (flush()).
//
// Qt Charts recomputes a series' whole geometry whenever points are added to it, and animates
// every change: fed point by point, a capture costs time that grows with the square of its
// length. So points wait here until the next flush, and each trace is drawn as a chain of
// series of at most chunkPoints points: a flush recomputes only the last of them, and the
// cost of a refresh stays flat as a capture grows. The trace's own series (coil1A ...) holds
// its first points and keeps the name, colour and legend entry; the ones after it share its
// pen and axes and stay out of the legend; each starts at the point where the one before ends.
class CoilTraces
{
public:
    static constexpr int SetCount = 4;
    static constexpr int CoilCount = 3 * SetCount;
    static constexpr int SamplesPerStep = 20; // consecutive samples share one x value
    static constexpr int DefaultChunkPoints = 500;
    // How often buffered points are drawn while traces stream: smooth to the eye, and few
    // enough refreshes that the window keeps up with the bus.
    static constexpr int RefreshMs = 50;
    // The chart's background and each trace's name and colour (0 ... 11): every colour stands
    // out from the background by at least the 3:1 contrast asked of graphical objects
    // (WCAG 2.1, 1.4.11), and the sets keep their families of colours.
    static const QColor ChartBackground;
    static QColor colour(int coil);
    static QString name(int coil);

    // `series`: the traces 1A, 1B, 1C, 2A ... 4C, each already in its chart, on its axes.
    explicit CoilTraces(const std::array<QtCharts::QLineSeries *, CoilCount> &series,
                        int chunkPoints = DefaultChunkPoints);

    // One trace message of coil set `set` (1 ... 4): phases A and C as little-endian floats.
    // False, and nothing counted, for another set or a payload shorter than 8 bytes.
    bool addSample(int set, const QByteArray &data);
    // Samples of a set since the last clear.
    int sampleCount(int set) const;
    bool hasPending() const;
    // Hands the points buffered since the last flush to the chart. Its series animations go
    // off until settle(): an animated change would redraw the traces again and again while the
    // next points come, and switching them costs a rebuild of every series' animation.
    void flush();
    // The traces stopped coming: the chart animates its series again if it did before.
    void settle();
    // Counters to 0, every point gone: those drawn and those still buffered. Ends a stream.
    void clear();
    // Every point of one trace (0 ... 11), drawn or buffered, in order.
    QVector<QPointF> points(int coil) const;
    // The series drawing one trace, its own first.
    QVector<QtCharts::QLineSeries *> seriesOf(int coil) const;

private:
    struct Trace
    {
        QtCharts::QLineSeries *head = nullptr;
        QVector<QtCharts::QLineSeries *> more;
        QVector<QPointF> last; // the points of the last series
        QVector<QPointF> pending;
    };

    void flush(Trace &trace);
    QtCharts::QLineSeries *continuation(const Trace &trace);

    std::array<Trace, CoilCount> m_traces;
    std::array<int, SetCount> coil_cnt{}; // coil_cnt1 ... coil_cnt4
    int m_chunkPoints;
    bool m_animationsHeld = false;
};
