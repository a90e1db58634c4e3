// The motor-control page under a full bus: the simulated motor sends its nine telemetry
// messages and other nodes' frames back to back at 1 Mbit/s over the stand-in bus with its
// bus-time model, into the real window on the offscreen platform, for 10 s. Measures the frames
// sent and received, the frames per second, and the GUI thread's share of a core; and, for
// comparison, that share with a bare receiver in place of the window.
// Then the CAN trace under the same load: its ring full before the load starts (every frame pushes
// the oldest out) and its view open, following the ring: frames lost to the trace, the GUI
// thread's share, and the process's resident memory over the run; and the time to save a full
// ring of 1,000,000 frames as a candump log.
// Run: build/bench/bench_telemetry [repeats] [seconds]
#include "canmessagelog.h"
#include "cantrace.h"
#include "canwire.h"
#include "flashloader.h"
#include "motorsimulator.h"
#include "simcanbus.h"
#include "tracedock.h"
#include "tracemodel.h"
#include "tracewriter.h"
#include "ui_flashloader.h"
#include "zelcommunication.h"
#include "zelresources.h"

#include <QApplication>
#include <QCanBus>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolButton>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <memory>
#include <vector>

namespace {

constexpr int BitRate = 1000000;
constexpr double GoalFramesPerSecond = 9009; // 8-byte frames without stuff bits at 1 Mbit/s
constexpr double GoalCpuShare = 0.5;
constexpr double GoalSaveSeconds = 2.0; // a full ring as a candump log
// Resident memory may move by allocator noise; a trace that kept growing would go past this.
constexpr double GoalGrowthMb = 1.0;
constexpr int MemorySampleMs = 250;
constexpr int WarmUpMs = 1000;
constexpr int DrainMs = 3000;
const char AdminPassword[] = "Zel#Pro";

// Other nodes on the bus: status frames of a battery, a charger, a display and the like.
QVector<QCanBusFrame> otherTraffic()
{
    return {
        QCanBusFrame(0x0A0, QByteArray::fromHex("01")),
        QCanBusFrame(0x181, QByteArray::fromHex("6400")),
        QCanBusFrame(0x1A0, QByteArray::fromHex("2A0F3C")),
        QCanBusFrame(0x281, QByteArray::fromHex("1027")),
        QCanBusFrame(0x300, QByteArray()),
        QCanBusFrame(0x381, QByteArray::fromHex("0A0B0C0D")),
        QCanBusFrame(0x701, QByteArray::fromHex("05")),
    };
}

// CPU time of the calling thread (POSIX).
double threadCpuSeconds()
{
    timespec ts;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + ts.tv_nsec / 1e9;
}

// The process's resident memory in MB (Linux); 0 where it cannot be read.
double residentMb()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toDouble() / 1024.0;
    }
    return 0;
}

// Runs the event loop, which sleeps while nothing is due, as the application's would.
void runFor(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// Runs the event loop until done() holds or limitMs passed.
void runUntil(const std::function<bool()> &done, int limitMs)
{
    QEventLoop loop;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (done())
            loop.quit();
    });
    poll.start(5);
    QTimer::singleShot(limitMs, &loop, &QEventLoop::quit);
    if (!done())
        loop.exec();
}

struct Run
{
    quint64 sent = 0;
    quint64 received = 0;
    quint64 lost = 0;
    double seconds = 0;
    double cpuShare = 0;
    bool logComplete = true; // the window's log counted every frame it was handed
};

std::unique_ptr<MotorSimulator> startMotor(const QString &iface)
{
    SimCanBus *bus = SimCanBus::bus(iface);
    bus->setBusTimeModel(true);
    bus->setWriteQueue(true);
    auto motor = std::make_unique<MotorSimulator>();
    motor->setPlugin(QStringLiteral("simcan"));
    motor->setInterface(iface);
    motor->setBitRate(BitRate);
    motor->setAnnouncementPeriod(0);
    // Nothing before the full load starts: the counts below cover every frame sent.
    motor->setTelemetryPeriod(0);
    motor->setOtherTraffic(otherTraffic());
    return motor;
}

