#include "zelchartadc.h"

#include <QGestureEvent>

ZelChartADC::ZelChartADC(QGraphicsItem *parent, Qt::WindowFlags wFlags)
    : QChart(QChart::ChartTypeCartesian, parent, wFlags)
{
    grabGesture(Qt::PanGesture);
    grabGesture(Qt::PinchGesture);
}

bool ZelChartADC::sceneEvent(QEvent *event)
{
    if (event->type() == QEvent::Gesture)
        return gestureEvent(static_cast<QGestureEvent *>(event));
    // The widget's general handler, not the item's scene dispatch: the chart itself has no
    // mouse or key handlers of its own, and the view does the rubber band and the keys.
    return QChart::event(event);
}

bool ZelChartADC::gestureEvent(QGestureEvent *event)
{
    if (auto *pan = static_cast<QPanGesture *>(event->gesture(Qt::PanGesture))) {
        // The plot follows the finger: a drag to the right shows what lies to the left.
        const QPointF delta = pan->delta();
        scroll(-delta.x(), delta.y());
    }
    if (auto *pinch = static_cast<QPinchGesture *>(event->gesture(Qt::PinchGesture))) {
        // Turning or moving two fingers without spreading them must not change the zoom.
        if (pinch->changeFlags() & QPinchGesture::ScaleFactorChanged)
            zoom(pinch->scaleFactor());
    }
    return true;
}
