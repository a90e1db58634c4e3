// The coil test's masks and traces, and the colours they are drawn in, without the window.
#include "coilmask.h"
#include "coiltraces.h"
#include "seriesanimation.h"

#include <QSignalSpy>
#include <QtCharts/QChart>
#include <QtCharts/QChartView>
#include <QtCharts/QLegend>
#include <QtCharts/QLegendMarker>
#include <QtCharts/QValueAxis>
#include <QtEndian>
#include <QtTest>

#include <cmath>
#include <cstring>
#include <memory>

using namespace QtCharts;

Q_DECLARE_METATYPE(QVector<int>)

namespace {
QByteArray trace(float a, float c)
{
    QByteArray bytes(8, '\0');
    quint32 raw;
    std::memcpy(&raw, &a, 4);
    qToLittleEndian(raw, bytes.data());
    std::memcpy(&raw, &c, 4);
    qToLittleEndian(raw, bytes.data() + 4);
    return bytes;
}

// WCAG 2.1 relative luminance and contrast ratio.
double luminance(const QColor &colour)
{
    const auto channel = [](double v) {
        return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(colour.redF()) + 0.7152 * channel(colour.greenF()) +
           0.0722 * channel(colour.blueF());
}

double contrast(const QColor &a, const QColor &b)
{
    const double la = luminance(a), lb = luminance(b);
    return (qMax(la, lb) + 0.05) / (qMin(la, lb) + 0.05);
}
} // namespace

class TestCoilTraces : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void masks_data();
    void masks();
    void firstSampleOfSet2();
    void twentySamplesShareOneX();
    void setsCountApart();
    void foreignPayloadsAreNotDrawn_data();
    void foreignPayloadsAreNotDrawn();
    void batchesKeepEveryPoint();
    void reduceKeepsWhatEachColumnShows_data();
    void reduceKeepsWhatEachColumnShows();
    void zoomDrawsAgainFromEveryPoint();
    void bandsJoinAndStreamingRedrawsOnlyTheLast();
    void clearRemovesEverything();
    void manyPointsEndTheStreamWithoutAnimations();
    void coloursStandOutFromTheBackground();

private:
    void addSeries(QChart *chart);
    std::unique_ptr<QChartView> m_view;
    QChart *m_chart = nullptr; // the view's
    std::array<QLineSeries *, CoilTraces::CoilCount> m_series{};
    std::unique_ptr<CoilTraces> m_traces;
};

void TestCoilTraces::init()
{
    m_view = std::make_unique<QChartView>();
    m_chart = m_view->chart();
    m_chart->setAnimationOptions(QChart::SeriesAnimations);
    auto *x = new QValueAxis;
    x->setRange(0, 100); // every x the tests send is in view
    auto *y = new QValueAxis;
    m_chart->addAxis(x, Qt::AlignBottom);
    m_chart->addAxis(y, Qt::AlignLeft);
    for (int i = 0; i < CoilTraces::CoilCount; ++i) {
        auto *s = new QLineSeries(m_chart);
        s->setName(CoilTraces::name(i));
        s->setPen(QPen(CoilTraces::colour(i)));
        m_chart->addSeries(s);
        s->attachAxis(x);
        s->attachAxis(y);
        m_series[size_t(i)] = s;
    }
    m_traces = std::make_unique<CoilTraces>(m_series, 100);
    // Shown, so that the legend lays out its markers.
    m_view->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_view.get()));
}

void TestCoilTraces::cleanup()
{
    m_traces.reset();
    m_view.reset();
}

void TestCoilTraces::masks_data()
{
    QTest::addColumn<QVector<int>>("ticked"); // coil numbers 0 (1A) ... 11 (4C)
    QTest::addColumn<int>("mask");
    QTest::newRow("1A") << QVector<int>{0} << 0x0001;
    QTest::newRow("4C") << QVector<int>{11} << 0x0800;
    QTest::newRow("all twelve") << QVector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11} << 0x0FFF;
    QTest::newRow("2B and 3A") << QVector<int>{4, 6} << 0x0050;
    QTest::newRow("none") << QVector<int>{} << 0x0000;
}

