#pragma once

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <functional>
#include <vector>

// Timing zel-cli's jobs as an operator runs them: the program as a process of its own on the
// demo motor, every CAN frame taking its time on the wire, from its start to its exit.
namespace CliJobBench {

struct Run
{
    bool ok = false;
    double seconds = 0;
    double cpuSeconds = 0; // the process's user and system time
    QString failure;
};

// What is wrong with a finished zel-cli's outcome (its exit, what it printed); empty when it did
// what the operator expects.
using Check = std::function<QString(const QProcess &cli, const QByteArray &out)>;

QString firmwarePath();
// Runs zel-cli with `args` on the demo motor(s) and the bus-time model, with unit records in a
// folder of the run's own; a failure carries the last `shownLines` of each output.
Run run(const QStringList &args, const Check &check, int shownLines = 5);
// An exit other than 0 or a crash, in words; empty for a clean exit.
QString exitProblem(const QProcess &cli);

// The figures of one of the two jobs compared.
struct Figures
{
    const char *name;
    std::vector<double> seconds; // every run, failed ones too; sorted once measured
    std::vector<double> cpuSeconds;
    int failed = 0;
    double medianSeconds() const;
    double medianCpu() const;
};

// The repeats asked for on the command line (argv[1]), or `fallback`; 0 after a usage message.
int repeats(int argc, char **argv, const char *program, int fallback);
// A warm-up run of the second job (cold caches, checked but not timed), then `repeats` rounds of
// both, the order alternating so that drift falls on both alike; each run printed. A failed run
// is said and counts in the figures with the time it took. The number of failed runs.
int compare(int repeats, Figures (&jobs)[2], const std::function<Run(int job)> &runJob);
// "name: min, median; CPU min, median (n of repeats runs)" for each job.
void printFigures(const Figures (&jobs)[2], int repeats);

} // namespace CliJobBench
