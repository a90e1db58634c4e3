#include "startup.h"

#include "appearance.h"
#include "crashreport.h"
#include "flashloader.h"
#include "zelcommunication.h"

#include <QApplication>
#include <QLoggingCategory>
#include <QMessageBox>
#include <QSemaphore>
#include <QThread>

#include <memory>

namespace Startup {

const char PlainTitle[] = "ZEL Flash Tool Pro v2.9 ";
const char AdminTitle[] = "ZEL Flash Tool Pro v2.9 - ADMIN";
const char SupportAddress[] = ZEL_SUPPORT_ADDRESS;

namespace {
// How long a crashed thread waits for the GUI thread to take up its message: the GUI thread may
// itself be stuck, and the process must still end.
constexpr int GuiThreadPickUpMs = 5000;

void showCrashBox(const QString &inFileName, bool inSuccess)
{
    const QString title = QCoreApplication::translate("Startup", "%1 Crashed")
                              .arg(QCoreApplication::applicationName());
    QMessageBox::critical(nullptr, title, crashMessage(inFileName, inSuccess), QMessageBox::Ok,
                          QMessageBox::NoButton);
}
} // namespace

void chooseLogging()
{
    if (qEnvironmentVariableIntValue("ZEL_VERBOSE") == 0)
        QLoggingCategory::setFilterRules(QStringLiteral("zel.*.debug=false"));
}

QString adminParameter(int argc, char **argv)
{
    if (argc > 1 && argv[1])
        return QString::fromUtf8(argv[1]);
    return QString();
}

QString windowTitle(const QString &admin_parameter)
{
    return QString::fromLatin1(admin_parameter.isEmpty() ? PlainTitle : AdminTitle);
}

void setIdentity()
{
    QCoreApplication::setOrganizationName(QStringLiteral("ZEL"));
    QCoreApplication::setApplicationName(QStringLiteral("flash"));
}

std::unique_ptr<FlashLoader> createMainWindow(QApplication &app, int argc, char **argv)
{
    setIdentity();
    const QString admin_parameter = adminParameter(argc, argv);
    // The style before the window, whose icons it draws; palette and style sheet after it: its
    // widgets take them when they are first shown, and a page never shown never pays for them.
    QApplication::setStyle(QStringLiteral("Fusion"));
    auto w = std::make_unique<FlashLoader>(admin_parameter);
    applyZelLook(app);
    // Set after construction so it replaces the form's own title.
    w->setWindowTitle(windowTitle(admin_parameter));
    return w;
}

void installCrashReporter()
{
    // The box's event loop keeps every timer running, the motor poll among them: a drive left
    // enabled would go on being steered by a process that has faulted.
    CrashReport::setFirstAction(&ZelCommunication::stopAllSending);
    CrashReport::setSignalHandler(QString(), crashLogWritten);
}

QString crashMessage(const QString &inFileName, bool inSuccess)
{
    const QString text =
        inSuccess ? QStringLiteral("Sorry, %1 has crashed. A log file was written to:\n\n%2\n\n"
                                   "Please email this to ")
                  : QStringLiteral("Sorry, %1 has crashed and we could not write a log file to:"
                                   "\n\n%2\n\nPlease contact ");
    const QString whom = SupportAddress[0] ? QString::fromLatin1(SupportAddress)
                                           : QStringLiteral("the supplier of this tool");
    return (text + whom + QLatin1Char('.')).arg(QCoreApplication::applicationName(), inFileName);
}

void crashLogWritten(const QString &inFileName, bool inSuccess)
{
    auto *app = qobject_cast<QApplication *>(QCoreApplication::instance());
    if (!app)
        return;
    if (QThread::currentThread() == app->thread()) {
        showCrashBox(inFileName, inSuccess);
        return;
    }
    // Widgets live on the GUI thread, which keeps running while another thread reports its crash.
    auto pickedUp = std::make_shared<QSemaphore>();
    auto closed = std::make_shared<QSemaphore>();
    QMetaObject::invokeMethod(
        app,
        [=] {
            pickedUp->release();
            showCrashBox(inFileName, inSuccess);
            closed->release();
        },
        Qt::QueuedConnection);
    if (pickedUp->tryAcquire(1, GuiThreadPickUpMs))
        closed->acquire();
}

} // namespace Startup
