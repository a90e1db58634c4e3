// Start-up: from the process's start to the window's first paint, the tool's window against an
// empty QMainWindow of the same size with the same look, on the offscreen platform and under Xvfb.
// Each figure is a process of its own, started by this program with --child; the parent measures
// from starting it to reading the line it prints at the first paint. Goals: at most 2 x the empty
// window offscreen, 1.5 x under Xvfb.
//   bench_startup [runs]    (default 10 of each, in turn)
#include "appearance.h"
#include "flashloader.h"
#include "startup.h"
#include "zelresources.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QMainWindow>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTextStream>
#include <QThread>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

namespace {

constexpr double OffscreenGoal = 2.0;
constexpr double XvfbGoal = 1.5;
constexpr int DefaultRuns = 10;
constexpr int RunTimeoutMs = 30000;
const char Painted[] = "painted";

// Prints the line the parent waits for at the first paint of `window`, then ends the process.
class FirstPaint : public QObject
{
public:
    explicit FirstPaint(QWidget *window)
        : m_window(window)
    {}

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (!m_done && event->type() == QEvent::Paint && watched == m_window) {
            m_done = true;
            fprintf(stdout, "%s %d %d\n", Painted, m_window->width(), m_window->height());
            fflush(stdout);
            QMetaObject::invokeMethod(qApp, [] { QCoreApplication::exit(0); },
                                      Qt::QueuedConnection);
        }
        return false;
    }

private:
    QWidget *m_window;
    bool m_done = false;
};

int runChild(int argc, char **argv, const QByteArray &what, QSize size)
{
    QApplication app(argc, argv);
    std::unique_ptr<QMainWindow> window;
    if (what == "window") {
        // As the tool's main() does it, without the crash reporter: no adapter (the default PEAK
        // one, not present), so no simulated motor either.
        Startup::setIdentity();
        zelInitResources();
        char *const args[] = {argv[0]};
        window = Startup::createMainWindow(app, 1, const_cast<char **>(args));
    } else {
        Startup::setIdentity();
        applyZelLook(app);
        window = std::make_unique<QMainWindow>();
        window->resize(size);
    }
    FirstPaint watch(window.get());
    window->installEventFilter(&watch);
    window->show();
    return app.exec();
}

struct Figures
{
    std::vector<double> ms;
    QSize size;
    int failed = 0;
};

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// One child from its start to its first paint, in milliseconds; < 0 when it failed.
double timeChild(const QString &program, const QStringList &args,
                 const QProcessEnvironment &env, QSize *size)
{
    QProcess child;
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QElapsedTimer clock;
    clock.start();
    child.start(program, args);
    QByteArray out;
    double ms = -1;
    while (child.waitForReadyRead(RunTimeoutMs)) {
        out += child.readAllStandardOutput();
        if (out.contains('\n')) {
            ms = double(clock.nsecsElapsed()) / 1e6;
            break;
        }
    }
    if (!child.waitForFinished(RunTimeoutMs))
        child.kill();
    const QList<QByteArray> parts = out.trimmed().split(' ');
    if (ms < 0 || parts.size() != 3 || parts[0] != Painted)
        return -1;
    if (size)
        *size = QSize(parts[1].toInt(), parts[2].toInt());
    return ms;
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

// Alternates the window and the empty one, so that drift affects both alike; false on a failure.
bool measure(const QString &program, const QProcessEnvironment &env, int runs, Figures &window,
             Figures &empty, QTextStream &out)
{
    QSize size;
    // A first run, not counted: caches warm, and the window's size learnt for the empty one.
    if (timeChild(program, {QStringLiteral("--child"), QStringLiteral("window")}, env, &size) < 0) {
        out << "  the tool's window did not paint\n";
        return false;
    }
    window.size = size;
    const QStringList emptyArgs{QStringLiteral("--child"), QStringLiteral("empty"),
                                QString::number(size.width()), QString::number(size.height())};
    for (int i = 0; i < runs; ++i) {
        const double w =
            timeChild(program, {QStringLiteral("--child"), QStringLiteral("window")}, env, nullptr);
        const double e = timeChild(program, emptyArgs, env, &empty.size);
        (w < 0 ? ++window.failed : (window.ms.push_back(w), 0));
        (e < 0 ? ++empty.failed : (empty.ms.push_back(e), 0));
    }
    return window.failed == 0 && empty.failed == 0;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc >= 3 && QByteArray(argv[1]) == "--child") {
        const QSize size = argc >= 5 ? QSize(atoi(argv[3]), atoi(argv[4])) : QSize(1039, 764);
        return runChild(1, argv, QByteArray(argv[2]), size);
    }
    QCoreApplication app(argc, argv);
    QTextStream out(stdout);
    const int runs = argc > 1 ? qMax(1, atoi(argv[1])) : DefaultRuns;
    const QString program = QCoreApplication::applicationFilePath();

    QProcessEnvironment base = QProcessEnvironment::systemEnvironment();
    base.remove(QStringLiteral("ZEL_CAN_PLUGIN"));
    base.remove(QStringLiteral("ZEL_CAN_INTERFACE"));
    // Settings of the benchmark's own, so that no earlier run of the tool changes what it builds.
    QTemporaryDir home;
    base.insert(QStringLiteral("XDG_CONFIG_HOME"), home.path());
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

    out << "start of the process to the first paint of its window, " << runs
        << " runs of each, in turn\n";
    bool ok = true;
    double worst = 0;
    QString worstText;
    for (const Platform &p : platforms) {
        Figures window, empty;
        if (!measure(program, p.env, runs, window, empty, out)) {
            out << p.name << ": " << window.failed << " window and " << empty.failed
                << " empty runs failed\n";
            ok = false;
            continue;
        }
        const double ratio = median(window.ms) / median(empty.ms);
        out << QStringLiteral("%1: tool's window %2x%3: min %4 ms, median %5 ms; empty window: "
                              "min %6 ms, median %7 ms; ratio %8 (goal <= %9)\n")
                   .arg(p.name)
                   .arg(window.size.width())
                   .arg(window.size.height())
                   .arg(*std::min_element(window.ms.begin(), window.ms.end()), 0, 'f', 1)
                   .arg(median(window.ms), 0, 'f', 1)
                   .arg(*std::min_element(empty.ms.begin(), empty.ms.end()), 0, 'f', 1)
                   .arg(median(empty.ms), 0, 'f', 1)
                   .arg(ratio, 0, 'f', 2)
                   .arg(p.goal, 0, 'f', 2);
        // The figure held against its goal that comes off worst is the last line.
        if (ratio / p.goal > worst) {
            worst = ratio / p.goal;
            worstText = QStringLiteral("ratio tool's window / empty window, %1: %2 (goal <= %3)")
                            .arg(p.name)
                            .arg(ratio, 0, 'f', 2)
                            .arg(p.goal, 0, 'f', 2);
        }
    }
    out << (worstText.isEmpty() ? QStringLiteral("ratio: n/a") : worstText) << "\n";
    return ok ? 0 : 1;
}