void TestCoilTraces::masks()
{
    QFETCH(QVector<int>, ticked);
    QFETCH(int, mask);
    std::array<bool, CoilMask::CoilCount> on{};
    for (int n : ticked)
        on[size_t(n)] = true;
    QCOMPARE(int(CoilMask::fromTicked(on)), mask);
}

void TestCoilTraces::firstSampleOfSet2()
{
    QVERIFY(m_traces->addSample(2, trace(1.5f, -0.5f)));
    // Buffered until the chart's next refresh.
    QCOMPARE(m_series[3]->count(), 0);
    QVERIFY(m_traces->hasPending());
    m_traces->flush();
    QVERIFY(!m_traces->hasPending());
    QCOMPARE(m_series[3]->pointsVector(), (QVector<QPointF>{{0, 1.5}}));
    QCOMPARE(m_series[4]->pointsVector(), (QVector<QPointF>{{0, -1.0}}));
    QCOMPARE(m_series[5]->pointsVector(), (QVector<QPointF>{{0, -0.5}}));
    for (int coil : {0, 1, 2, 6, 7, 8, 9, 10, 11})
        QCOMPARE(m_series[size_t(coil)]->count(), 0);
    // No animations while traces stream; back once they have stopped.
    QCOMPARE(m_chart->animationOptions(), QChart::AnimationOptions(QChart::NoAnimation));
    m_traces->addSample(2, trace(1.0f, 1.0f));
    m_chart->setAnimationOptions(QChart::SeriesAnimations); // a mouse release on the view
    m_traces->flush();
    QCOMPARE(m_chart->animationOptions(), QChart::AnimationOptions(QChart::NoAnimation));
    m_traces->settle();
    QCOMPARE(m_chart->animationOptions(), QChart::AnimationOptions(QChart::SeriesAnimations));
    // A new capture ends the stream too, whether or not its traces ever come.
    m_traces->addSample(2, trace(1.0f, 1.0f));
    m_traces->flush();
    m_traces->clear();
    QCOMPARE(m_chart->animationOptions(), QChart::AnimationOptions(QChart::SeriesAnimations));
}

void TestCoilTraces::twentySamplesShareOneX()
{
    for (int i = 0; i < 41; ++i)
        m_traces->addSample(4, trace(float(i), 0.25f));
    m_traces->flush();
    const QVector<QPointF> a = m_series[9]->pointsVector();
    QCOMPARE(a.size(), 41);
    QCOMPARE(a[18].x(), 0.0);
    QCOMPARE(a[19].x(), 1.0); // the 20th sample
    QCOMPARE(a[38].x(), 1.0);
    QCOMPARE(a[39].x(), 2.0);
    QCOMPARE(a[40], QPointF(2.0, 40.0));
    // B in single precision: -(0.25 + 40).
    QCOMPARE(m_series[10]->pointsVector()[40].y(), double(-0.25f - 40.0f));
}

void TestCoilTraces::setsCountApart()
{
    for (int i = 0; i < 25; ++i)
        m_traces->addSample(1, trace(1, 1));
    for (int i = 0; i < 3; ++i)
        m_traces->addSample(3, trace(2, 2));
    QCOMPARE(m_traces->sampleCount(1), 25);
    QCOMPARE(m_traces->sampleCount(2), 0);
    QCOMPARE(m_traces->sampleCount(3), 3);
    QCOMPARE(m_traces->sampleCount(4), 0);
    m_traces->flush();
    // Set 3's first samples start at x 0, whatever set 1 sent before.
    QCOMPARE(m_series[6]->pointsVector(), (QVector<QPointF>{{0, 2}, {0, 2}, {0, 2}}));
    QCOMPARE(m_series[0]->pointsVector().last().x(), 1.0);
    QCOMPARE(m_series[3]->count(), 0);
}

