// Times the firmware job as an operator runs it from a terminal: `zel-cli flash --demo` on the
// sample firmware, every CAN frame taking its time on the wire, from process start to exit
// (connect, download, upgrade, the motor's restart, its new version). Held against the same
// process downloading only (--no-upgrade): applying the firmware and getting the motor back
// should cost at most half as much again. Run: build/bench/bench_flash_job [repeats]
#include "clijobbench.h"

#include <QCoreApplication>

#include <cstdio>

namespace {

constexpr double GoalRatio = 1.5;
constexpr int DefaultRepeats = 5;

struct Job
{
    QStringList options;
    QString expectedOnStdout;
};

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int repeats = CliJobBench::repeats(argc, argv, "bench_flash_job", DefaultRepeats);
    if (!repeats)
        return 1;

    const Job jobs[] = {
        {{}, QStringLiteral("application: ")},
        {{QStringLiteral("--no-upgrade")}, QStringLiteral("downloaded")},
    };
    CliJobBench::Figures figures[2] = {{"full job", {}, {}, 0}, {"download alone", {}, {}, 0}};
    std::printf("zel-cli flash --demo %s, ZEL_SIMCAN_BUS_TIME=1, process start to exit\n",
                qPrintable(CliJobBench::firmwarePath()));
    const int failures = CliJobBench::compare(repeats, figures, [&jobs](int j) {
        const Job &job = jobs[j];
        return CliJobBench::run(
            QStringList{QStringLiteral("flash"), QStringLiteral("--demo")} + job.options +
                QStringList{CliJobBench::firmwarePath()},
            [&job](const QProcess &cli, const QByteArray &out) {
                const QString problem = CliJobBench::exitProblem(cli);
                if (!problem.isEmpty() || QString::fromUtf8(out).contains(job.expectedOnStdout))
                    return problem;
                return QStringLiteral("stdout lacks \"%1\"").arg(job.expectedOnStdout);
            });
    });
    CliJobBench::printFigures(figures, repeats);
    std::printf("goal: the full job (download, upgrade, restart, version) takes at most %.2f x "
                "the download alone\n",
                GoalRatio);
    if (figures[0].seconds.empty() || figures[1].seconds.empty()) {
        std::printf("ratio full job / download alone: n/a (goal <= %.2f)\n", GoalRatio);
        return 1;
    }
    const double ratio = figures[0].medianSeconds() / figures[1].medianSeconds();
    if (failures)
        std::printf("ratio full job / download alone: %.2f (goal <= %.2f) FAILED: %d run(s) "
                    "failed\n",
                    ratio, GoalRatio, failures);
    else
        std::printf("ratio full job / download alone: %.2f (goal <= %.2f)\n", ratio, GoalRatio);
    return failures || ratio > GoalRatio ? 1 : 0;
}
