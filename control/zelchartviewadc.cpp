#include "zelchartviewadc.h"

#include "seriesanimation.h"

#include <QKeyEvent>
#include <QMouseEvent>

using QtCharts::QChart;

namespace {
// Distance of one arrow-key step, in scene pixels.
constexpr qreal scrollStep = 10;
} // namespace

ZelChartViewADC::ZelChartViewADC(QChart *chart, QWidget *parent)
    : QChartView(chart, parent)
{
    setRubberBand(QChartView::RectangleRubberBand);
}

bool ZelChartViewADC::viewportEvent(QEvent *event)
{
    if (event->type() == QEvent::TouchBegin) {
        // Animating every step of a gesture makes the plot lag behind the fingers.
        m_isTouching = true;
        chart()->setAnimationOptions(QChart::NoAnimation);
    }
    return QChartView::viewportEvent(event);
}

void ZelChartViewADC::mousePressEvent(QMouseEvent *event)
{
    if (m_isTouching)
        return;
    QChartView::mousePressEvent(event);
}

void ZelChartViewADC::mouseMoveEvent(QMouseEvent *event)
{
    if (m_isTouching)
        return;
    QChartView::mouseMoveEvent(event);
}

void ZelChartViewADC::mouseDoubleClickEvent(QMouseEvent *event)
{
    if (m_isTouching)
        return;
    // The way back from any zoom, where the rubber band only leads in.
    chart()->zoomReset();
    event->accept();
}

void ZelChartViewADC::mouseReleaseEvent(QMouseEvent *event)
{
    m_isTouching = false;
    // Series animations back, as the chart began, unless it draws too many points to animate.
    SeriesAnimation::restore(chart());
    QChartView::mouseReleaseEvent(event);
}

void ZelChartViewADC::keyPressEvent(QKeyEvent *event)
{
    switch (event->key()) {
    case Qt::Key_Plus:
        chart()->zoomIn();
        break;
    case Qt::Key_Minus:
        chart()->zoomOut();
        break;
    case Qt::Key_Home:
        chart()->zoomReset();
        break;
    case Qt::Key_Left:
        chart()->scroll(-scrollStep, 0);
        break;
    case Qt::Key_Right:
        chart()->scroll(scrollStep, 0);
        break;
    case Qt::Key_Up:
        chart()->scroll(0, scrollStep);
        break;
    case Qt::Key_Down:
        chart()->scroll(0, -scrollStep);
        break;
    default:
        QGraphicsView::keyPressEvent(event);
        break;
    }
}
