#include "startup.h"

#include "appearance.h"
#include "flashloader.h"

#include <QApplication>

namespace Startup {

const char PlainTitle[] = "ZEL Flash Tool Pro v2.9 ";
const char AdminTitle[] = "ZEL Flash Tool Pro v2.9 - ADMIN";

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

std::unique_ptr<FlashLoader> createMainWindow(QApplication &app, int argc, char **argv)
{
    QCoreApplication::setOrganizationName(QStringLiteral("ZEL"));
    QCoreApplication::setApplicationName(QStringLiteral("flash"));
    applyZelLook(app);
    const QString admin_parameter = adminParameter(argc, argv);
    auto w = std::make_unique<FlashLoader>(admin_parameter);
    // Set after construction so it replaces the form's own title.
    w->setWindowTitle(windowTitle(admin_parameter));
    return w;
}

} // namespace Startup