// Runs the full load for `seconds` after a warm-up, then lets the bus drain. `received` counts
// what the receiver under test was handed. `afterWarmUp` runs when the measured span begins,
// `atEnd` when it ends, before the drain.
Run measure(MotorSimulator &motor, const quint64 &received, int seconds,
            const std::function<void()> &afterWarmUp = {}, const std::function<void()> &atEnd = {})
{
    Run run;
    motor.setFullLoad(true);
    runFor(WarmUpMs);
    if (afterWarmUp)
        afterWarmUp();
    const quint64 sent0 = motor.framesSent();
    const quint64 received0 = received;
    const double cpu0 = threadCpuSeconds();
    QElapsedTimer wall;
    wall.start();
    runFor(seconds * 1000);
    run.seconds = wall.nsecsElapsed() / 1e9;
    run.cpuShare = (threadCpuSeconds() - cpu0) / run.seconds;
    run.received = received - received0;
    run.sent = motor.framesSent() - sent0;
    if (atEnd)
        atEnd();

    motor.setFullLoad(false);
    motor.setTelemetryPeriod(0);
    runUntil([&] { return received >= motor.framesSent(); }, DrainMs);
    run.lost = motor.framesSent() - received;
    return run;
}

Run withWindow(int n, int seconds)
{
    const QString iface = QStringLiteral("benchtelemetry%1").arg(n);
    qputenv("ZEL_CAN_INTERFACE", iface.toLatin1());
    std::unique_ptr<MotorSimulator> motor = startMotor(iface);
    if (!motor->start())
        return {};
    FlashLoader window(QString::fromLatin1(AdminPassword));
    window.show();
    runFor(100); // the page state machine starts with the event loop
    window.form()->comboBox_baud->setCurrentIndex(3); // 1000 kbit/s
    window.form()->pushButton_openControl->click();
    runFor(100);
    if (window.form()->tabWidget->currentIndex() != FlashLoader::PageMotorControl)
        return {};
    quint64 received = 0;
    QObject::connect(window.link(), &ZelCommunication::on_canResponse, &window,
                     [&received](uint16_t, QByteArray &) { ++received; });
    Run run = measure(*motor, received, seconds);
    runFor(200); // the page shows what came at its own pace
    // Every frame the window was handed shows in its log: one per row, and each repeat counted.
    quint64 logged = 0;
    QTableWidget *log = window.form()->tableWidget;
    for (int r = 0; r < log->rowCount(); ++r)
        logged += 1 + log->item(r, 2)->text().toULongLong();
    run.logComplete = logged == received;
    return run;
}

struct TraceRun
{
    Run run;
    quint64 received = 0; // since the load began, drain included
    quint64 traced = 0;
    quint64 pushedOut = 0;
    int rows = 0; // the view's, at the end
    double rssStart = 0, rssEnd = 0, rssMin = 0, rssMax = 0;
    std::vector<double> saveSeconds;
    qint64 savedBytes = 0;
};

