#include "cligang.h"

#include "clicommands.h"

#include "canadapters.h"
#include "cliinterrupt.h"
#include "clisession.h"
#include "zelcommunication.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QThread>
#include <QVector>

#include <cstdio>
#include <memory>
#include <vector>

namespace {

thread_local CliGangJob *t_job = nullptr;
// Where the link's and the simulator's diagnostic lines of a worker go: its own messages.
thread_local QString *t_log = nullptr;
QtMessageHandler g_previousHandler = nullptr;

void gangMessageHandler(QtMsgType type, const QMessageLogContext &context, const QString &msg)
{
    if (t_log) {
        t_log->append(qFormatLogMessage(type, context, msg) + QLatin1Char('\n'));
        return;
    }
    if (g_previousHandler)
        g_previousHandler(type, context, msg);
    else // Qt's own handler, which has no name to call it by
        std::fprintf(stderr, "%s\n", qPrintable(qFormatLogMessage(type, context, msg)));
}

// The options zel-cli's main takes before the command and that take a value: the command is the
// first word that is neither one of them, its value, nor another option.
const char *const ValueOptions[] = {"--plugin", "--interface", "--bitrate",
                                    "--canid",  "--admin",     "--line-db"};

bool takesValue(const QString &arg)
{
    for (const char *option : ValueOptions) {
        if (arg == QLatin1String(option))
            return true;
    }
    return false;
}

// The command the line names ("params save", "flash"), as far as its first two words tell.
QString commandOf(const QStringList &args)
{
    for (int i = 1; i < args.size(); ++i) {
        const QString &arg = args.at(i);
        if (arg == QLatin1String("--"))
            return QString();
        if (!arg.startsWith(QLatin1Char('-'))) {
            if (arg == QLatin1String("params") || arg == QLatin1String("production"))
                return arg + QLatin1Char(' ') + args.value(i + 1);
            return arg;
        }
        if (takesValue(arg))
            ++i;
    }
    return QString();
}

// The option is given, alone or with its value after "=".
bool given(const QStringList &args, const QString &option)
{
    for (const QString &arg : args) {
        if (arg == QLatin1String("--"))
            return false;
        if (arg == option || arg.startsWith(option + QLatin1Char('=')))
            return true;
    }
    return false;
}

// The command line with every interface option taken out and `iface` given alone.
QStringList argsFor(const QStringList &args, const QString &iface)
{
    QStringList result{args.value(0), QStringLiteral("--interface"), iface};
    bool optionsEnded = false;
    for (int i = 1; i < args.size(); ++i) {
        const QString &arg = args.at(i);
        if (!optionsEnded && arg == QLatin1String("--interface")) {
            ++i;
            continue;
        }
        if (!optionsEnded && arg.startsWith(QLatin1String("--interface=")))
            continue;
        optionsEnded = optionsEnded || arg == QLatin1String("--");
        result << arg;
    }
    return result;
}

// The plugin the command line's jobs open their interfaces with: the one --plugin names, the
// stand-in bus of --demo, else the environment's or the default.
QString pluginOf(const QStringList &args)
{
    if (given(args, QStringLiteral("--demo")))
        return QStringLiteral("simcan");
    QString plugin;
    for (int i = 1; i < args.size(); ++i) {
        const QString &arg = args.at(i);
        if (arg == QLatin1String("--"))
            break;
        if (arg == QLatin1String("--plugin") && i + 1 < args.size())
            plugin = args.at(++i);
        else if (arg.startsWith(QLatin1String("--plugin=")))
            plugin = arg.mid(int(qstrlen("--plugin=")));
    }
    return plugin.isEmpty() ? ZelCommunication::canPlugin() : plugin;
}

QString resultText(int code)
{
    switch (code) {
    case Done:
        return QStringLiteral("done");
    case UsageError:
        return QStringLiteral("usage: a command or an option is wrong (1)");
    case NoAdapter:
        return QStringLiteral("the adapter or the bus is not available (2)");
    case MotorSilent:
        return QStringLiteral("the motor does not answer (3)");
    case FileNotLoadable:
        return QStringLiteral("the file cannot be loaded (4)");
    case GateRefused:
        return QStringLiteral("refused by a check before writing (5)");
    case MotorRefused:
        return QStringLiteral("the motor refused a command (6)");
    case OutputLost:
        return QStringLiteral("the result could not be written (7)");
    case RecordsUnavailable:
        return QStringLiteral("the unit records cannot be written or read (8)");
    case Interrupted:
        return QStringLiteral("interrupted (%1)").arg(CliInterrupt::exitCode());
    default:
        return QStringLiteral("failed (%1)").arg(code);
    }
}

struct Job
{
    QString iface;
    int code = -1;
    std::optional<qint64> serial;
    double seconds = 0;
    QString out;
    QString err;
    std::unique_ptr<QThread> thread;
};

// Each line of `text` in `to`, with the interface's header before them; nothing when empty.
bool printGroup(QTextStream &to, const QString &iface, const QString &text)
{
    if (text.isEmpty())
        return false;
    to << "== " << iface << " ==\n" << text;
    if (!text.endsWith(QLatin1Char('\n')))
        to << '\n';
    return true;
}

void printSummary(QTextStream &out, const std::vector<Job> &jobs)
{
    const QStringList heading{QStringLiteral("Interface"), QStringLiteral("Serial"),
                              QStringLiteral("Result"), QStringLiteral("Time (s)")};
    QVector<QStringList> rows;
    for (const Job &job : jobs)
        rows.append({job.iface,
                     job.serial ? QStringLiteral("S%1").arg(*job.serial, 8, 10, QLatin1Char('0'))
                                : QStringLiteral("-"),
                     resultText(job.code), QString::number(job.seconds, 'f', 2)});
    CliCommands::printTable(out, heading, rows);
}

} // namespace

