/*
 * Runs zel-cli jobs as child processes and times them. run starts the binary in an environment of
 * its own, waits within fixed limits, takes wall time and the children's CPU time, and applies the
 * caller's check to the output. compare warms up, then alternates two jobs round by round and
 * records every run, failed ones included, in each job's Figures. It sorts those figures at the
 * end, which medianSeconds, medianCpu and printFigures rely on, so printFigures must come after
 * compare.
 */
#include "clijobbench.h"

#include <QElapsedTimer>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>

#include <sys/resource.h>

namespace CliJobBench {

namespace {

constexpr int StartTimeoutMs = 10000;
// Far beyond any job the tool does; a zel-cli that hangs is a failed run, not a long one.
constexpr int RunTimeoutMs = 180000;

QProcessEnvironment childEnvironment()
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The demo motors live on the stand-in bus; an adapter named in the shell must not move them.
    env.remove(QStringLiteral("ZEL_CAN_PLUGIN"));
    env.remove(QStringLiteral("ZEL_CAN_INTERFACE"));
    // Without the bus-time model frames cost nothing: neither a download alone nor buses run in
    // parallel would be a yardstick.
    env.insert(QStringLiteral("ZEL_SIMCAN_BUS_TIME"), QStringLiteral("1"));
    // The jobs' unit records go to a station folder of the run's own, not the user's.
    static QTemporaryDir station;
    env.remove(QStringLiteral("ZEL_LINE_DB"));
    // The folder is static: it is made on the first call and kept until the process ends, so every
    // run in one process shares the same station folder.
    env.insert(QStringLiteral("XDG_DATA_HOME"), station.filePath(QStringLiteral("data")));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), station.filePath(QStringLiteral("config")));
    return env;
}

// RUSAGE_CHILDREN counts only children that have been waited for. run reaps each child before
// taking its reading, so the difference between two readings is one run's user plus system time.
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

// Expects sorted input and gives 0 when empty; {1, 2, 3, 4} gives 2.5.
double median(const std::vector<double> &sorted)
{
    const size_t n = sorted.size();
    if (n == 0)
        return 0;
    return n % 2 ? sorted[n / 2] : (sorted[n / 2 - 1] + sorted[n / 2]) / 2;
}

} // namespace

QString firmwarePath()
{
    return QStringLiteral(ZEL_EXAMPLES_DIR "/sample-firmware.zff");
}

// An empty string means a normal exit with code 0. A crash is reported before any exit code.
QString exitProblem(const QProcess &cli)
{
    if (cli.exitStatus() != QProcess::NormalExit)
        return QStringLiteral("crashed");
    if (cli.exitCode() != 0)
        return QStringLiteral("exit code %1").arg(cli.exitCode());
    return QString();
}

// An empty failure means success. The check only runs when the child started and finished in time.
Run run(const QStringList &args, const Check &check, int shownLines)
{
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
    run.seconds = double(clock.nsecsElapsed()) / 1e9;
    if (!finished) {
        cli.kill();
        // Reaps the killed child so its CPU time still counts in the reading below.
        cli.waitForFinished();
        run.failure = QStringLiteral("did not finish within %1 s").arg(RunTimeoutMs / 1000);
    }
    run.cpuSeconds = childrenCpuSeconds() - cpuBefore;
    const QByteArray out = cli.readAllStandardOutput();
    const QByteArray err = cli.readAllStandardError();
    if (run.failure.isEmpty())
        run.failure = check(cli, out);
    if (run.failure.isEmpty()) {
        run.ok = true;
        return run;
    }
    // Adds the last shownLines lines of both streams so that a failure can be diagnosed from the
    // printout alone.
    run.failure += QStringLiteral("\n  stdout:\n    ") + lastLines(out, shownLines) +
                   QStringLiteral("\n  stderr:\n    ") + lastLines(err, shownLines);
    return run;
}

double Figures::medianSeconds() const
{
    return median(seconds);
}

double Figures::medianCpu() const
{
    return median(cpuSeconds);
}

// Returns 0, after printing the usage line, when the argument is not a whole number of at least 1.
int repeats(int argc, char **argv, const char *program, int fallback)
{
    if (argc < 2)
        return fallback;
    bool ok = false;
    const int n = QString::fromLocal8Bit(argv[1]).toInt(&ok);
    if (ok && n >= 1)
        return n;
    std::fprintf(stderr, "usage: %s [repeats]  (default %d)\n", program, fallback);
    return 0;
}

int compare(int repeats, Figures (&jobs)[2], const std::function<Run(int job)> &runJob)
{
    int failures = 0;
    // The first start of the binary pays for cold caches; it is checked but not timed.
    const Run warmUp = runJob(1);
    if (!warmUp.ok) {
        std::printf("warm-up (%s) FAILED: %s\n", jobs[1].name, qPrintable(warmUp.failure));
        ++failures;
    }
    for (int round = 0; round < repeats; ++round) {
        for (int k = 0; k < 2; ++k) {
            // Round 0 runs job 0 then job 1, round 1 runs job 1 then job 0, and so on, so drift
            // and cache effects fall on both jobs alike.
            const int j = (round % 2 == 0) ? k : 1 - k;
            const Run run = runJob(j);
            // A failed run counts with the time it took: a hang is what the operator waits.
            jobs[j].seconds.push_back(run.seconds);
            jobs[j].cpuSeconds.push_back(run.cpuSeconds);
            if (run.ok) {
                std::printf("  run %d/%d  %-14s %7.3f s, CPU %.3f s\n", round + 1, repeats,
                            jobs[j].name, run.seconds, run.cpuSeconds);
            } else {
                ++failures;
                ++jobs[j].failed;
                std::printf("  run %d/%d  %-14s FAILED after %.3f s: %s\n", round + 1, repeats,
                            jobs[j].name, run.seconds, qPrintable(run.failure));
            }
            std::fflush(stdout);
        }
    }
    // Sorting is required: front() gives the minimum, and median reads the middle of sorted
    // vectors.
    for (Figures &job : jobs) {
        std::sort(job.seconds.begin(), job.seconds.end());
        std::sort(job.cpuSeconds.begin(), job.cpuSeconds.end());
    }
    if (failures)
        std::printf("%d run(s) failed; they count in the figures and fail them\n", failures);
    return failures;
}

// Expects figures already sorted by compare. A job with no runs is reported rather than read.
void printFigures(const Figures (&jobs)[2], int repeats)
{
    for (const Figures &job : jobs) {
        if (job.seconds.empty()) {
            std::printf("%-14s: no run\n", job.name);
            continue;
        }
        std::printf("%-14s: min %.3f s, median %.3f s; CPU (user+system) min %.3f s, median "
                    "%.3f s (%zu of %d runs, %d failed)\n",
                    job.name, job.seconds.front(), job.medianSeconds(), job.cpuSeconds.front(),
                    job.medianCpu(), job.seconds.size(), repeats, job.failed);
    }
}

} // namespace CliJobBench
