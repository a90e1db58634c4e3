#pragma once

#include <QtCharts/QChartView>

// Chart view with keyboard zoom and scroll and a mouse rubber band that a touch gesture cannot
// start: mouse events synthesised from a touch are ignored until the next release, which turns the
// series animations back on where the chart draws few enough points (SeriesAnimation). A
// double-click (or Home) undoes every zoom.
class ZelChartViewADC : public QtCharts::QChartView
{
    Q_OBJECT

public:
    explicit ZelChartViewADC(QtCharts::QChart *chart, QWidget *parent = nullptr);

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    bool viewportEvent(QEvent *event) override;

private:
    bool m_isTouching = false;
};
