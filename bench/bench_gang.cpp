// Times a production line's firmware job on several adapters at once: `zel-cli --demo flash` of
// the sample firmware on one interface and on four (one simulated motor each, every CAN frame
// taking its time on the wire), from process start to exit, with the CPU the process used. Goal:
// four motors in at most 1.15 x the time of one, so that a line gains by adding adapters.
// Run: build/bench/bench_gang [repeats]
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QStringList>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <cstdio>
#include <vector>

#include <sys/resource.h>

namespace {

constexpr double GoalRatio = 1.15;
constexpr int DefaultRepeats = 5;
constexpr int StartTimeoutMs = 10000;
// Far beyond any job the tool does; a zel-cli that hangs is a failed run, not a long one.
constexpr int RunTimeoutMs = 180000;

struct Run
{
    bool ok = false;
    double seconds = 0;
    double cpuSeconds = 0; // the process's user and system time
    QString failure;
};

QString firmwarePath()
{
    return QStringLiteral(ZEL_EXAMPLES_DIR "/sample-firmware.zff");
}

QProcessEnvironment childEnvironment()
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The demo motors live on the stand-in bus; an adapter named in the shell must not move them.
    env.remove(QStringLiteral("ZEL_CAN_PLUGIN"));
    env.remove(QStringLiteral("ZEL_CAN_INTERFACE"));
    // Without the bus-time model frames cost nothing: the buses would not be what runs in
    // parallel.
    env.insert(QStringLiteral("ZEL_SIMCAN_BUS_TIME"), QStringLiteral("1"));
    // The jobs' unit records go to a station folder of the run's own, not the user's.
    static QTemporaryDir station;
    env.remove(QStringLiteral("ZEL_LINE_DB"));
    env.insert(QStringLiteral("XDG_DATA_HOME"), station.filePath(QStringLiteral("data")));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), station.filePath(QStringLiteral("config")));
    return env;
}

double childrenCpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_CHILDREN, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

QString lastLines(const QByteArray &text, int count)
{
    const QStringList lines = QString::fromUtf8(text).trimmed().split(QLatin1Char('\n'));
    return lines.mid(std::max(0, int(lines.size()) - count)).join(QStringLiteral("\n    "));
}

// Empty when every motor got its firmware: one motor's new version, or a summary row "done" for
// each of several.
QString outcomeProblem(const QProcess &cli, const QByteArray &out, int motors)
{
    if (cli.exitStatus() != QProcess::NormalExit)
        return QStringLiteral("crashed");
    if (cli.exitCode() != 0)
        return QStringLiteral("exit code %1").arg(cli.exitCode());
    const QString text = QString::fromUtf8(out);
    const int versions = int(text.count(QStringLiteral("application: ZelDriveA7 2.5.0")));
    if (versions != motors)
        return QStringLiteral("%1 motor(s) report the new version, not %2")
            .arg(versions)
            .arg(motors);
    if (motors > 1) {
        static const QRegularExpression doneRow(QStringLiteral("^m\\d+ +\\S+ +done +[\\d.]+$"),
                                                QRegularExpression::MultilineOption);
        int done = 0;
        for (auto it = doneRow.globalMatch(text); it.hasNext(); it.next())
            ++done;
        if (done != motors)
            return QStringLiteral("%1 summary row(s) done, not %2").arg(done).arg(motors);
    }
    return QString();
}

