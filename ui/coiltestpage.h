#pragma once

#include "windowpage.h"

#include <QTimer>

#include <QtCharts/QLineSeries>
#include <QtCharts/QValueAxis>

#include <memory>

class CoilTraces;
class ZelChartADC;

QT_CHARTS_USE_NAMESPACE

// The coil-test page: coils switched on and off, a capture started, and its traces drawn in a
// zoomable chart. The chart and its twelve series are built when first needed: a window that
// never shows the page does not pay for them.
class CoilTestPage : public WindowPage
{
    Q_OBJECT
public:
    explicit CoilTestPage(FlashLoader &window);
    ~CoilTestPage() override;

    void enter();
    // A box of the "enable" group changed: every coil's state goes to the motor.
    void enableBoxChanged();
    void startClicked();
    // A trace sample of coil set `coil` (1 to 4).
    void HandleMotorCoil(int coil, const QByteArray &data);

    ZelChartADC *chart();
    CoilTraces *traces();

private:
    void build();
    QLineSeries *initSeries(QColor color, int width, QString name);
    void setControlsEnabled(bool enabled);
    void refreshChart();
    // The detail of a failed coil exchange: why, and the rate it needs.
    QString atOneMegabit() const;
    // The axes around every point drawn, the zoom undone.
    void fitAxes();

    ZelChartADC *m_chart = nullptr;
    QLineSeries *coil1A = nullptr, *coil1B = nullptr, *coil1C = nullptr;
    QLineSeries *coil2A = nullptr, *coil2B = nullptr, *coil2C = nullptr;
    QLineSeries *coil3A = nullptr, *coil3B = nullptr, *coil3C = nullptr;
    QLineSeries *coil4A = nullptr, *coil4B = nullptr, *coil4C = nullptr;
    QValueAxis *axisX = nullptr;
    QValueAxis *axisY = nullptr;
    bool m_fitPending = false;
    // The capture started last has not been reported on the result line yet.
    bool m_reportPending = false;
    std::unique_ptr<CoilTraces> m_traces;
    QTimer m_refresh;
    // A capture acknowledged but never sent: said once this passes without a trace.
    QTimer m_noTrace;
    void reportCapture();
    static QString zoomHint();
    void showLegendOfTraces();
};
