// The coil test's chart with the tool's look, on the offscreen platform, at 1,000 and 8,000
// samples per series, runs of the two sizes taking turns. Measures, as the GUI thread's CPU:
// - what the operator waits for, from the input until the event loop is idle (the chart's
//   animation played out, its redraw done, everything painted): the end of a capture (a real
//   one: Start pressed, all twelve coils traced by a simulated motor; from its last sample until
//   the axes are fitted and drawn), a rubber-band zoom dragged with the mouse into a third of it,
//   and a resize of the window;
// - one refresh while traces stream (the buffered points handed to the chart, and painted);
// and the GUI thread's time for each refresh period while traces stream in real time, against
// the same for a chart fed point by point with its animations. Goal: each at 8,000 samples costs
// at most twice what it costs at 1,000.
// Run: build/bench/bench_coil [repeats]
#include "coiltraces.h"
#include "flashloader.h"
#include "motorsimulator.h"
#include "startup.h"
#include "ui_flashloader.h"
#include "zelchartadc.h"
#include "zelchartviewadc.h"
#include "zelresources.h"

#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QMouseEvent>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QtCharts/QLineSeries>
#include <QtEndian>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <functional>
#include <vector>

using namespace QtCharts;

namespace {

constexpr int SampleUs = 2000; // the simulated motor's trace period
constexpr int SamplesPerRefresh = CoilTraces::RefreshMs * 1000 / SampleUs;
constexpr int RefreshesMeasured = 8;
constexpr int PeriodsStreamed = 10;
constexpr double GoalGrowth = 2.0;
const int Sizes[] = {1000, 8000};

QByteArray trace(int n, int set)
{
    const float a = float(4.0 * (1.0 - std::exp(-n / 300.0)) + 0.3 * std::sin(n * 0.05 + set));
    const float c = float(-0.5 * a + 0.2 * std::cos(n * 0.07));
    QByteArray bytes(8, '\0');
    quint32 raw;
    std::memcpy(&raw, &a, 4);
    qToLittleEndian(raw, bytes.data());
    std::memcpy(&raw, &c, 4);
    qToLittleEndian(raw, bytes.data() + 4);
    return bytes;
}

// One refresh period's samples of every set, as the link hands them to the window.
void feed(FlashLoader &window, int &n)
{
    for (int i = 0; i < SamplesPerRefresh; ++i, ++n) {
        for (int set = 1; set <= CoilTraces::SetCount; ++set) {
            QByteArray data = trace(n, set);
            window.HandleMotorCoil(set, data);
        }
    }
}

// CPU time of the calling thread (POSIX).
double threadCpuMs()
{
    timespec ts;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

void paint()
{
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Runs the event loop until nothing has happened in it for QuietMs but this watch's own look:
// the chart's animation played out, its redraw timer fired, the window painted. False when it
// never went quiet within LimitMs, a failed run.
class IdleWatch : public QObject
{
public:
    static constexpr int QuietMs = 300;
    static constexpr int LimitMs = 20000;

    IdleWatch()
    {
        m_look.setInterval(QuietMs / 4);
        QObject::connect(&m_look, &QTimer::timeout, &m_loop, [this] {
            if (m_sinceActivity.elapsed() >= QuietMs || m_total.elapsed() >= LimitMs)
                m_loop.quit();
        });
    }

    bool waitIdle()
    {
        qApp->installEventFilter(this);
        m_total.start();
        m_sinceActivity.start();
        m_look.start();
        m_loop.exec();
        m_look.stop();
        qApp->removeEventFilter(this);
        return m_total.elapsed() < LimitMs;
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched != &m_look || event->type() != QEvent::Timer)
            m_sinceActivity.restart();
        return false;
    }

private:
    QTimer m_look;
    QEventLoop m_loop;
    QElapsedTimer m_total;
    QElapsedTimer m_sinceActivity;
};

struct Cost
{
    bool ok = true;
    double refreshMs = 0;   // median of the refreshes measured
    double perSampleUs = 0; // taking one trace message in
    double captureEndMs = 0; // the last samples in, until idle (the axes fitted)
    double zoomMs = 0;       // a rubber band dragged and released, until idle
    double resizeMs = 0;     // the window resized, until idle
};

void mouse(QWidget *target, QEvent::Type type, QPoint at, Qt::MouseButton button,
           Qt::MouseButtons buttons)
{
    QMouseEvent event(type, at, target->mapToGlobal(at), button, buttons, Qt::NoModifier);
    QApplication::sendEvent(target, &event);
}

// The GUI thread's CPU for `input` and everything it sets off, until the event loop is idle.
double untilIdle(const std::function<void()> &input, bool *ok)
{
    IdleWatch watch;
    const double start = threadCpuMs();
    input();
    *ok = watch.waitIdle() && *ok;
    return threadCpuMs() - start;
}

// Runs the event loop until `done`, for at most `limitMs`.
bool runUntil(const std::function<bool()> &done, int limitMs)
{
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > limitMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

// The window with the tool's look on a simulated motor at 1 Mbit/s, a capture of `size` samples
// per coil set started with its Start button (all twelve coils), then what the operator waits for
// measured: the capture's end (its last samples drawn, the axes fitted to it), a rubber-band zoom
// into a third of it, a resize.
Cost captured(QApplication &app, int size)
{
    static int runs = 0;
    const QString iface = QStringLiteral("coilbench%1").arg(++runs);
    qputenv("ZEL_CAN_INTERFACE", iface.toLatin1());
    MotorSimulator motor;
    motor.setPlugin(QStringLiteral("simcan"));
    motor.setInterface(iface);
    motor.setBitRate(1000000);
    motor.setApplicationVersion("ZelDriveA7 1.4.2");
    motor.setCoilSamples(size);
    // The capture arrives within a second or so; what is measured starts after its last sample.
    motor.setCoilSamplePeriodUs(50);
    Cost cost;
    if (!motor.start()) {
        cost.ok = false;
        return cost;
    }
    char program[] = "zel-flash";
    char *argv[] = {program, nullptr};
    std::unique_ptr<FlashLoader> w = Startup::createMainWindow(app, 1, argv);
    FlashLoader &window = *w;
    window.resize(1200, 800);
    window.show();
    paint();
    Ui_FlashLoader *ui = window.form();
    // Hidden from operators without admin rights; the click is the same.
    ui->pushButton_open_coil_test->click();
    cost.ok = runUntil(
        [&] { return ui->tabWidget->currentIndex() == FlashLoader::PageCoilTest; }, 10000);
    cost.ok = cost.ok && runUntil([&] { return !ui->lineEditAppVersion->text().isEmpty(); }, 10000);
    for (int coil = 0; coil < CoilTraces::CoilCount; ++coil) {
        if (auto *box = window.findChild<QCheckBox *>(QStringLiteral("checkBoxCoil_") +
                                                      CoilTraces::name(coil)))
            box->setChecked(true);
    }
    ui->pushButton_CoilTestInit->click();
    CoilTraces *traces = window.coilTraces();
    const auto allIn = [&] {
        for (int set = 1; set <= CoilTraces::SetCount; ++set) {
            if (traces->sampleCount(set) < size)
                return false;
        }
        return true;
    };
    cost.ok = cost.ok && runUntil(allIn, 60000);
    if (!cost.ok)
        return cost;
    // The last samples are in: drawn at the page's pace, the stream ends, the axes fit.
    cost.captureEndMs = untilIdle([] {}, &cost.ok);

    auto *view = window.findChild<ZelChartViewADC *>();
    QWidget *viewport = view->viewport();
    const QRectF plot = window.coilChart()->plotArea();
    const QPoint from = view->mapFromScene(plot.topLeft() + QPointF(plot.width() * 0.3, 20));
    const QPoint to = view->mapFromScene(plot.bottomLeft() + QPointF(plot.width() * 0.6, -20));
    cost.zoomMs = untilIdle(
        [&] {
            mouse(viewport, QEvent::MouseButtonPress, from, Qt::LeftButton, Qt::LeftButton);
            for (int step = 1; step <= 10; ++step)
                mouse(viewport, QEvent::MouseMove, from + (to - from) * step / 10, Qt::NoButton,
                      Qt::LeftButton);
            mouse(viewport, QEvent::MouseButtonRelease, to, Qt::LeftButton, Qt::NoButton);
        },
        &cost.ok);
    cost.resizeMs = untilIdle([&] { window.resize(1100, 760); }, &cost.ok);
    return cost;
}

// The window's chart filled to `size` samples per series, then refreshes measured.
void refreshes(int size, Cost *cost)
{
    FlashLoader window{QString()};
    window.resize(1200, 800);
    window.show();
    paint(); // the page state machine starts on the connection page
    window.form()->tabWidget->setCurrentIndex(FlashLoader::PageCoilTest);
    paint();
    CoilTraces *traces = window.coilTraces();
    int n = 0;
    while (n < size) {
        feed(window, n);
        traces->flush();
        paint();
    }
    // Thread time rather than wall time: the machines are shared.
    std::vector<double> refreshes, intake;
    for (int r = 0; r < RefreshesMeasured; ++r) {
        double start = threadCpuMs();
        feed(window, n);
        intake.push_back((threadCpuMs() - start) * 1e3 /
                         (SamplesPerRefresh * CoilTraces::SetCount));
        start = threadCpuMs();
        traces->flush();
        paint();
        refreshes.push_back(threadCpuMs() - start);
    }
    cost->refreshMs = median(refreshes);
    cost->perSampleUs = median(intake);
}

// The GUI thread's time per refresh period while `sample` is called every 2 ms, for
// PeriodsStreamed periods of the real event loop: what streaming costs, animations included.
double streamed(const std::function<void()> &sample)
{
    QTimer tick;
    tick.setTimerType(Qt::PreciseTimer);
    QObject::connect(&tick, &QTimer::timeout, sample);
    QEventLoop loop;
    QTimer::singleShot(PeriodsStreamed * CoilTraces::RefreshMs, &loop, &QEventLoop::quit);
    const double cpu0 = threadCpuMs();
    tick.start(SampleUs / 1000);
    loop.exec();
    return (threadCpuMs() - cpu0) / PeriodsStreamed;
}

double streamedInBatches(int size)
{
    FlashLoader window{QString()};
    window.resize(1200, 800);
    window.show();
    paint(); // the page state machine starts on the connection page
    window.form()->tabWidget->setCurrentIndex(FlashLoader::PageCoilTest);
    int n = 0;
    while (n < size) {
        feed(window, n);
        window.coilTraces()->flush();
    }
    paint();
    return streamed([&] {
        for (int set = 1; set <= CoilTraces::SetCount; ++set) {
            QByteArray data = trace(n, set);
            window.HandleMotorCoil(set, data);
        }
        ++n;
    });
}

// As before: every sample appended to its series at once, with the chart's series animations.
double streamedPointByPoint(int size)
{
    FlashLoader window{QString()};
    window.resize(1200, 800);
    window.show();
    paint();
    window.form()->tabWidget->setCurrentIndex(FlashLoader::PageCoilTest);
    QList<QLineSeries *> series;
    for (QAbstractSeries *s : window.coilChart()->series())
        series.append(static_cast<QLineSeries *>(s));
    for (QLineSeries *s : series) {
        QVector<QPointF> points;
        for (int i = 0; i < size; ++i)
            points.append(QPointF(i / 20, std::sin(i * 0.05)));
        s->replace(points);
    }
    paint();
    window.coilChart()->setAnimationOptions(QChart::SeriesAnimations);
    int n = size;
    return streamed([&] {
        for (QLineSeries *s : series)
            s->append(n / 20, std::sin(n * 0.05));
        ++n;
    });
}

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("QT_LOGGING_RULES", "zel.*=false");
    qputenv("ZEL_CAN_PLUGIN", "simcan");
    // The window's settings and records in a folder of the run's own, not the user's.
    QTemporaryDir home;
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(home.filePath(QStringLiteral("config"))));
    qputenv("XDG_DATA_HOME", QFile::encodeName(home.filePath(QStringLiteral("data"))));
    qunsetenv("ZEL_LINE_DB");
    QApplication app(argc, argv);
    zelInitResources();
    const int repeats = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;

    enum { Refresh, CaptureEnd, Zoom, Resize, Measures };
    const char *const what[Measures] = {
        "one refresh while traces stream (handed to the chart, and painted)",
        "the end of a capture (last samples in, until idle)",
        "a rubber-band zoom (drag and release, until idle)",
        "a resize of the window (until idle)",
    };
    std::vector<double> figures[Measures][2];
    std::vector<double> intake;
    int failed = 0;
    // The sizes take turns, so that what else the machine does falls on both alike.
    for (int r = 0; r < repeats; ++r) {
        for (int i = 0; i < 2; ++i) {
            Cost c = captured(app, Sizes[i]);
            refreshes(Sizes[i], &c);
            const double values[Measures] = {c.refreshMs, c.captureEndMs, c.zoomMs, c.resizeMs};
            for (int m = 0; m < Measures; ++m)
                figures[m][i].push_back(values[m]);
            intake.push_back(c.perSampleUs);
            std::printf("  run %d/%d at %5d samples: refresh %.2f ms, capture end %.1f ms, zoom "
                        "%.1f ms, resize %.1f ms%s\n",
                        r + 1, repeats, Sizes[i], c.refreshMs, c.captureEndMs, c.zoomMs,
                        c.resizeMs, c.ok ? "" : "  FAILED: the event loop never went idle");
            std::fflush(stdout);
            failed += c.ok ? 0 : 1;
        }
    }
    std::printf("GUI thread CPU, min and median of %d runs each (the refresh: median of %d in each "
                "run):\n",
                repeats, RefreshesMeasured);
    double growth[Measures];
    for (int m = 0; m < Measures; ++m) {
        std::printf("%s:\n", what[m]);
        for (int i = 0; i < 2; ++i)
            std::printf("  at %5d samples per series: min %.2f ms, median %.2f ms\n", Sizes[i],
                        *std::min_element(figures[m][i].begin(), figures[m][i].end()),
                        median(figures[m][i]));
        growth[m] = median(figures[m][1]) / median(figures[m][0]);
    }
    std::printf("taking one trace message in: %.2f us\n", median(intake));
    std::printf("the GUI thread's time in each %d ms while traces stream (taking them in, "
                "refreshes, painting, animations):\n",
                CoilTraces::RefreshMs);
    for (const int size : Sizes) {
        std::printf("  at %5d samples per series: %.1f ms in batches; %.1f ms point by point "
                    "with animations, as before\n",
                    size, streamedInBatches(size), streamedPointByPoint(size));
    }
    std::printf("cost at 8,000 / cost at 1,000 (medians): refresh %.2f, capture end %.2f, zoom "
                "%.2f, resize %.2f (goal <= %.1f each)\n",
                growth[Refresh], growth[CaptureEnd], growth[Zoom], growth[Resize], GoalGrowth);
    const double worst = *std::max_element(growth, growth + Measures);
    if (failed)
        std::printf("worst of the four: %.2f (goal <= %.1f) FAILED: %d run(s) never went idle\n",
                    worst, GoalGrowth, failed);
    else
        std::printf("worst of the four: %.2f (goal <= %.1f)\n", worst, GoalGrowth);
    return failed || worst > GoalGrowth ? 1 : 0;
}