void TestCoilTraces::foreignPayloadsAreNotDrawn_data()
{
    QTest::addColumn<int>("set");
    QTest::addColumn<QByteArray>("payload");
    QTest::newRow("7 bytes") << 1 << trace(1, 1).left(7);
    QTest::newRow("empty") << 2 << QByteArray();
    QTest::newRow("set 0") << 0 << trace(1, 1);
    QTest::newRow("set 5") << 5 << trace(1, 1);
}

void TestCoilTraces::foreignPayloadsAreNotDrawn()
{
    QFETCH(int, set);
    QFETCH(QByteArray, payload);
    QVERIFY(!m_traces->addSample(set, payload));
    QVERIFY(!m_traces->hasPending());
    for (int s = 1; s <= CoilTraces::SetCount; ++s)
        QCOMPARE(m_traces->sampleCount(s), 0);
}

void TestCoilTraces::batchesKeepEveryPoint()
{
    // 1234 samples, refreshed after batches of uneven sizes: every one kept at full resolution,
    // the series drawing what 100 pixel columns show of them.
    QVector<QPointF> expected;
    int sent = 0;
    for (int batch : {1, 7, 99, 100, 101, 250, 3, 673}) {
        for (int i = 0; i < batch; ++i, ++sent) {
            const float a = float(std::sin(sent * 0.1));
            m_traces->addSample(1, trace(a, 0.5f));
            expected.append(QPointF((sent + 1) / 20, double(a)));
        }
        m_traces->flush();
        QCOMPARE(m_series[0]->pointsVector(), CoilTraces::reduce(expected, 0, 100, 100));
    }
    QCOMPARE(m_traces->points(0), expected);
    QCOMPARE(m_traces->seriesOf(0), QVector<QLineSeries *>{m_series[0]});
    QVERIFY(m_series[0]->count() <= 2 * 100 + 2);
    QCOMPARE(m_chart->series().size(), CoilTraces::CoilCount); // no series but the twelve
}

void TestCoilTraces::reduceKeepsWhatEachColumnShows_data()
{
    QTest::addColumn<double>("x0");
    QTest::addColumn<double>("x1");
    QTest::addColumn<int>("columns");
    QTest::newRow("whole trace, 50 columns") << 0.0 << 400.0 << 50;
    QTest::newRow("whole trace, 800 columns") << 0.0 << 400.0 << 800;
    QTest::newRow("zoomed into the middle") << 100.0 << 130.0 << 300;
    QTest::newRow("zoomed, few columns") << 100.0 << 300.0 << 7;
    QTest::newRow("range past the trace") << 350.0 << 900.0 << 200;
}

void TestCoilTraces::reduceKeepsWhatEachColumnShows()
{
    QFETCH(double, x0);
    QFETCH(double, x1);
    QFETCH(int, columns);
    // 8,000 samples as the motor sends them: twenty to an x, with noise on a rising curve.
    QVector<QPointF> full;
    for (int n = 1; n <= 8000; ++n)
        full.append(QPointF(n / 20, 4 * (1 - std::exp(-n / 900.0)) + 0.3 * std::sin(n * 1.7)));
    const QVector<QPointF> drawn = CoilTraces::reduce(full, x0, x1, columns);
    QVERIFY(drawn.size() <= 2 * columns + 2);
    // In each pixel column the line reaches exactly as low and as high as the full trace: the
    // drawing is within a pixel of it at this zoom.
    const double width = (x1 - x0) / columns;
    QHash<int, QPair<double, double>> fullRange, drawnRange;
    const auto note = [&](QHash<int, QPair<double, double>> &ranges, const QPointF &p) {
        if (p.x() < x0 || p.x() > x1)
            return;
        const int c = qMin(int((p.x() - x0) / width), columns - 1);
        auto it = ranges.find(c);
        if (it == ranges.end())
            ranges.insert(c, {p.y(), p.y()});
        else
            *it = {qMin(it->first, p.y()), qMax(it->second, p.y())};
    };
    for (const QPointF &p : full)
        note(fullRange, p);
    for (const QPointF &p : drawn)
        note(drawnRange, p);
    QCOMPARE(drawnRange, fullRange);
    // In order, and every point drawn is one of the trace's.
    QVERIFY(std::is_sorted(drawn.begin(), drawn.end(),
                           [](const QPointF &a, const QPointF &b) { return a.x() < b.x(); }));
    for (const QPointF &p : drawn)
        QVERIFY(full.contains(p));
    // The line leaves at the edges: the nearest points beyond them are drawn too.
    const auto first =
        std::find_if(full.begin(), full.end(), [&](const QPointF &p) { return p.x() >= x0; });
    if (first != full.begin())
        QCOMPARE(drawn.first(), *(first - 1));
}

