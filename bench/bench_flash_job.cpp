// Times the firmware job as an operator runs it from a terminal: `zel-cli flash --demo` on the
// sample firmware, every CAN frame taking its time on the wire, from process start to exit
// (connect, download, upgrade, the motor's restart, its new version). Held against the same
// process downloading only (--no-upgrade): applying the firmware and getting the motor back
// should cost at most half as much again. Run: build/bench/bench_flash_job [repeats]
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

constexpr double GoalRatio = 1.5;
constexpr int DefaultRepeats = 5;
constexpr int StartTimeoutMs = 10000;
// Far beyond any job the tool does; a zel-cli that hangs is a failed run, not a long one.
constexpr int RunTimeoutMs = 180000;

struct Job
{
    const char *name;
    QStringList options;
    QString expectedOnStdout;
};

struct Run
{
    bool ok = false;
    double seconds = 0;
    QString failure;
};

QString firmwarePath()
{
    return QStringLiteral(ZEL_EXAMPLES_DIR "/sample-firmware.zff");
}

QProcessEnvironment childEnvironment()
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The demo motor lives on the stand-in bus; an adapter named in the shell must not move it.
    env.remove(QStringLiteral("ZEL_CAN_PLUGIN"));
    env.remove(QStringLiteral("ZEL_CAN_INTERFACE"));
    // Without the bus-time model frames cost nothing and the download alone is no yardstick.
    env.insert(QStringLiteral("ZEL_SIMCAN_BUS_TIME"), QStringLiteral("1"));
    // The jobs' unit records go to a station folder of the run's own, not the user's.
    static QTemporaryDir station;
    env.remove(QStringLiteral("ZEL_LINE_DB"));
    env.insert(QStringLiteral("XDG_DATA_HOME"), station.filePath(QStringLiteral("data")));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), station.filePath(QStringLiteral("config")));
    return env;
}

QString lastLines(const QByteArray &text, int count)
{
    const QStringList lines = QString::fromUtf8(text).trimmed().split(QLatin1Char('\n'));
    return lines.mid(std::max(0, int(lines.size()) - count)).join(QStringLiteral("\n    "));
}

// Empty when the process ended as the operator expects it to.
QString outcomeProblem(const QProcess &cli, const QByteArray &out, const Job &job)
{
    if (cli.exitStatus() != QProcess::NormalExit)
        return QStringLiteral("crashed");
    if (cli.exitCode() != 0)
        return QStringLiteral("exit code %1").arg(cli.exitCode());
    if (!QString::fromUtf8(out).contains(job.expectedOnStdout))
        return QStringLiteral("stdout lacks \"%1\"").arg(job.expectedOnStdout);
    return QString();
}

Run runOnce(const Job &job)
{
    QProcess cli;
    cli.setProcessEnvironment(childEnvironment());
    QStringList args{QStringLiteral("flash"), QStringLiteral("--demo")};
    args << job.options << firmwarePath();

    Run run;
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
    const QByteArray out = cli.readAllStandardOutput();
    const QByteArray err = cli.readAllStandardError();
    if (run.failure.isEmpty())
        run.failure = outcomeProblem(cli, out, job);
    if (run.failure.isEmpty()) {
        run.ok = true;
        return run;
    }
    run.failure += QStringLiteral("\n  stdout:\n    ") + lastLines(out, 5) +
                   QStringLiteral("\n  stderr:\n    ") + lastLines(err, 5);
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
            std::fprintf(stderr, "usage: bench_flash_job [repeats]  (default %d)\n",
                         DefaultRepeats);
            return 1;
        }
    }

    const Job jobs[] = {
        {"full job", {}, QStringLiteral("application: ")},
        {"download alone", {QStringLiteral("--no-upgrade")}, QStringLiteral("downloaded")},
    };
    std::vector<double> seconds[2];
    int failures = 0;

    std::printf("zel-cli flash --demo %s, ZEL_SIMCAN_BUS_TIME=1, process start to exit\n",
                qPrintable(firmwarePath()));
    // The first start of the binary pays for cold caches; it is checked but not timed.
    const Run warmUp = runOnce(jobs[1]);
    if (!warmUp.ok) {
        std::printf("warm-up (download alone) FAILED: %s\n", qPrintable(warmUp.failure));
        ++failures;
    }
    for (int round = 0; round < repeats; ++round) {
        // Alternate which job goes first, so drift and order effects fall on both alike.
        for (int k = 0; k < 2; ++k) {
            const int j = (round % 2 == 0) ? k : 1 - k;
            const Run run = runOnce(jobs[j]);
            if (run.ok) {
                seconds[j].push_back(run.seconds);
                std::printf("  run %d/%d  %-14s %7.3f s\n", round + 1, repeats, jobs[j].name,
                            run.seconds);
            } else {
                ++failures;
                std::printf("  run %d/%d  %-14s FAILED after %.3f s: %s\n", round + 1, repeats,
                            jobs[j].name, run.seconds, qPrintable(run.failure));
            }
            std::fflush(stdout);
        }
    }

    double medians[2] = {0, 0};
    for (int j = 0; j < 2; ++j) {
        std::sort(seconds[j].begin(), seconds[j].end());
        if (seconds[j].empty()) {
            std::printf("%-14s: no successful run\n", jobs[j].name);
            continue;
        }
        medians[j] = median(seconds[j]);
        std::printf("%-14s: min %.3f s, median %.3f s (%zu of %d runs)\n", jobs[j].name,
                    seconds[j].front(), medians[j], seconds[j].size(), repeats);
    }
    std::printf("goal: the full job (download, upgrade, restart, version) takes at most %.2f x "
                "the download alone\n",
                GoalRatio);
    if (failures)
        std::printf("%d run(s) failed and were not counted\n", failures);
    if (seconds[0].empty() || seconds[1].empty())
        std::printf("ratio full job / download alone: n/a (goal <= %.2f)\n", GoalRatio);
    else
        std::printf("ratio full job / download alone: %.2f (goal <= %.2f)\n",
                    medians[0] / medians[1], GoalRatio);
    return failures ? 1 : 0;
}