Run runOnce(int motors)
{
    QStringList interfaces;
    for (int i = 0; i < motors; ++i)
        interfaces << QStringLiteral("m%1").arg(i + 1);
    QStringList args{QStringLiteral("flash"), QStringLiteral("--demo")};
    // One interface is the plain command, with the demo's own bus.
    if (motors > 1)
        args << QStringLiteral("--interface") << interfaces.join(QLatin1Char(','));
    args << firmwarePath();

    QProcess cli;
    cli.setProcessEnvironment(childEnvironment());
    Run run;
    const double cpuBefore = childrenCpuSeconds();
    QElapsedTimer clock;
    clock.start();
    cli.start(QStringLiteral(ZEL_CLI_PATH), args);
    if (!cli.waitForStarted(StartTimeoutMs)) {
        run.failure = QStringLiteral("did not start: ") + cli.errorString();
        return run;
    }
    const bool finished = cli.waitForFinished(RunTimeoutMs);
    run.seconds = clock.nsecsElapsed() / 1e9;
    if (!finished) {
        cli.kill();
        cli.waitForFinished();
        run.failure = QStringLiteral("did not finish within %1 s").arg(RunTimeoutMs / 1000);
    }
    run.cpuSeconds = childrenCpuSeconds() - cpuBefore;
    const QByteArray out = cli.readAllStandardOutput();
    const QByteArray err = cli.readAllStandardError();
    if (run.failure.isEmpty())
        run.failure = outcomeProblem(cli, out, motors);
    if (run.failure.isEmpty()) {
        run.ok = true;
        return run;
    }
    run.failure += QStringLiteral("\n  stdout:\n    ") + lastLines(out, 8) +
                   QStringLiteral("\n  stderr:\n    ") + lastLines(err, 8);
    return run;
}

double median(const std::vector<double> &sorted)
{
    const size_t n = sorted.size();
    return n % 2 ? sorted[n / 2] : (sorted[n / 2 - 1] + sorted[n / 2]) / 2;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    int repeats = DefaultRepeats;
    if (argc > 1) {
        bool ok = false;
        repeats = QCoreApplication::arguments().at(1).toInt(&ok);
        if (!ok || repeats < 1) {
            std::fprintf(stderr, "usage: bench_gang [repeats]  (default %d)\n", DefaultRepeats);
            return 1;
        }
    }

    const int motorCounts[] = {1, 4};
    std::vector<double> seconds[2];
    std::vector<double> cpu[2];
    int failures = 0;

    std::printf("zel-cli flash --demo %s on 1 and on 4 interfaces, ZEL_SIMCAN_BUS_TIME=1, process "
                "start to exit; %d cores\n",
                qPrintable(firmwarePath()), QThread::idealThreadCount());
    // The first start of the binary pays for cold caches; it is checked but not timed.
    const Run warmUp = runOnce(1);
    if (!warmUp.ok) {
        std::printf("warm-up FAILED: %s\n", qPrintable(warmUp.failure));
        ++failures;
    }
    for (int round = 0; round < repeats; ++round) {
        // Alternate which goes first, so drift and order effects fall on both alike.
        for (int k = 0; k < 2; ++k) {
            const int j = (round % 2 == 0) ? k : 1 - k;
            const Run run = runOnce(motorCounts[j]);
            if (run.ok) {
                seconds[j].push_back(run.seconds);
                cpu[j].push_back(run.cpuSeconds);
                std::printf("  run %d/%d  %d motor(s) %7.3f s, CPU %.3f s\n", round + 1, repeats,
                            motorCounts[j], run.seconds, run.cpuSeconds);
            } else {
                ++failures;
                std::printf("  run %d/%d  %d motor(s) FAILED after %.3f s: %s\n", round + 1,
                            repeats, motorCounts[j], run.seconds, qPrintable(run.failure));
            }
            std::fflush(stdout);
        }
    }

    double medians[2] = {0, 0};
    for (int j = 0; j < 2; ++j) {
        std::sort(seconds[j].begin(), seconds[j].end());
        std::sort(cpu[j].begin(), cpu[j].end());
        if (seconds[j].empty()) {
            std::printf("%d motor(s): no successful run\n", motorCounts[j]);
            continue;
        }
        medians[j] = median(seconds[j]);
        std::printf("%d motor(s): min %.3f s, median %.3f s; CPU (user+system) min %.3f s, "
                    "median %.3f s (%zu of %d runs)\n",
                    motorCounts[j], seconds[j].front(), medians[j], cpu[j].front(), median(cpu[j]),
                    seconds[j].size(), repeats);
    }
    std::printf("goal: 4 motors take at most %.2f x the time of one\n", GoalRatio);
    if (failures)
        std::printf("%d run(s) failed and were not counted\n", failures);
    if (seconds[0].empty() || seconds[1].empty()) {
        std::printf("ratio n/a (goal <= %.2f)\n", GoalRatio);
        return 1;
    }
    const double ratio = medians[1] / medians[0];
    std::printf("ratio %.2f (goal <= %.2f)\n", ratio, GoalRatio);
    return failures || ratio > GoalRatio ? 1 : 0;
}