TraceRun withTraceView(int n, int seconds)
{
    TraceRun result;
    const QString iface = QStringLiteral("benchtrace%1").arg(n);
    qputenv("ZEL_CAN_INTERFACE", iface.toLatin1());
    std::unique_ptr<MotorSimulator> motor = startMotor(iface);
    if (!motor->start())
        return {};
    FlashLoader window(QString::fromLatin1(AdminPassword));
    window.show();
    runFor(100);
    window.form()->comboBox_baud->setCurrentIndex(3); // 1000 kbit/s
    window.form()->pushButton_openControl->click();
    runFor(100);
    if (window.form()->tabWidget->currentIndex() != FlashLoader::PageMotorControl)
        return {};
    CanTrace *trace = window.traceDock()->trace();
    // Full before the load starts, and shown: the view holds a million rows from here on.
    TracedFrame filler{};
    filler.id = 0x7E0;
    filler.length = 8;
    while (trace->size() < trace->capacity()) {
        filler.timeUs = trace->elapsedUs();
        trace->append(filler);
    }
    window.traceDock()->showButton()->click();
    runFor(500);
    quint64 received = 0;
    QObject::connect(window.link(), &ZelCommunication::on_canResponse, &window,
                     [&received](uint16_t, QByteArray &) { ++received; });
    const quint64 traced0 = trace->endNumber();
    const quint64 dropped0 = trace->dropped();
    std::vector<double> rss;
    QTimer sampler;
    QObject::connect(&sampler, &QTimer::timeout, [&rss] { rss.push_back(residentMb()); });
    result.run = measure(
        *motor, received, seconds,
        [&] {
            rss.push_back(residentMb());
            sampler.start(MemorySampleMs);
        },
        [&] {
            sampler.stop();
            rss.push_back(residentMb());
        });
    runFor(200);
    result.received = received;
    result.traced = trace->endNumber() - traced0;
    result.pushedOut = trace->dropped() - dropped0;
    result.rows = window.traceDock()->model()->rowCount();
    result.rssStart = rss.front();
    result.rssEnd = rss.back();
    result.rssMin = *std::min_element(rss.begin(), rss.end());
    result.rssMax = *std::max_element(rss.begin(), rss.end());

    // The full ring, as the engineer saves it.
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("trace.log"));
    for (int i = 0; i < 3; ++i) {
        QElapsedTimer clock;
        clock.start();
        if (!TraceWriter::save(path, *trace))
            return {};
        result.saveSeconds.push_back(clock.nsecsElapsed() / 1e9);
    }
    result.savedBytes = QFileInfo(path).size();
    return result;
}