CliGangJob *CliGangJob::current()
{
    return t_job;
}

namespace CliGang {

QStringList interfaces(const QStringList &args)
{
    QStringList names;
    for (int i = 1; i < args.size(); ++i) {
        const QString &arg = args.at(i);
        if (arg == QLatin1String("--"))
            break;
        QString value;
        if (arg == QLatin1String("--interface") && i + 1 < args.size())
            value = args.at(++i);
        else if (arg.startsWith(QLatin1String("--interface=")))
            value = arg.mid(int(qstrlen("--interface=")));
        else
            continue;
        // Empty names are kept, for the caller to refuse: "a,,b" is a typing error.
        names += value.split(QLatin1Char(','));
    }
    return names;
}

std::optional<int> run(const QStringList &args, QTextStream &out, QTextStream &err,
                       const Runner &runner)
{
    const QStringList names = interfaces(args);
    if (names.size() < 2)
        return std::nullopt;
    const QString command = commandOf(args);
    if (command == QLatin1String("help") || given(args, QStringLiteral("--help")) ||
        given(args, QStringLiteral("-h")) || given(args, QStringLiteral("--version")))
        return std::nullopt;
    // Two spellings of one adapter would be two jobs on one motor at once.
    const QString plugin = pluginOf(args);
    QStringList keys;
    for (int i = 0; i < names.size(); ++i) {
        if (names.at(i).trimmed().isEmpty()) {
            err << "zel-cli: --interface names an empty interface: " << names.join(QLatin1Char(','))
                << Qt::endl;
            return UsageError;
        }
        const QString key = CanAdapters::adapterKey(plugin, names.at(i));
        const int first = keys.indexOf(key);
        if (first >= 0) {
            err << "zel-cli: --interface names "
                << (names.at(first) == names.at(i)
                        ? names.at(i) + QStringLiteral(" twice")
                        : QStringLiteral("one adapter twice, as %1 and as %2 (the same %3 "
                                         "interface)")
                              .arg(names.at(first), names.at(i), plugin))
                << ": one motor, one adapter" << Qt::endl;
            return UsageError;
        }
        keys << key;
    }
    // What writes one file, or reads one place, would have several motors' jobs fight over it.
    if (command == QLatin1String("history") || command == QLatin1String("trace") ||
        command == QLatin1String("params save")) {
        err << "zel-cli: " << command
            << " runs on one interface: its one output cannot hold several motors" << Qt::endl;
        return UsageError;
    }
    for (const char *option : {"--trace", "--report", "--output"}) {
        if (given(args, QLatin1String(option))) {
            err << "zel-cli: " << option
                << " takes one interface: one file cannot hold several motors" << Qt::endl;
            return UsageError;
        }
    }
    // Every job would ask for it on the one terminal at once.
    for (int i = 1; i + 1 < args.size(); ++i) {
        if ((args.at(i) == QLatin1String("--admin") && args.at(i + 1) == QLatin1String("-")) ||
            args.at(i) == QLatin1String("--admin=-")) {
            err << "zel-cli: --admin - asks once, for one interface; with several, give the "
                   "admin argument in ZEL_ADMIN"
                << Qt::endl;
            return UsageError;
        }
    }

    // Process-wide parts the workers share, made here before any of them starts: Ctrl-C's hub on
    // this thread (its interrupt reaches every job, also one whose session starts later), and
    // QCanBus's plugin registry.
    CliInterrupt::instance();
    CanAdapters::installedPlugins();
    g_previousHandler = qInstallMessageHandler(gangMessageHandler);

    std::vector<Job> jobs(size_t(names.size()));
    QEventLoop allEnded;
    int running = 0;
    for (int i = 0; i < names.size(); ++i) {
        Job &job = jobs[size_t(i)];
        job.iface = names.at(i);
        const auto tell = [&allEnded, &err, iface = job.iface](const QString &what) {
            QMetaObject::invokeMethod(
                &allEnded, [&err, iface, what] { err << iface << ": " << what << Qt::endl; },
                Qt::QueuedConnection);
        };
        job.thread.reset(QThread::create([&job, &runner, &args, tell] {
            CliGangJob gangJob(job.iface, tell);
            t_job = &gangJob;
            t_log = &job.err;
            QElapsedTimer timer;
            timer.start();
            {
                QTextStream jobOut(&job.out);
                QTextStream jobErr(&job.err);
                job.code = runner(argsFor(args, job.iface), jobOut, jobErr);
            }
            job.seconds = double(timer.nsecsElapsed()) / 1e9;
            job.serial = gangJob.serial();
            t_log = nullptr;
            t_job = nullptr;
        }));
        // One line as each motor is done: the operator sees the line move without the jobs'
        // own lines running into each other.
        // A command line refused is not news of a motor: it is said once all have ended.
        QObject::connect(job.thread.get(), &QThread::finished, &allEnded,
                         [&job, &running, &allEnded, &err] {
                             if (job.code != UsageError)
                                 err << job.iface << ": " << resultText(job.code) << " after "
                                     << QString::number(job.seconds, 'f', 2) << " s" << Qt::endl;
                             if (--running == 0)
                                 allEnded.quit();
                         });
        ++running;
        job.thread->start();
    }
    allEnded.exec();
    for (Job &job : jobs)
        job.thread->wait();
    qInstallMessageHandler(g_previousHandler);

    // A command line every job refused alike is refused once, as for one interface.
    bool sameRefusal = true;
    for (const Job &job : jobs) {
        sameRefusal = sameRefusal && job.code == UsageError && job.out == jobs.front().out &&
                      job.err == jobs.front().err;
    }
    if (sameRefusal) {
        out << jobs.front().out;
        err << jobs.front().err;
        return UsageError;
    }

    int worst = Done;
    bool printedResults = false;
    for (const Job &job : jobs) {
        printedResults = printGroup(out, job.iface, job.out) || printedResults;
        printGroup(err, job.iface, job.err);
        worst = qMax(worst, job.code);
    }
    err.flush();
    // Set off from the motors' own lines.
    if (printedResults)
        out << '\n';
    printSummary(out, jobs);
    out.flush();
    return worst;
}

} // namespace CliGang
