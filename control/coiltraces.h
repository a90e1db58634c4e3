#pragma once

#include <QByteArray>
#include <QColor>
#include <QPointF>
#include <QString>
#include <QTimer>
#include <QVector>
#include <QtCharts/QLineSeries>

#include <array>

// The coil test's traces: turns the motor's trace messages into points of the twelve coil
// series (phase B drawn as -(A + C)) and hands them to the chart in batches (flush()).
//
// Qt Charts lays out every point of a series whenever it changes, and again on every zoom,
// scroll and resize: a capture of 8,000 samples a trace made each of those cost eight times as
// much as one of 1,000. So the traces keep every point here, and each series draws what the
// plot's pixel columns can show: for the visible x range, the lowest and the highest point of
// each column, in their order. Where the visible points are few, they are drawn as they are. A
// zoom or a resize draws again from the full points, so nothing is lost to the reduction.
//
// Each trace is drawn as a chain of series of a band of columns each (the trace's own series,
// coil1A ..., first; it keeps the name, colour and legend entry, the ones after it share its
// pen and axes and stay out of the legend; each starts where the one before ends). A refresh
// while traces stream changes only the bands the new points fall in, so the chart repaints
// those alone, however long the capture.
class CoilTraces
{
public:
    static constexpr int SetCount = 4;
    static constexpr int CoilCount = 3 * SetCount;
    static constexpr int SamplesPerStep = 20; // consecutive samples share one x value
    static constexpr int DefaultBandColumns = 128;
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
    // `columns`: the pixel columns to draw for; 0 takes the chart's plot area, as it is at each
    // drawing.
    explicit CoilTraces(const std::array<QtCharts::QLineSeries *, CoilCount> &series,
                        int columns = 0, int bandColumns = DefaultBandColumns);

    // One trace message of coil set `set` (1 ... 4): phases A and C as little-endian floats.
    // False, and nothing counted, for another set or a payload shorter than 8 bytes.
    bool addSample(int set, const QByteArray &data);
    // Samples of a set since the last clear.
    int sampleCount(int set) const;
    bool hasPending() const;
    // Draws the points that came since the last flush. Its series animations go off until
    // settle(): an animated change would redraw the traces again and again while the next
    // points come.
    void flush();
    // The traces stopped coming: the chart animates its series again if it did before and draws
    // few enough points for it (SeriesAnimation).
    void settle();
    // Counters to 0, every point gone: those drawn and those still buffered. Ends a stream.
    void clear();
    // Draws every trace again for the visible x range (a zoom, a scroll, a resize call it).
    void redraw();
    // Every point of one trace (0 ... 11), drawn or buffered, in order, at full resolution.
    QVector<QPointF> points(int coil) const;
    // The series drawing one trace, its own first.
    QVector<QtCharts::QLineSeries *> seriesOf(int coil) const;

    // What a line through `points` (x not decreasing) shows in [x0, x1] on `columns` pixel
    // columns: the lowest and highest point of each column in their order, and the nearest
    // point on either side of the range so that the line reaches its edges. The points
    // themselves where there are no more than two a column.
    static QVector<QPointF> reduce(const QVector<QPointF> &points, double x0, double x1,
                                   int columns);

private:
    struct Trace
    {
        QtCharts::QLineSeries *head = nullptr;
        QVector<QtCharts::QLineSeries *> more;
        QVector<QPointF> all;
        int drawn = 0;    // points of `all` the last drawing saw
        bool raw = false; // drawn as the points themselves
        // The last point drawn up to the end of each band: where the next band starts.
        QVector<QPointF> bandEnds;
        QVector<bool> bandEndSet;
    };
    struct View
    {
        double x0 = 0;
        double x1 = 0;
        int columns = 0;
        double width = 0; // of one column, in x
        int bands = 0;
        int column(double x) const;
    };

    // Draws bands `fromBand` ... of a trace, `bandColumns` columns a band.
    static void draw(Trace &trace, const View &view, int fromBand, int bandColumns);
    static QtCharts::QLineSeries *band(Trace &trace, int index);
    static QtCharts::QLineSeries *continuation(const Trace &trace);
    // The visible x range and the columns to draw for.
    bool viewport(View *view) const;

    std::array<Trace, CoilCount> m_traces;
    std::array<int, SetCount> coil_cnt{}; // coil_cnt1 ... coil_cnt4
    int m_columns;
    int m_bandColumns;
    bool m_animationsHeld = false;
    QTimer m_redraw; // a zoom or a resize, drawn once the event loop turns
};