void TestCoilTraces::zoomDrawsAgainFromEveryPoint()
{
    for (int n = 0; n < 2000; ++n)
        m_traces->addSample(1, trace(float(n % 37), 0));
    m_traces->flush();
    auto *x = qobject_cast<QValueAxis *>(m_chart->axes(Qt::Horizontal).first());
    const QVector<QPointF> whole = m_series[0]->pointsVector();
    QCOMPARE(whole, CoilTraces::reduce(m_traces->points(0), 0, 100, 100));
    // Zoomed in, the series shows the detail of that range, from the full points.
    x->setRange(10, 20);
    QTRY_COMPARE(m_series[0]->pointsVector(), CoilTraces::reduce(m_traces->points(0), 10, 20, 100));
    QVERIFY(m_series[0]->pointsVector() != whole);
    x->setRange(0, 100);
    QTRY_COMPARE(m_series[0]->pointsVector(), whole);
}

void TestCoilTraces::bandsJoinAndStreamingRedrawsOnlyTheLast()
{
    m_traces = std::make_unique<CoilTraces>(m_series, 100, 16); // seven bands of 16 columns
    for (int n = 0; n < 1940; ++n)                              // up to x 97, in the last band
        m_traces->addSample(1, trace(float(std::sin(n * 0.3)), 0));
    m_traces->flush();
    const QVector<QLineSeries *> chain = m_traces->seriesOf(0);
    QCOMPARE(chain.size(), 7);
    QCOMPARE(chain.first(), m_series[0]);
    QVector<QPointF> joined;
    for (int i = 0; i < chain.size(); ++i) {
        QLineSeries *s = chain[i];
        QCOMPARE(s->chart(), m_chart);
        QCOMPARE(s->pen(), m_series[0]->pen());
        QCOMPARE(s->attachedAxes(), m_series[0]->attachedAxes());
        QVector<QPointF> points = s->pointsVector();
        if (i > 0 && !points.isEmpty() && !joined.isEmpty()) {
            QCOMPARE(points.first(), joined.last()); // each starts where the one before ends
            points.removeFirst();
        }
        joined += points;
    }
    // Together they draw what one series over all the columns would.
    QCOMPARE(joined, CoilTraces::reduce(m_traces->points(0), 0, 100, 100));
    // One legend entry per trace, once the legend is laid out.
    QTRY_VERIFY(m_chart->legend()->markers(m_series[0]).first()->isVisible());
    for (int i = 1; i < chain.size(); ++i)
        QVERIFY(!m_chart->legend()->markers(chain[i]).first()->isVisible());

    // More samples at the right: the bands on the left are not drawn again.
    QSignalSpy first(chain.first(), &QXYSeries::pointsReplaced);
    QSignalSpy lastButOne(chain[5], &QXYSeries::pointsReplaced);
    for (int n = 0; n < 60; ++n)
        m_traces->addSample(1, trace(2, 0));
    m_traces->flush();
    QCOMPARE(first.count(), 0);
    QCOMPARE(lastButOne.count(), 0);
    // The new samples drawn in the last band, to the last pixel column.
    QCOMPARE(chain.last()->pointsVector().last().y(), 2.0);
    QVERIFY(chain.last()->pointsVector().last().x() >= 99);
}

