#include "coiltestpage.h"

#include "coilmask.h"
#include "coiltraces.h"
#include "flashloader.h"
#include "ui_flashloader.h"
#include "uilog.h"
#include "workgate.h"
#include "zelchartadc.h"
#include "zelchartviewadc.h"
#include "zelcommunication.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QtCharts/QLegend>
#include <QtCharts/QLegendMarker>

#include <optional>

namespace {
// The motor answers the start and sends its first trace at once; a capture silent this long sends
// none.
constexpr int NoTraceMs = 3000;

std::array<bool, CoilMask::CoilCount>
ticked(const std::array<QCheckBox *, CoilMask::CoilCount> &boxes)
{
    std::array<bool, CoilMask::CoilCount> on{};
    for (size_t i = 0; i < boxes.size(); ++i)
        on[i] = boxes[i]->isChecked();
    return on;
}
} // namespace

CoilTestPage::CoilTestPage(FlashLoader &window)
    : WindowPage(window)
{
    m_refresh.setSingleShot(true);
    m_refresh.setInterval(CoilTraces::RefreshMs);
    connect(&m_refresh, &QTimer::timeout, this, &CoilTestPage::refreshChart);
    m_noTrace.setSingleShot(true);
    m_noTrace.setInterval(NoTraceMs);
    connect(&m_noTrace, &QTimer::timeout, this, [this] {
        if (!m_reportPending)
            return;
        m_reportPending = false;
        m_window.showResult(FlashLoader::Result::Failed,
                            tr("Coil test started, but no trace came from the motor within %1 s: "
                               "no signal to show. Coil traces come only from the coil-test "
                               "firmware, and only from the coils ticked.")
                                .arg(NoTraceMs / 1000));
    });
}

CoilTestPage::~CoilTestPage() = default;

void CoilTestPage::enter()
{
    build();
}

void CoilTestPage::build()
{
    if (m_chart)
        return;
    m_chart = new ZelChartADC;
    // Dark like the window, so that every trace stands out from the background (the light
    // theme's white background swallowed a white trace).
    m_chart->setTheme(QChart::ChartThemeDark);
    m_chart->setBackgroundBrush(CoilTraces::ChartBackground);
    m_chart->setAnimationOptions(QChart::SeriesAnimations);
    axisX = new QValueAxis;
    axisX->setRange(0, 1000);
    // The motor sends samples without a unit: the axes say what they count.
    axisX->setTitleText(tr("Sample / %1").arg(CoilTraces::SamplesPerStep));
    axisY = new QValueAxis;
    axisY->setRange(-5, 10);
    axisY->setTitleText(tr("Phase value, as the motor sends it"));
    m_chart->addAxis(axisX, Qt::AlignBottom);
    m_chart->addAxis(axisY, Qt::AlignLeft);

    QLineSeries **const coils[] = {&coil1A, &coil1B, &coil1C, &coil2A, &coil2B, &coil2C,
                                   &coil3A, &coil3B, &coil3C, &coil4A, &coil4B, &coil4C};
    std::array<QLineSeries *, CoilTraces::CoilCount> series;
    for (int i = 0; i < CoilTraces::CoilCount; ++i) {
        *coils[i] = initSeries(CoilTraces::colour(i), 1, CoilTraces::name(i));
        series[size_t(i)] = *coils[i];
    }
    m_traces = std::make_unique<CoilTraces>(series);

    // The view takes the chart, the form's widget the view.
    auto *view = new ZelChartViewADC(m_chart);
    view->setRenderHint(QPainter::Antialiasing);
    view->setToolTip(zoomHint());
    auto *layout = new QGridLayout(ui->coil_chart_widget);
    // Zoom that can be found without knowing the mouse's and the keys' ways.
    auto *tools = new QHBoxLayout;
    const auto tool = [&](const QString &name, const QString &text, const QString &tip,
                          void (QChart::*act)()) {
        auto *button = new QPushButton(text, ui->coil_chart_widget);
        button->setObjectName(name);
        button->setToolTip(tip);
        connect(button, &QPushButton::clicked, m_chart, act);
        tools->addWidget(button);
    };
    tool(QStringLiteral("coilZoomIn"), tr("Zoom in"), tr("Zoom in on the middle (+)"),
         &QChart::zoomIn);
    tool(QStringLiteral("coilZoomOut"), tr("Zoom out"), tr("Zoom out (-, or a right-click)"),
         &QChart::zoomOut);
    tool(QStringLiteral("coilZoomReset"), tr("Whole capture"),
         tr("Back to the whole capture (Home, or a double-click)"), &QChart::zoomReset);
    tools->addStretch(1);
    auto *hint = new QLabel(tr("Drag a rectangle on the chart to zoom in on it"),
                            ui->coil_chart_widget);
    tools->addWidget(hint);
    layout->addLayout(tools, 0, 0);
    layout->addWidget(view, 1, 0);
}

