// The coil test's chart while traces stream: all twelve series filled at the trace rate (one
// sample per coil set every 2 ms), refreshed every 50 ms, in the real window on the offscreen
// platform. Measures one refresh (the buffered points handed to the chart, and the chart
// painted) when the series hold 1,000 and 8,000 samples each; and the GUI thread's time for
// each refresh period while traces stream in real time, against the same for a chart fed point
// by point with its animations, as it was.
// Run: build/bench/bench_coil [repeats]
#include "coiltraces.h"
#include "flashloader.h"
#include "ui_flashloader.h"
#include "zelchartadc.h"
#include "zelresources.h"

#include <QApplication>
#include <QEventLoop>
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

struct Cost
{
    double refreshMs = 0;   // median of the refreshes measured
    double perSampleUs = 0; // taking one trace message in
    double redrawMs = 0;    // the whole chart laid out and painted again (a resize)
    double zoomMs = 0;      // a zoom in, drawn
};

// The window's chart filled to `size` samples per series, then refreshes measured.
Cost batched(int size)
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
    // The stream has ended: the chart animates again, as after a capture.
    traces->settle();
    paint();
    std::vector<double> redraws, zooms;
    for (int r = 0; r < RefreshesMeasured; ++r) {
        double start = threadCpuMs();
        window.resize(r % 2 ? 1200 : 1190, 800);
        paint();
        redraws.push_back(threadCpuMs() - start);
        start = threadCpuMs();
        window.coilChart()->zoomIn();
        paint();
        zooms.push_back(threadCpuMs() - start);
        window.coilChart()->zoomReset();
        paint();
    }
    return {median(refreshes), median(intake), median(redraws), median(zooms)};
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
    QApplication app(argc, argv);
    zelInitResources();
    const int repeats = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;

    std::vector<double> costs[2], redraws[2], zooms[2], intake;
    for (int r = 0; r < repeats; ++r) {
        for (int i = 0; i < 2; ++i) {
            const Cost c = batched(Sizes[i]);
            costs[i].push_back(c.refreshMs);
            redraws[i].push_back(c.redrawMs);
            zooms[i].push_back(c.zoomMs);
            intake.push_back(c.perSampleUs);
        }
    }
    const auto show = [&](const char *what, std::vector<double> *v) {
        std::printf("%s, median of %d x %d:\n", what, repeats, RefreshesMeasured);
        for (int i = 0; i < 2; ++i)
            std::printf("  at %5d samples per series: %.2f ms (min %.2f)\n", Sizes[i], median(v[i]),
                        *std::min_element(v[i].begin(), v[i].end()));
        return median(v[1]) / median(v[0]);
    };
    char refreshWhat[160];
    std::snprintf(refreshWhat, sizeof refreshWhat,
                  "one refresh (%d samples of each of 12 series handed to the chart, and painted)",
                  SamplesPerRefresh);
    const double refreshGrowth = show(refreshWhat, costs);
    const double redrawGrowth =
        show("a full redraw (the window resized: laid out and painted)", redraws);
    const double zoomGrowth = show("a zoom in (the chart's zoomIn, drawn)", zooms);
    std::printf("taking one trace message in: %.2f us\n", median(intake));
    std::printf("the GUI thread's time in each %d ms while traces stream (taking them in, "
                "refreshes, painting, animations):\n",
                CoilTraces::RefreshMs);
    for (const int size : Sizes) {
        std::printf("  at %5d samples per series: %.1f ms in batches; %.1f ms point by point "
                    "with animations, as before\n",
                    size, streamedInBatches(size), streamedPointByPoint(size));
    }
    std::printf("cost at 8,000 / cost at 1,000: refresh %.2f, full redraw %.2f, zoom %.2f "
                "(goal <= %.1f each)\n",
                refreshGrowth, redrawGrowth, zoomGrowth, GoalGrowth);
    const double worst = std::max({refreshGrowth, redrawGrowth, zoomGrowth});
    std::printf("worst of the three: %.2f (goal <= %.1f)\n", worst, GoalGrowth);
    return 0;
}
