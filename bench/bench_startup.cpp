// Start-up: from the process's start to its first window painted, children included. The tool is
// zel-flash's own main (crash reporter, logging, look, window; linked as zel-flash is), the
// reference the simplest thing a user could start instead: a plain Qt Widgets program with a main
// window of the same size (bench_startup_plain, Qt Widgets alone). Both carry the same probe,
// which prints a line once the first paint pass is over; this program measures from starting the
// process to reading that line, the two in turn, on the offscreen platform and under Xvfb. Every
// run counts: a failed one is printed and fails the figure. Goals: at most 2 x the plain program
// offscreen, 1.5 x under Xvfb.
//   bench_startup [runs]    (default 10 of each, in turn)
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QSize>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTextStream>
#include <QThread>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

constexpr double OffscreenGoal = 2.0;
constexpr double XvfbGoal = 1.5;
constexpr int DefaultRuns = 10;
constexpr int RunTimeoutMs = 30000;

struct Figures
{
    std::vector<double> ms; // every run; a failed one with the time it took
    QSize size;
    int failed = 0;
};

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// One child from its start to its first paint, in milliseconds, into `ms` (for a failed run, the
// time it took to fail); false when it failed.
bool timeChild(const QString &program, const QStringList &args, const QProcessEnvironment &env,
               double *ms, QSize *size)
{
    QProcess child;
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QElapsedTimer clock;
    clock.start();
    child.start(program, args);
    QByteArray out;
    bool painted = false;
    while (child.waitForReadyRead(RunTimeoutMs)) {
        out += child.readAllStandardOutput();
        if (out.contains('\n')) {
            painted = true;
            break;
        }
    }
    *ms = double(clock.nsecsElapsed()) / 1e6;
    if (!child.waitForFinished(RunTimeoutMs))
        child.kill();
    const QList<QByteArray> parts = out.trimmed().split(' ');
    if (!painted || parts.size() != 3 || parts[0] != "painted")
        return false;
    if (size)
        *size = QSize(parts[1].toInt(), parts[2].toInt());
    return true;
}

// A private X server for the Xvfb runs, for as long as this object lives.
class Xvfb
{
public:
    bool start()
    {
        const QString program = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
        if (program.isEmpty())
            return false;
        for (int display = 87; display < 120; ++display) {
            if (QFile::exists(QStringLiteral("/tmp/.X11-unix/X%1").arg(display)))
                continue;
            m_server.start(program, {QStringLiteral(":%1").arg(display), QStringLiteral("-screen"),
                                     QStringLiteral("0"), QStringLiteral("1280x1024x24"),
                                     QStringLiteral("-nolisten"), QStringLiteral("tcp")});
            if (!m_server.waitForStarted(5000))
                continue;
            // Ready once its socket is there.
            for (int i = 0; i < 100; ++i) {
                if (QFile::exists(QStringLiteral("/tmp/.X11-unix/X%1").arg(display))) {
                    m_display = QStringLiteral(":%1").arg(display);
                    return true;
                }
                QThread::msleep(50);
            }
            m_server.kill();
            m_server.waitForFinished();
        }
        return false;
    }
    QString display() const { return m_display; }
    ~Xvfb()
    {
        if (m_server.state() != QProcess::NotRunning) {
            m_server.terminate();
            if (!m_server.waitForFinished(3000))
                m_server.kill();
        }
    }

private:
    QProcess m_server;
    QString m_display;
};