void CoilTestPage::fitAxes()
{
    m_chart->zoomReset();
    qreal minX = 0, maxX = 0, minY = 0, maxY = 0;
    bool any = false;
    // From every point kept, not from what the series draw of them.
    for (int coil = 0; coil < CoilTraces::CoilCount; ++coil) {
        const QVector<QPointF> points = m_traces->points(coil);
        for (const QPointF &p : points) {
            if (!any) {
                minX = maxX = p.x();
                minY = maxY = p.y();
                any = true;
                continue;
            }
            minX = qMin(minX, p.x());
            maxX = qMax(maxX, p.x());
            minY = qMin(minY, p.y());
            maxY = qMax(maxY, p.y());
        }
    }
    if (!any)
        return;
    // A little room above and below, so that the extremes do not sit on the frame.
    const qreal margin = qMax((maxY - minY) * 0.05, 0.1);
    axisX->setRange(minX, maxX > minX ? maxX : minX + 1);
    axisY->setRange(minY - margin, maxY + margin);
}

QLineSeries *CoilTestPage::initSeries(QColor color, int width, QString name)
{
    // The window's child, as the chart's view is: both go with the window's widgets.
    auto *series = new QLineSeries(&m_window);
    QPen pen(color);
    pen.setWidth(width);
    series->setPen(pen);
    series->setName(name);
    m_chart->addSeries(series);
    series->attachAxis(axisX);
    series->attachAxis(axisY);
    return series;
}

ZelChartADC *CoilTestPage::chart()
{
    build();
    return m_chart;
}

CoilTraces *CoilTestPage::traces()
{
    build();
    return m_traces.get();
}

void CoilTestPage::setControlsEnabled(bool enabled)
{
    // While a coil command waits for the motor, a box ticked meanwhile would not reach it.
    ui->groupBox_coil_enable->setEnabled(enabled);
    ui->groupBox_Test->setEnabled(enabled);
}

void CoilTestPage::enableBoxChanged()
{
    WorkGate::Scope work(*m_gate, "coil enable");
    if (!work)
        return;
    const std::array<QCheckBox *, CoilMask::CoilCount> boxes = {
        ui->checkBoxEnable_1A, ui->checkBoxEnable_1B, ui->checkBoxEnable_1C, ui->checkBoxEnable_2A,
        ui->checkBoxEnable_2B, ui->checkBoxEnable_2C, ui->checkBoxEnable_3A, ui->checkBoxEnable_3B,
        ui->checkBoxEnable_3C, ui->checkBoxEnable_4A, ui->checkBoxEnable_4B, ui->checkBoxEnable_4C};
    setControlsEnabled(false);
    const bool done = comm->SetCoilEnable(CoilMask::fromTicked(ticked(boxes)));
    setControlsEnabled(true);
    // Leaving cut it short: no box for the operator who is on the way out.
    if (!done && !comm->cancelled())
        m_window.warn(tr("Failed to enable coil"), atOneMegabit());
}

