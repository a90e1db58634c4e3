#include "demomode.h"
#include "flashloader.h"
#include "motorsimulator.h"
#include "startup.h"
#include "zelresources.h"

#include <QApplication>

int main(int argc, char **argv)
{
    QApplication a(argc, argv);
    Startup::setIdentity();
    // Right after the names, which name the crash log and its folder: every later crash is
    // reported, and stops what the tool sends before the operator is told.
    Startup::installCrashReporter();
    zelInitResources();
    std::unique_ptr<FlashLoader> w = Startup::createMainWindow(a, argc, argv);
    std::unique_ptr<MotorSimulator> demoMotor = startDemoMotor(*w);
    w->show();
    const int code = a.exec();
    w.reset(); // the window closes its link before the simulated motor leaves the bus
    return code;
}
