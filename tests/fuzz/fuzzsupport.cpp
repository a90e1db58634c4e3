/*
 * Sets up what the fuzz targets share for the whole process: one Qt application object, a message
 * handler, a temporary folder for their files and a list of cleanups. startApplication must run
 * before anything that needs the application object. finish runs the cleanups registered with
 * atFinish, then deletes that object.
 */
#include "fuzzsupport.h"

#include <QApplication>
#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>
#include <vector>

namespace FuzzSupport {

namespace {
// QCoreApplication keeps references to these for its whole life.
int g_argc = 1;
char g_name[] = "zel-fuzz";
char *g_argv[] = {g_name, nullptr};

// A function-local static, so the list exists on first use, whatever order static objects are
// built in.
std::vector<std::function<void()>> &cleanups()
{
    static std::vector<std::function<void()>> all;
    return all;
}

void dropDebug(QtMsgType type, const QMessageLogContext &, const QString &message)
{
    if (type == QtDebugMsg || type == QtInfoMsg)
        return;
    fprintf(stderr, "%s\n", qPrintable(message));
    if (type == QtFatalMsg)
        abort();
}
} // namespace

void startApplication(bool widgets)
{
    // A second call does nothing, so every target can call it from its initializer.
    if (QCoreApplication::instance())
        return;
    if (widgets) {
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
            qputenv("QT_QPA_PLATFORM", "offscreen");
        new QApplication(g_argc, g_argv); // lives as long as the process
    } else {
        new QCoreApplication(g_argc, g_argv);
    }
}

void atFinish(std::function<void()> cleanup)
{
    cleanups().push_back(std::move(cleanup));
}

void finish()
{
    // Runs cleanups newest first, the reverse of the order they were registered.
    for (auto it = cleanups().rbegin(); it != cleanups().rend(); ++it)
        (*it)();
    cleanups().clear();
    delete QCoreApplication::instance();
}

void silenceDebugOutput()
{
    qInstallMessageHandler(dropDebug);
}

QString writeTempFile(const QString &name, const QByteArray &bytes)
{
    // One folder per process, removed at exit; /dev/shm keeps the file writes off the disk.
    static QTemporaryDir dir(QFile::exists(QStringLiteral("/dev/shm"))
                                 ? QStringLiteral("/dev/shm/zel-fuzz-XXXXXX")
                                 : QString());
    // Writing a name again replaces that file, and Truncate drops any longer old content.
    const QString path = dir.filePath(name);
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(bytes) != bytes.size()) {
        fprintf(stderr, "cannot write %s\n", qPrintable(path));
        abort();
    }
    return path;
}

} // namespace FuzzSupport
