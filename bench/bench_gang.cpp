// Times a production line's firmware job on several adapters at once: `zel-cli --demo flash` of
// the sample firmware on one interface and on four (one simulated motor each, every CAN frame
// taking its time on the wire), from process start to exit, with the CPU the process used. Goal:
// four motors in at most 1.15 x the time of one, so that a line gains by adding adapters.
// Run: build/bench/bench_gang [repeats]
#include "clijobbench.h"

#include <QCoreApplication>
#include <QRegularExpression>
#include <QThread>

#include <cstdio>

namespace {

constexpr double GoalRatio = 1.15;
constexpr int DefaultRepeats = 5;
const int MotorCounts[] = {1, 4};

// Empty when every motor got its firmware: one motor's new version, and a summary row "done" for
// each of several.
QString outcomeProblem(const QProcess &cli, const QByteArray &out, int motors)
{
    const QString problem = CliJobBench::exitProblem(cli);
    if (!problem.isEmpty())
        return problem;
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

CliJobBench::Run runOnce(int motors)
{
    QStringList interfaces;
    for (int i = 0; i < motors; ++i)
        interfaces << QStringLiteral("m%1").arg(i + 1);
    QStringList args{QStringLiteral("flash"), QStringLiteral("--demo")};
    // One interface is the plain command, with the demo's own bus.
    if (motors > 1)
        args << QStringLiteral("--interface") << interfaces.join(QLatin1Char(','));
    args << CliJobBench::firmwarePath();
    return CliJobBench::run(
        args,
        [motors](const QProcess &cli, const QByteArray &out) {
            return outcomeProblem(cli, out, motors);
        },
        8);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int repeats = CliJobBench::repeats(argc, argv, "bench_gang", DefaultRepeats);
    if (!repeats)
        return 1;

    CliJobBench::Figures figures[2] = {{"1 motor", {}, {}, 0}, {"4 motors", {}, {}, 0}};
    std::printf("zel-cli flash --demo %s on 1 and on 4 interfaces, ZEL_SIMCAN_BUS_TIME=1, process "
                "start to exit; %d cores\n",
                qPrintable(CliJobBench::firmwarePath()), QThread::idealThreadCount());
    const int failures =
        CliJobBench::compare(repeats, figures, [](int j) { return runOnce(MotorCounts[j]); });
    CliJobBench::printFigures(figures, repeats);
    std::printf("goal: 4 motors take at most %.2f x the time of one\n", GoalRatio);
    if (figures[0].seconds.empty() || figures[1].seconds.empty()) {
        std::printf("ratio n/a (goal <= %.2f)\n", GoalRatio);
        return 1;
    }
    const double ratio = figures[1].medianSeconds() / figures[0].medianSeconds();
    if (failures)
        std::printf("ratio %.2f (goal <= %.2f) FAILED: %d run(s) failed\n", ratio, GoalRatio,
                    failures);
    else
        std::printf("ratio %.2f (goal <= %.2f)\n", ratio, GoalRatio);
    return failures || ratio > GoalRatio ? 1 : 0;
}
