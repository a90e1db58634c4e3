// Installs the crash reporter as the tool does, then crashes on purpose, for tst_crashreport.
//   zel-crash-helper <fault> <log folder, empty for the default> [option...]
// Faults: null-write, abort, divide-by-zero, trap, stack-overflow, thread-null-write.
// Options: walk-limit=<ms>; callback-segv or callback-abort (the callback faults once it has
// printed); no-file-space (writes to files fail); first-action (sets a first action that prints
// "first-action before-log" on stdout, or "after-log" when the log folder exists already).
// The callback prints "callback <true|false> <file>" on stdout instead of showing a box.

#include "crashreport.h"

#include <QCoreApplication>
#include <QFile>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>

namespace {
QString sCallbackFault;
// Encoded up front: the first action runs in the signal handler.
QByteArray sLogFolder;

void printFirstAction() noexcept
{
    // write and access alone: both are async-signal-safe, printf is not.
    static const char Before[] = "first-action before-log\n";
    static const char After[] = "first-action after-log\n";
    const bool logFolderThere = access(sLogFolder.constData(), F_OK) == 0;
    const ssize_t written = logFolderThere ? write(STDOUT_FILENO, After, sizeof After - 1)
                                           : write(STDOUT_FILENO, Before, sizeof Before - 1);
    (void)written;
}
} // namespace

// Named, not inlined and mangled, so the test can find them in the log, demangled.
namespace Crash {
volatile int sink;
int *volatile nullPointer = nullptr;
volatile int zero = 0;
volatile int depthLimit = -1;

__attribute__((noinline, no_sanitize("undefined"))) void nullWrite()
{
    *nullPointer = 1;
}

__attribute__((noinline)) void abortNow()
{
    std::abort();
}

__attribute__((noinline, no_sanitize("undefined"))) void divideByZero()
{
    sink = sink / zero;
}

__attribute__((noinline)) void trap()
{
    __builtin_trap();
}

__attribute__((noinline)) int recurse(int depth)
{
    volatile char frame[512];
    frame[depth % sizeof(frame)] = char(depth);
    if (depth == depthLimit)
        return 0;
    return recurse(depth + 1) + frame[0];
}

__attribute__((noinline)) void threadNullWrite()
{
    std::thread thread(nullWrite);
    thread.join();
}
} // namespace Crash

static void printCallback(const QString &inFileName, bool inSuccess)
{
    std::printf("callback %s %s\n", inSuccess ? "true" : "false", qPrintable(inFileName));
    std::fflush(stdout);
    if (sCallbackFault == QLatin1String("callback-segv"))
        Crash::nullWrite();
    else if (sCallbackFault == QLatin1String("callback-abort"))
        Crash::abortNow();
}

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("ZEL"));
    QCoreApplication::setApplicationName(QStringLiteral("flash"));
    const QStringList args = QCoreApplication::arguments();
    if (args.size() < 3) {
        std::fprintf(stderr, "usage: zel-crash-helper <fault> <log folder> [option...]\n");
        return 2;
    }
    CrashReport::setSignalHandler(args.at(2), printCallback);
    for (const QString &option : args.mid(3)) {
        if (option.startsWith(QLatin1String("walk-limit=")))
            CrashReport::setStackTraceTimeLimit(option.mid(11).toInt());
        else if (option.startsWith(QLatin1String("callback-")))
            sCallbackFault = option;
        else if (option == QLatin1String("first-action")) {
            sLogFolder = QFile::encodeName(args.at(2));
            CrashReport::setFirstAction(printFirstAction);
        } else if (option == QLatin1String("no-file-space")) {
            // Files open but every write fails, as on a full disk.
            std::signal(SIGXFSZ, SIG_IGN);
            const rlimit limit{0, 0};
            setrlimit(RLIMIT_FSIZE, &limit);
        }
    }

    const QString fault = args.at(1);
    if (fault == QLatin1String("null-write"))
        Crash::nullWrite();
    else if (fault == QLatin1String("abort"))
        Crash::abortNow();
    else if (fault == QLatin1String("divide-by-zero"))
        Crash::divideByZero();
    else if (fault == QLatin1String("trap"))
        Crash::trap();
    else if (fault == QLatin1String("stack-overflow"))
        Crash::sink = Crash::recurse(0);
    else if (fault == QLatin1String("thread-null-write"))
        Crash::threadNullWrite();
    std::fprintf(stderr, "no crash: unknown fault '%s'\n", qPrintable(fault));
    return 3;
}