void CoilTestPage::startClicked()
{
    WorkGate::Scope work(*m_gate, "coil test");
    if (!work)
        return;
    build();
    m_refresh.stop();
    m_noTrace.stop();
    m_reportPending = false;
    m_traces->clear();
    const std::array<QCheckBox *, CoilMask::CoilCount> boxes = {
        ui->checkBoxCoil_1A, ui->checkBoxCoil_1B, ui->checkBoxCoil_1C, ui->checkBoxCoil_2A,
        ui->checkBoxCoil_2B, ui->checkBoxCoil_2C, ui->checkBoxCoil_3A, ui->checkBoxCoil_3B,
        ui->checkBoxCoil_3C, ui->checkBoxCoil_4A, ui->checkBoxCoil_4B, ui->checkBoxCoil_4C};
    setControlsEnabled(false);
    // The capture that follows is shown whole, whatever the zoom before. Its samples may come
    // while the start waits for its acknowledgement, and in bursts with pauses between them on a
    // busy machine: the axes follow each burst until the capture is complete.
    m_fitPending = true;
    const bool started = comm->StartCoilTest(CoilMask::fromTicked(ticked(boxes)),
                                             uint16_t(ui->spinBox_SignalTime->value()));
    setControlsEnabled(true);
    showLegendOfTraces();
    if (!started)
        m_fitPending = false;
    m_reportPending = started;
    if (started && m_traces->sampleCount(1) + m_traces->sampleCount(2) +
                           m_traces->sampleCount(3) + m_traces->sampleCount(4) ==
                       0)
        m_noTrace.start();
    if (!started && !comm->cancelled()) {
        const QString why = atOneMegabit();
        m_window.warn(tr("Failed to enable coil test"), why);
        m_window.showResult(FlashLoader::Result::Failed, tr("Coil test not started: %1").arg(why));
    }
}

void CoilTestPage::showLegendOfTraces()
{
    // The legend names the traces drawn, not all twelve the chart could hold.
    for (int coil = 0; coil < CoilTraces::CoilCount; ++coil) {
        const bool drawn = !m_traces->points(coil).isEmpty();
        const auto markers = m_chart->legend()->markers(m_traces->seriesOf(coil).first());
        for (QLegendMarker *marker : markers)
            marker->setVisible(drawn);
    }
}

void CoilTestPage::reportCapture()
{
    showLegendOfTraces();
    int samples = 0;
    for (int set = 1; set <= CoilTraces::SetCount; ++set)
        samples += m_traces->sampleCount(set);
    // Nothing of this capture yet (a turn of the chart's timer left from before): the wait for
    // its first trace goes on.
    if (!m_reportPending || samples == 0)
        return;
    m_reportPending = false;
    m_noTrace.stop();
    // A capture whose every point lies on one level shows a flat line, which is easily taken for
    // a signal of nought.
    bool flat = true;
    std::optional<qreal> level;
    for (int coil = 0; coil < CoilTraces::CoilCount && flat; ++coil) {
        for (const QPointF &p : m_traces->points(coil)) {
            if (!level)
                level = p.y();
            else if (!qFuzzyCompare(1.0 + p.y(), 1.0 + *level)) {
                flat = false;
                break;
            }
        }
    }
    if (flat)
        m_window.showResult(FlashLoader::Result::Failed,
                            tr("Coil capture: %1 samples, every one at %2: no signal on the coils "
                               "ticked.")
                                .arg(samples)
                                .arg(level.value_or(0)));
    else
        m_window.showResult(FlashLoader::Result::Done,
                            tr("Coil capture: %1 samples. %2")
                                .arg(samples)
                                .arg(zoomHint()));
}

QString CoilTestPage::zoomHint()
{
    return tr("Drag a rectangle on the chart to zoom in, right-click to zoom out, double-click or "
              "Home to see the whole capture; + and - zoom, the arrow keys scroll.");
}

QString CoilTestPage::atOneMegabit() const
{
    // The most likely cause: a motor at another rate hears nothing of a 1 Mbit/s bus.
    QString text = tr("%1. The coil test talks to the motor at 1 Mbit/s: the motor must run "
                      "at that rate.")
                       .arg(comm->failureReason());
    if (ZelCommunication::canPlugin() == QLatin1String("simcan"))
        text += tr(" The demo motor runs at 125 kbit/s unless ZEL_SIM_BITRATE says otherwise.");
    return text;
}

void CoilTestPage::HandleMotorCoil(int coil, const QByteArray &data)
{
    build();
    m_noTrace.stop();
    if (!m_traces->addSample(coil, data)) {
        qCDebug(lcUi) << "ZEL: trace of coil set" << coil << "dropped:" << data.size() << "bytes";
        return;
    }
    // Drawn with the samples that follow it, at the chart's pace.
    if (!m_refresh.isActive())
        m_refresh.start();
}

void CoilTestPage::refreshChart()
{
    // One more turn after the last flush: a turn without new samples ends the stream.
    if (!m_traces->hasPending()) {
        m_traces->settle();
        if (m_fitPending)
            fitAxes();
        reportCapture();
        return;
    }
    m_traces->flush();
    showLegendOfTraces();
    m_refresh.start();
}
