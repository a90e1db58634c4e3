#include "zelflashmain.h"

#include "connectionpage.h"
#include "demomode.h"
#include "flashloader.h"
#include "motorsimulator.h"
#include "startup.h"
#include "zelresources.h"

#include <QApplication>

#include <cstdio>
#include <cstring>

namespace {

const char Help[] =
    "Usage: zel-flash [admin argument]\n"
    "\n"
    "Service tool for the ZEL motor drive over CAN: firmware, parameters, production data.\n"
    "\n"
    "  -h, --help     show this text and exit\n"
    "  -v, --version  show the version and exit\n"
    "\n"
    "Environment:\n"
    "  ZEL_CAN_PLUGIN     Qt CAN plugin for this run, over the adapter chosen in the window\n"
    "                     (at first peakcan); simcan runs the tool on a simulated motor of its\n"
    "                     own (demo mode)\n"
    "  ZEL_CAN_INTERFACE  CAN interface for this run (at first usb0)\n"
    "  ZEL_SIM_BITRATE    the simulated motor's bit rate in demo mode (default 125000)\n"
    "  ZEL_LINE_DB        the line's PostgreSQL database for the unit records and serial\n"
    "                     numbers, postgresql://user:password@host:port/database (over the\n"
    "                     settings' records/line_db; without either, the station's own file)\n";

// Answers --help and --version, or returns -1 to start the window. Asked before the application
// object exists, which would need a display. Neither option can be the admin argument (seven
// characters), so the first argument keeps its meaning otherwise.
int answerInformationRequest(int argc, char **argv)
{
    const char *first = argc > 1 ? argv[1] : nullptr;
    if (!first)
        return -1;
    if (!std::strcmp(first, "--version") || !std::strcmp(first, "-v")) {
        // The build, and the product line the window's title names.
        std::printf("zel-flash %s (%s)\n", ZEL_VERSION,
                    QByteArray(Startup::PlainTitle).trimmed().constData());
        return 0;
    }
    if (!std::strcmp(first, "--help") || !std::strcmp(first, "-h")) {
        std::fputs(Help, stdout);
        return 0;
    }
    return -1;
}

// Qt's own words for a missing display are an abort that suggests reinstalling: a window needs a
// display, and the operator is told how to get one.
bool displayMissing()
{
#if defined(Q_OS_UNIX) && !defined(Q_OS_MACOS)
    const QByteArray platform = qgetenv("QT_QPA_PLATFORM");
    if (!platform.isEmpty() && !platform.startsWith("xcb") && !platform.startsWith("wayland"))
        return false;
    if (!qEnvironmentVariableIsEmpty("DISPLAY") || !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))
        return false;
    std::fputs("zel-flash: no display to open the window on (DISPLAY is not set). Start it from a "
               "desktop session, or without one under a virtual display: xvfb-run -a zel-flash "
               "(Debian package xvfb). zel-cli does the same jobs without a window.\n",
               stderr);
    return true;
#else
    return false;
#endif
}

} // namespace

int zelFlashMain(int argc, char **argv)
{
    if (const int code = answerInformationRequest(argc, argv); code >= 0)
        return code;
    if (displayMissing())
        return 1;
    QApplication a(argc, argv);
    Startup::setIdentity();
    Startup::chooseLogging();
    // Named in the header of a crash log.
    QCoreApplication::setApplicationVersion(QStringLiteral(ZEL_VERSION));
    // The installed menu entry, which desktops match the window to for its icon.
    QGuiApplication::setDesktopFileName(QStringLiteral("zel-flash-tool"));
    // Right after the names, which name the crash log and its folder: every later crash is
    // reported, and stops what the tool sends before the operator is told.
    Startup::installCrashReporter();
    zelInitResources();
    std::unique_ptr<FlashLoader> w = Startup::createMainWindow(a, argc, argv);
    std::unique_ptr<MotorSimulator> demoMotor = startDemoMotor(*w);
    // The demo motor lives on the demo adapter: chosen in the window, it starts; left, it goes.
    QObject::connect(w->connectionPage(), &ConnectionPage::adapterChanged, w.get(), [&] {
        demoMotor.reset();
        w->setRestingStatus(QString());
        demoMotor = startDemoMotor(*w);
    });
    w->show();
    const int code = a.exec();
    w.reset(); // the window closes its link before the simulated motor leaves the bus
    return code;
}