Run bareReceiver(int n, int seconds)
{
    const QString iface = QStringLiteral("benchbare%1").arg(n);
    std::unique_ptr<MotorSimulator> motor = startMotor(iface);
    if (!motor->start())
        return {};
    std::unique_ptr<QCanBusDevice> device(
        QCanBus::instance()->createDevice(QStringLiteral("simcan"), iface));
    device->setConfigurationParameter(QCanBusDevice::BitRateKey, BitRate);
    if (!device->connectDevice())
        return {};
    quint64 received = 0;
    QObject::connect(device.get(), &QCanBusDevice::framesReceived, device.get(),
                     [&] { received += quint64(device->readAllFrames().size()); });
    return measure(*motor, received, seconds);
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("QT_LOGGING_RULES", "zel.*=false");
    qputenv("ZEL_CAN_PLUGIN", "simcan");
    QApplication app(argc, argv);
    zelInitResources();
    const int repeats = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    const int seconds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 10;

    // What the bus can carry of this mix: one round of telemetry and the other frames.
    MotorSimulator shape;
    qint64 roundNs = 0;
    int roundFrames = 0;
    {
        QByteArray eight(8, '\x5a');
        for (int k = 0; k < 9; ++k) {
            roundNs += CanWire::frameDurationNs(QCanBusFrame(0x64 + k, eight), BitRate);
            ++roundFrames;
        }
        for (const QCanBusFrame &f : otherTraffic()) {
            roundNs += CanWire::frameDurationNs(f, BitRate);
            ++roundFrames;
        }
    }
    const double mixLimit = roundFrames / (roundNs / 1e9);

    std::vector<double> rates, shares, bareShares;
    quint64 lostWorst = 0;
    bool logsComplete = true;
    for (int i = 0; i < repeats; ++i) {
        const Run run = withWindow(i, seconds);
        if (run.sent == 0) {
            std::printf("the window or the motor did not start\n");
            return 2;
        }
        rates.push_back(run.received / run.seconds);
        shares.push_back(run.cpuShare);
        lostWorst = std::max(lostWorst, run.lost);
        logsComplete = logsComplete && run.logComplete;
        std::printf("run %d: %llu frames sent, %llu received in %.2f s (%.0f frames/s), %llu lost; "
                    "GUI thread %.1f %% of a core\n",
                    i + 1, static_cast<unsigned long long>(run.sent),
                    static_cast<unsigned long long>(run.received), run.seconds,
                    run.received / run.seconds, static_cast<unsigned long long>(run.lost),
                    run.cpuShare * 100);
        const Run bare = bareReceiver(i, std::max(1, seconds / 3));
        bareShares.push_back(bare.cpuShare);
    }
    const double rate = median(rates);
    std::printf(
        "frames/s: median %.0f, min %.0f (goal >= %.0f; this mix of %d frames fills the bus "
        "at %.0f frames/s)\n",
        rate, *std::min_element(rates.begin(), rates.end()), GoalFramesPerSecond, roundFrames,
        mixLimit);
    std::printf("frames lost: %llu at worst (goal 0); the log counted every frame: %s\n",
                static_cast<unsigned long long>(lostWorst), logsComplete ? "yes" : "NO");
    std::printf("GUI thread: median %.1f %%, max %.1f %% of a core (goal < %.0f %%); of it the "
                "simulated motor and bus with a bare receiver: median %.1f %%\n",
                median(shares) * 100, *std::max_element(shares.begin(), shares.end()) * 100,
                GoalCpuShare * 100, median(bareShares) * 100);

    // The CAN trace under the same load, its ring full and its view open.
    std::vector<double> traceShares, growths, saves;
    qint64 traceLostWorst = 0;
    qint64 savedBytes = 0;
    int ringFrames = 0;
    for (int i = 0; i < repeats; ++i) {
        const TraceRun t = withTraceView(i, seconds);
        if (t.run.sent == 0 || t.saveSeconds.empty()) {
            std::printf("the window, the motor or the save did not start\n");
            return 2;
        }
        const qint64 lost = qint64(t.received) - qint64(t.traced);
        traceLostWorst = std::max(traceLostWorst, std::abs(lost));
        traceShares.push_back(t.run.cpuShare);
        growths.push_back(t.rssEnd - t.rssStart);
        saves.insert(saves.end(), t.saveSeconds.begin(), t.saveSeconds.end());
        savedBytes = t.savedBytes;
        ringFrames = CanTrace::DefaultCapacity;
        std::printf("trace run %d: %llu frames received, %llu traced (%lld lost), %llu older ones "
                    "pushed out of the full ring, %d rows in the view; %.0f frames/s; GUI thread "
                    "%.1f %% of a core with the trace view open; resident memory %.1f MB when "
                    "measuring began, %.1f MB at its end (%.1f to %.1f MB)\n",
                    i + 1, static_cast<unsigned long long>(t.received),
                    static_cast<unsigned long long>(t.traced), static_cast<long long>(lost),
                    static_cast<unsigned long long>(t.pushedOut), t.rows,
                    t.run.received / t.run.seconds, t.run.cpuShare * 100, t.rssStart, t.rssEnd,
                    t.rssMin, t.rssMax);
    }
    const double growth = median(growths);
    const double save = median(saves);
    std::printf(
        "trace: frames lost: %lld at worst (goal 0); GUI thread with the view open: "
        "median %.1f %%, max %.1f %% of a core (goal < %.0f %%); resident memory over a run "
        "with the ring full: median %+.2f MB, at most %+.2f MB (goal flat: within %.0f MB)\n",
        static_cast<long long>(traceLostWorst), median(traceShares) * 100,
        *std::max_element(traceShares.begin(), traceShares.end()) * 100, GoalCpuShare * 100, growth,
        *std::max_element(growths.begin(), growths.end()), GoalGrowthMb);
    std::printf("trace: saving the full ring of %d frames as a candump log (%.1f MB): min %.3f s, "
                "median %.3f s (goal < %.0f s); ratio to the goal %.3f\n",
                ringFrames, savedBytes / 1e6, *std::min_element(saves.begin(), saves.end()), save,
                GoalSaveSeconds, save / GoalSaveSeconds);
    const bool traceOk = traceLostWorst == 0 && median(traceShares) < GoalCpuShare &&
                         growth < GoalGrowthMb && save < GoalSaveSeconds;

    std::printf("ratio to the goal (frames/s over %.0f): %.3f\n", GoalFramesPerSecond,
                rate / GoalFramesPerSecond);
    return lostWorst == 0 && logsComplete && traceOk ? 0 : 1;
}