void TestCoilTraces::clearRemovesEverything()
{
    for (int i = 0; i < 250; ++i)
        m_traces->addSample(2, trace(1, 1));
    m_traces->flush();
    m_traces->addSample(2, trace(3, 3)); // still buffered
    m_traces->clear();
    QCOMPARE(m_chart->series().size(), CoilTraces::CoilCount);
    QVERIFY(m_traces->points(3).isEmpty());
    QVERIFY(!m_traces->hasPending());
    QCOMPARE(m_traces->sampleCount(2), 0);
    for (QLineSeries *s : m_series)
        QCOMPARE(s->count(), 0);
    // A new capture starts from x 0 in the trace's own series.
    m_traces->addSample(2, trace(4, 4));
    m_traces->flush();
    QCOMPARE(m_series[3]->pointsVector(), (QVector<QPointF>{{0, 4}}));
}

void TestCoilTraces::manyPointsEndTheStreamWithoutAnimations()
{
    // Another series of the chart, as long as a long capture: the chart as a whole draws too
    // many points to animate.
    auto *other = new QLineSeries(m_chart);
    QVector<QPointF> many;
    for (int i = 0; i <= SeriesAnimation::PointLimit; ++i)
        many.append(QPointF(i * 100.0 / SeriesAnimation::PointLimit, 0));
    other->replace(many);
    m_chart->addSeries(other);

    m_traces->addSample(1, trace(1, 1));
    m_traces->flush();
    m_traces->settle();
    QCOMPARE(m_chart->animationOptions(), QChart::AnimationOptions(QChart::NoAnimation));
    // The next stream ends on a chart small enough again: animated as it was at first.
    m_chart->removeSeries(other);
    delete other;
    m_traces->addSample(1, trace(2, 2));
    m_traces->flush();
    m_traces->settle();
    QCOMPARE(m_chart->animationOptions(), QChart::AnimationOptions(QChart::SeriesAnimations));

    // A clear after a long capture: the empty chart animates again.
    m_chart->addSeries(other = new QLineSeries(m_chart));
    other->replace(many);
    m_traces->addSample(1, trace(3, 3));
    m_traces->flush();
    m_traces->settle();
    QCOMPARE(m_chart->animationOptions(), QChart::AnimationOptions(QChart::NoAnimation));
    m_chart->removeSeries(other);
    delete other;
    m_traces->clear();
    QCOMPARE(m_chart->animationOptions(), QChart::AnimationOptions(QChart::SeriesAnimations));
}

void TestCoilTraces::coloursStandOutFromTheBackground()
{
    QStringList names;
    for (int i = 0; i < CoilTraces::CoilCount; ++i) {
        names << CoilTraces::name(i);
        const double ratio = contrast(CoilTraces::colour(i), CoilTraces::ChartBackground);
        QVERIFY2(ratio >= 3.0, qPrintable(QStringLiteral("%1: %2").arg(names.last()).arg(ratio)));
    }
    QCOMPARE(names,
             (QStringList{"1A", "1B", "1C", "2A", "2B", "2C", "3A", "3B", "3C", "4A", "4B", "4C"}));
    // Told apart from each other within a set.
    for (int set = 0; set < CoilTraces::SetCount; ++set) {
        for (int p = 0; p < 3; ++p)
            QVERIFY(CoilTraces::colour(3 * set + p) != CoilTraces::colour(3 * set + (p + 1) % 3));
    }
}

QTEST_MAIN(TestCoilTraces)
#include "tst_coiltraces.moc"