// Alternates the tool and the plain program, so that drift affects both alike; every run is
// printed and counted.
void measure(const QProcessEnvironment &env, int runs, Figures &tool, Figures &plain,
             QTextStream &out)
{
    double ms = 0;
    // A first run, not counted: caches warm, and the tool's window size learnt for the plain one.
    if (!timeChild(QStringLiteral(ZEL_STARTUP_TOOL), {}, env, &ms, &tool.size)) {
        out << "  warm-up: the tool's window did not paint (FAILED)\n";
        ++tool.failed;
        tool.size = QSize(1039, 764);
    }
    const QStringList plainArgs{QString::number(tool.size.width()),
                                QString::number(tool.size.height())};
    for (int i = 0; i < runs; ++i) {
        for (int k = 0; k < 2; ++k) {
            const bool isTool = (k == 0) == (i % 2 == 0);
            Figures &f = isTool ? tool : plain;
            const bool ok = isTool ? timeChild(QStringLiteral(ZEL_STARTUP_TOOL), {}, env, &ms,
                                               nullptr)
                                   : timeChild(QStringLiteral(ZEL_STARTUP_PLAIN), plainArgs, env,
                                               &ms, &plain.size);
            f.ms.push_back(ms);
            if (!ok) {
                ++f.failed;
                out << "  run " << i + 1 << " " << (isTool ? "tool" : "plain")
                    << ": FAILED after " << QString::number(ms, 'f', 1) << " ms\n";
                out.flush();
            }
        }
    }
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QTextStream out(stdout);
    const int runs = argc > 1 ? qMax(1, atoi(argv[1])) : DefaultRuns;

    QProcessEnvironment base = QProcessEnvironment::systemEnvironment();
    // The tool starts as an operator's would: its default adapter, no demo motor, no line
    // database; settings and records of the benchmark's own.
    base.remove(QStringLiteral("ZEL_CAN_PLUGIN"));
    base.remove(QStringLiteral("ZEL_CAN_INTERFACE"));
    base.remove(QStringLiteral("ZEL_LINE_DB"));
    base.remove(QStringLiteral("QT_LOGGING_RULES"));
    QTemporaryDir home;
    base.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
    base.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral("data")));
    base.insert(QStringLiteral("XDG_RUNTIME_DIR"), home.path());

    struct Platform
    {
        QString name;
        double goal;
        QProcessEnvironment env;
    };
    std::vector<Platform> platforms;
    QProcessEnvironment offscreen = base;
    offscreen.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    platforms.push_back({QStringLiteral("offscreen"), OffscreenGoal, offscreen});
    Xvfb xvfb;
    if (xvfb.start()) {
        QProcessEnvironment x = base;
        x.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        x.insert(QStringLiteral("DISPLAY"), xvfb.display());
        platforms.push_back({QStringLiteral("Xvfb"), XvfbGoal, x});
    } else {
        out << "Xvfb is not installed: only the offscreen figures\n";
    }

    out << "start of the process to its first window painted with its children, " << runs
        << " runs of each, in turn; " << QThread::idealThreadCount() << " cores\n";
    int failed = 0;
    double worst = 0;
    QString worstText;
    for (const Platform &p : platforms) {
        Figures tool, plain;
        measure(p.env, runs, tool, plain, out);
        failed += tool.failed + plain.failed;
        const double ratio = median(tool.ms) / median(plain.ms);
        out << QStringLiteral("%1: zel-flash %2x%3: min %4 ms, median %5 ms; plain Qt Widgets "
                              "window: min %6 ms, median %7 ms; ratio %8 (goal <= %9)%10\n")
                   .arg(p.name)
                   .arg(tool.size.width())
                   .arg(tool.size.height())
                   .arg(*std::min_element(tool.ms.begin(), tool.ms.end()), 0, 'f', 1)
                   .arg(median(tool.ms), 0, 'f', 1)
                   .arg(*std::min_element(plain.ms.begin(), plain.ms.end()), 0, 'f', 1)
                   .arg(median(plain.ms), 0, 'f', 1)
                   .arg(ratio, 0, 'f', 2)
                   .arg(p.goal, 0, 'f', 2)
                   .arg(tool.failed + plain.failed
                            ? QStringLiteral(" FAILED: %1 run(s) failed")
                                  .arg(tool.failed + plain.failed)
                            : QString());
        // The figure held against its goal that comes off worst is the last line.
        if (ratio / p.goal > worst) {
            worst = ratio / p.goal;
            worstText = QStringLiteral("ratio zel-flash / plain Qt Widgets window, %1: %2 (goal "
                                       "<= %3)")
                            .arg(p.name)
                            .arg(ratio, 0, 'f', 2)
                            .arg(p.goal, 0, 'f', 2);
        }
    }
    if (failed)
        worstText += QStringLiteral(" FAILED: %1 run(s) failed").arg(failed);
    out << worstText << "\n";
    return failed || worst > 1.0 ? 1 : 0;
}
