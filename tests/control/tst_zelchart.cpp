// The coil-test chart and its view: keyboard zoom and scroll, gestures, and mouse input that a
// touch cannot turn into a rubber band.
#include "seriesanimation.h"
#include "zelchartadc.h"
#include "zelchartviewadc.h"

#include <QApplication>
#include <QGestureEvent>
#include <QGraphicsRectItem>
#include <QGraphicsScene>
#include <QRubberBand>
#include <QTest>
#include <QtCharts/QLineSeries>
#include <QtCharts/QValueAxis>

#include <memory>

using namespace QtCharts;

namespace {

// An axis range as the pair of its ends, the way the tests save a range before acting and compare
// it after.
struct Range
{
    qreal min, max;
};

// Where an axis range ends up after zooming about the plot's centre and moving by some pixels.
Range expectedRange(Range before, qreal zoomFactor, qreal shiftPixels, qreal plotPixels)
{
    // Worked example: range 0..1000 with a plot 500 pixels wide, zoom 2 and a shift of 10 pixels
    // gives centre 500 + 10*1000/500 = 520 and span 500, so 270..770.
    const qreal span = before.max - before.min;
    const qreal centre = (before.min + before.max) / 2 + shiftPixels * span / plotPixels;
    const qreal newSpan = span / zoomFactor;
    return {centre - newSpan / 2, centre + newSpan / 2};
}

// A move with the left button held (QTest's mouse move carries no buttons).
void dragTo(QWidget *w, QPoint pos)
{
    // The buttons argument is Qt::LeftButton, so the view sees a drag in progress. sendEvent
    // delivers the move at once, so a check on the next line sees its effect.
    QMouseEvent move(QEvent::MouseMove, pos, w->mapToGlobal(pos), Qt::NoButton, Qt::LeftButton,
                     Qt::NoModifier);
    QApplication::sendEvent(w, &move);
}

// The tolerance scales with the axis span: 0.001 for the x span of 1000 and 1.5e-5 for the y span
// of 15.
bool near(qreal a, qreal b, qreal span)
{
    return qAbs(a - b) <= 1e-6 * span;
}

// A focusable item that records the keys the scene gives it.
class KeyRecorder : public QGraphicsRectItem
{
public:
    // Without ItemIsFocusable, setFocus would not give the item focus and the hasFocus check in
    // the test would fail.
    KeyRecorder()
        : QGraphicsRectItem(0, 0, 10, 10)
    {
        setFlag(QGraphicsItem::ItemIsFocusable);
    }
    QList<int> keys;

protected:
    void keyPressEvent(QKeyEvent *event) override
    {
        keys << event->key();
        // Accepting marks the key as handled by the item.
        event->accept();
    }
};

} // namespace

// Each private slot runs on a fresh chart and view: init builds them, and cleanup destroys them,
// so no zoom, series or animation setting carries over to the next test.
class TestZelChart : public QObject
{
    Q_OBJECT

    ZelChartADC *chart = nullptr; // owned by the view's scene
    // Both axes are re-created in init and are not reset in cleanup, so they are valid only
    // between init and cleanup.
    QValueAxis *axisX = nullptr;
    QValueAxis *axisY = nullptr;
    // Resetting the view also deletes the scene and the chart in it, which is why the chart
    // pointer is cleared alongside it.
    std::unique_ptr<ZelChartViewADC> view;

    Range rangeX() const { return {axisX->min(), axisX->max()}; }
    Range rangeY() const { return {axisY->min(), axisY->max()}; }

    // Looks the rubber band up among the view's child widgets, so it may be null; callers that can
    // meet that case test for it first.
    QRubberBand *rubberBand() const { return view->findChild<QRubberBand *>(); }

