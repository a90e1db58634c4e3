#pragma once

#include <QtCharts/QChart>

class QGestureEvent;

// Chart that the operator pans and zooms with touch gestures (pan and pinch).
class ZelChartADC : public QtCharts::QChart
{
    Q_OBJECT

public:
    explicit ZelChartADC(QGraphicsItem *parent = nullptr, Qt::WindowFlags wFlags = {});

    // Scrolls for a pan, zooms for a pinch whose scale changed; always handles the event.
    bool gestureEvent(QGestureEvent *event);

protected:
    bool sceneEvent(QEvent *event) override;
};