    // Expected ranges come from expectedRange for both axes, and each tolerance is scaled by the
    // span before the action. On failure the message shows the actual and the expected ends.
    void verifyRanges(Range x0, Range y0, qreal zoom, QPointF shiftPixels, QRectF plot)
    {
        const Range x = expectedRange(x0, zoom, shiftPixels.x(), plot.width());
        const Range y = expectedRange(y0, zoom, shiftPixels.y(), plot.height());
        const qreal spanX = x0.max - x0.min, spanY = y0.max - y0.min;
        QVERIFY2(near(axisX->min(), x.min, spanX) && near(axisX->max(), x.max, spanX),
                 qPrintable(QStringLiteral("x %1..%2, expected %3..%4")
                                .arg(axisX->min())
                                .arg(axisX->max())
                                .arg(x.min)
                                .arg(x.max)));
        QVERIFY2(near(axisY->min(), y.min, spanY) && near(axisY->max(), y.max, spanY),
                 qPrintable(QStringLiteral("y %1..%2, expected %3..%4")
                                .arg(axisY->min())
                                .arg(axisY->max())
                                .arg(y.min)
                                .arg(y.max)));
    }

private slots:
    // X runs 0..1000 and y runs -5..10. The three points lie inside both ranges.
    void init()
    {
        chart = new ZelChartADC();
        axisX = new QValueAxis;
        axisX->setRange(0, 1000);
        axisY = new QValueAxis;
        axisY->setRange(-5, 10);
        chart->addAxis(axisX, Qt::AlignBottom);
        chart->addAxis(axisY, Qt::AlignLeft);
        auto *series = new QLineSeries;
        series->append(0, 0);
        series->append(500, 8);
        series->append(1000, -2);
        chart->addSeries(series);
        series->attachAxis(axisX);
        series->attachAxis(axisY);

        view = std::make_unique<ZelChartViewADC>(chart);
        view->resize(640, 480);
        view->show();
        // The plot area gets its size only after the window is exposed and laid out. Tests compute
        // pixel positions and shifts from it, so init polls until the plot is wider than 100
        // pixels.
        QVERIFY(QTest::qWaitForWindowExposed(view.get()));
        QTRY_VERIFY(chart->plotArea().width() > 100);
    }

    void cleanup()
    {
        view.reset();
        chart = nullptr;
    }

    void constructionPassesParentAndFlagsOn()
    {
        // The default constructor gives a cartesian chart, and the view starts with rectangle
        // rubber-band zoom.
        QCOMPARE(chart->chartType(), QChart::ChartTypeCartesian);
        QCOMPARE(view->rubberBand(), QChartView::RectangleRubberBand);

        QGraphicsRectItem host(0, 0, 10, 10);
        // This constructor must pass both the parent item and the window flags through to QChart.
        ZelChartADC child(&host, Qt::Window);
        QCOMPARE(child.chartType(), QChart::ChartTypeCartesian);
        QCOMPARE(child.parentItem(), &host);
        QCOMPARE(child.windowType(), Qt::Window);
        child.setParentItem(nullptr); // the stack object must not be deleted by the host
    }

    // Shift is in plot pixels. Plus on x 0..1000 expects 250..750, minus expects -500..1500, and
    // plus on y -5..10 expects -1.25..6.25.
    void keys_data()
    {
        QTest::addColumn<int>("key");
        QTest::addColumn<qreal>("zoom");
        QTest::addColumn<QPointF>("shift");
        QTest::newRow("plus zooms in") << int(Qt::Key_Plus) << 2.0 << QPointF();
        QTest::newRow("minus zooms out") << int(Qt::Key_Minus) << 0.5 << QPointF();
        QTest::newRow("left") << int(Qt::Key_Left) << 1.0 << QPointF(-10, 0);
        QTest::newRow("right") << int(Qt::Key_Right) << 1.0 << QPointF(10, 0);
        QTest::newRow("up") << int(Qt::Key_Up) << 1.0 << QPointF(0, 10);
        QTest::newRow("down") << int(Qt::Key_Down) << 1.0 << QPointF(0, -10);
    }

    void keys()
    {
        QFETCH(int, key);
        QFETCH(qreal, zoom);
        QFETCH(QPointF, shift);
        const Range x0 = rangeX(), y0 = rangeY();
        // Captured before the key, because the expected shift uses the pixel size the view had
        // when it acted.
        const QRectF plot = chart->plotArea();

        QTest::keyClick(view.get(), Qt::Key(key));
        verifyRanges(x0, y0, zoom, shift, plot);
    }

    void unhandledKeyReachesTheGraphicsView()
    {
        // The base view hands keys to the scene's focus item; the chart keys never get there.
        auto *recorder = new KeyRecorder;
        view->scene()->addItem(recorder);
        // QGraphicsItem::hasFocus is false while the scene is inactive, so the window must be
        // active before focus can be checked.
        view->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(view.get()));
        recorder->setFocus();
        QVERIFY(recorder->hasFocus());

        QTest::keyClick(view.get(), Qt::Key_A);
        QTest::keyClick(view.get(), Qt::Key_Plus);
        QTest::keyClick(view.get(), Qt::Key_Up);
        QTest::keyClick(view.get(), Qt::Key_Space);
        // Only A and Space arrive at the item. Plus and Up are consumed by the chart view, and the
        // order of arrival is kept.
        QCOMPARE(recorder->keys, (QList<int>{Qt::Key_A, Qt::Key_Space}));
    }

    // Dragging from the quarter point of the plot to its centre should zoom x to about 250..500.
    // The checks allow an error of span/50, which is 20 units here.
    void mouseDragZoomsIntoRectangle()
    {
        const QRect plot = chart->plotArea().toRect();
        const QPoint from = plot.topLeft() + QPoint(plot.width() / 4, plot.height() / 4);
        const QPoint to = plot.center();
        const Range x0 = rangeX();

        QTest::mousePress(view->viewport(), Qt::LeftButton, {}, from);
        dragTo(view->viewport(), to);
        // The band is visible while the button is held, is hidden after release, and the release
        // leaves exactly SeriesAnimations set.
        QVERIFY(rubberBand() && rubberBand()->isVisible());
        QTest::mouseRelease(view->viewport(), Qt::LeftButton, {}, to);

        QVERIFY(!rubberBand()->isVisible());
        // About the second quarter of the plot's width is now shown.
        const qreal span = x0.max - x0.min;
        QVERIFY(qAbs(axisX->min() - (x0.min + span / 4)) < span / 50);
        QVERIFY(qAbs(axisX->max() - (x0.min + span / 2)) < span / 50);
        QCOMPARE(chart->animationOptions(), QChart::SeriesAnimations);
    }

    // A release turns series animations back on only where the chart draws few enough points
    // to animate; the series in init() holds 3.
    void releaseAnimatesOnlyFewPoints_data()
    {
        QTest::addColumn<int>("added");
        QTest::addColumn<bool>("animates");
        QTest::newRow("few") << 0 << true;
        // With the 3 points from init, PointLimit - 3 added points sit exactly at the limit and
        // still animate; one point more does not.
        QTest::newRow("at the limit") << SeriesAnimation::PointLimit - 3 << true;
        QTest::newRow("one past the limit") << SeriesAnimation::PointLimit - 2 << false;
        // 96000 added points, far past any small limit.
        QTest::newRow("a long capture") << 12 * 8000 << false;
    }

    void releaseAnimatesOnlyFewPoints()
    {
        QFETCH(int, added);
        QFETCH(bool, animates);
        // A second series: the limit is for the whole chart.
        auto *more = new QLineSeries;
        QVector<QPointF> points;
        // X values spread evenly over 0..1000, and y cycles through -2..4, so every point stays
        // inside both axis ranges.
        for (int i = 0; i < added; ++i)
            points.append(QPointF(1000.0 * i / qMax(added, 1), (i % 7) - 2));
        more->replace(points);
        chart->addSeries(more);
        more->attachAxis(axisX);
        more->attachAxis(axisY);
        // Only grid and axis animations are set here, so the test can see that the release adds
        // series animations without clearing the others.
        chart->setAnimationOptions(QChart::GridAxisAnimations);
        // drawnPoints counts across all series of the chart: the added points plus the three from
        // init.
        QCOMPARE(SeriesAnimation::drawnPoints(chart), added + 3);

        const QRect plot = chart->plotArea().toRect();
        const QPoint from = plot.topLeft() + QPoint(plot.width() / 4, plot.height() / 4);
        QTest::mousePress(view->viewport(), Qt::LeftButton, {}, from);
        dragTo(view->viewport(), plot.center());
        QTest::mouseRelease(view->viewport(), Qt::LeftButton, {}, plot.center());

        QCOMPARE(bool(chart->animationOptions() & QChart::SeriesAnimations), animates);
        // Other animations are left as they were.
        QVERIFY(chart->animationOptions() & QChart::GridAxisAnimations);
    }

    void touchKeepsTheMouseAwayUntilRelease()
    {
        const QRect plot = chart->plotArea().toRect();
        const QPoint from = plot.topLeft() + QPoint(plot.width() / 4, plot.height() / 4);
        const QPoint to = plot.center();
        const Range x0 = rangeX(), y0 = rangeY();
        // Series animations are set first so the test can watch a touch switch them off and a
        // mouse release switch them back on.
        chart->setAnimationOptions(QChart::SeriesAnimations);

        QTouchDevice *device = QTest::createTouchDevice();
        // QTest's touch sequence is sent when the temporary is destroyed, at the end of this
        // statement.
        QTest::touchEvent(view->viewport(), device).press(0, from, view->viewport());
        QCOMPARE(chart->animationOptions(), QChart::NoAnimation);

        // Presses and moves, whether synthesised from the touch or real, start no rubber band.
        QTest::mousePress(view->viewport(), Qt::LeftButton, {}, from);
        dragTo(view->viewport(), to);
        QVERIFY(!rubberBand() || !rubberBand()->isVisible());
        QCOMPARE(chart->animationOptions(), QChart::NoAnimation);

        QTest::mouseRelease(view->viewport(), Qt::LeftButton, {}, to);
        QCOMPARE(chart->animationOptions(), QChart::SeriesAnimations);
        QTest::touchEvent(view->viewport(), device).release(0, from, view->viewport());
        // Zoom 1 and no shift: the mouse drag made during the touch must not have changed either
        // axis.
        verifyRanges(x0, y0, 1.0, QPointF(), chart->plotArea());

        // After the release the mouse works again.
        QTest::mousePress(view->viewport(), Qt::LeftButton, {}, from);
        dragTo(view->viewport(), to);
        // Once the touch is released, a mouse drag shows a band again; the release that follows
        // zooms, and cleanup discards the result.
        QVERIFY(rubberBand() && rubberBand()->isVisible());
        QTest::mouseRelease(view->viewport(), Qt::LeftButton, {}, to);
    }

    void touchFreezesARubberBandInProgress()
    {
        const QRect plot = chart->plotArea().toRect();
        const QPoint from = plot.topLeft() + QPoint(10, 10);
        QTest::mousePress(view->viewport(), Qt::LeftButton, {}, from);
        dragTo(view->viewport(), from + QPoint(50, 40));
        const QRect band = rubberBand()->geometry();
        // The band must have grown to at least the 50 by 40 pixels of the drag before the touch
        // arrives.
        QVERIFY(band.width() >= 50 && band.height() >= 40);

        QTouchDevice *device = QTest::createTouchDevice();
        QTest::touchEvent(view->viewport(), device).press(0, plot.center(), view->viewport());
        dragTo(view->viewport(), plot.center());
        // A move made while the touch is down must leave the band's geometry exactly as it was.
        QCOMPARE(rubberBand()->geometry(), band);

        QTest::touchEvent(view->viewport(), device).release(0, plot.center(), view->viewport());
        // With only three points in the chart, the touch release ends with series animations on,
        // even though the mouse button was never released.
        QCOMPARE(chart->animationOptions(), QChart::SeriesAnimations);
    }

    // Zoom follows the scale only when ScaleFactorChanged is among the flags. Rows that only
    // rotate or move the centre expect zoom 1, even with scale 2 or 3.
    void gestures_data()
    {
        QTest::addColumn<bool>("pan");
        QTest::addColumn<QPointF>("panDelta");
        QTest::addColumn<bool>("pinch");
        QTest::addColumn<int>("pinchFlags");
        QTest::addColumn<qreal>("scale");
        QTest::addColumn<qreal>("zoom");
        QTest::addColumn<QPointF>("shift");
        const int scaleChanged = QPinchGesture::ScaleFactorChanged;
        const int rotationChanged = QPinchGesture::RotationAngleChanged;
        const int centreChanged = QPinchGesture::CenterPointChanged;
        QTest::newRow("pinch spreads")
            << false << QPointF() << true << scaleChanged << 2.0 << 2.0 << QPointF();
        QTest::newRow("pinch closes")
            << false << QPointF() << true << scaleChanged << 0.5 << 0.5 << QPointF();
        QTest::newRow("pinch scales and turns")
            << false << QPointF() << true << (scaleChanged | rotationChanged) << 2.0 << 2.0
            << QPointF();
        QTest::newRow("pinch only turns")
            << false << QPointF() << true << rotationChanged << 2.0 << 1.0 << QPointF();
        QTest::newRow("pinch only moves its centre")
            << false << QPointF() << true << centreChanged << 2.0 << 1.0 << QPointF();
        QTest::newRow("pinch turns and moves")
            << false << QPointF() << true << (rotationChanged | centreChanged) << 3.0 << 1.0
            << QPointF();
        // A pan moves the plot with the finger: horizontally against the delta.
        QTest::newRow("pan") << true << QPointF(20, 15) << false << 0 << 1.0 << 1.0
                             << QPointF(-20, 15);
        // A pan of -8 pixels shifts x by +8 pixels, then the pinch halves the span.
        QTest::newRow("pan and pinch")
            << true << QPointF(-8, 0) << true << scaleChanged << 2.0 << 2.0 << QPointF(8, 0);
    }

    void gestures()
    {
        QFETCH(bool, pan);
        QFETCH(QPointF, panDelta);
        QFETCH(bool, pinch);
        QFETCH(int, pinchFlags);
        QFETCH(qreal, scale);
        QFETCH(qreal, zoom);
        QFETCH(QPointF, shift);
        const Range x0 = rangeX(), y0 = rangeY();
        const QRectF plot = chart->plotArea();

        QPanGesture panGesture;
        // With the last offset zero, QPanGesture::delta() equals panDelta.
        panGesture.setLastOffset(QPointF());
        panGesture.setOffset(panDelta);
        QPinchGesture pinchGesture;
        pinchGesture.setChangeFlags(QPinchGesture::ChangeFlags(pinchFlags));
        pinchGesture.setScaleFactor(scale);
        // The rotation is always 30 degrees; the flags alone decide whether it changed.
        pinchGesture.setRotationAngle(30);
        QList<QGesture *> gestures;
        if (pan)
            gestures << &panGesture;
        if (pinch)
            gestures << &pinchGesture;
        // The event only points at the gestures, which are stack objects that outlive it.
        QGestureEvent event(gestures);

        // Through the scene, as gestures reach the chart.
        QVERIFY(view->scene()->sendEvent(chart, &event));
        // A pan followed by a zoom: the shift is measured before the zoom.
        const Range x = expectedRange(expectedRange(x0, 1.0, shift.x(), plot.width()), zoom, 0, 1);
        const Range y = expectedRange(expectedRange(y0, 1.0, shift.y(), plot.height()), zoom, 0, 1);
        const qreal spanX = x0.max - x0.min, spanY = y0.max - y0.min;
        QVERIFY2(near(axisX->min(), x.min, spanX) && near(axisX->max(), x.max, spanX),
                 qPrintable(QStringLiteral("x %1..%2").arg(axisX->min()).arg(axisX->max())));
        QVERIFY2(near(axisY->min(), y.min, spanY) && near(axisY->max(), y.max, spanY),
                 qPrintable(QStringLiteral("y %1..%2").arg(axisY->min()).arg(axisY->max())));
    }
};

// Creates the application and runs each private slot, each one between init and cleanup.
QTEST_MAIN(TestZelChart)
#include "tst_zelchart.moc"
