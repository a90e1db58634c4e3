#include "cliinterrupt.h"

#include "boundedread.h"
#include "clisession.h"

#include <QCoreApplication>
#include <QThread>

#include <atomic>
#include <csignal>

#ifdef Q_OS_UNIX
#include <QSocketNotifier>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>
#endif

namespace {
// The job's first signal; written by the handler, read on any thread.
std::atomic<int> g_signal{0};
static_assert(std::atomic<int>::is_always_lock_free, "set from a signal handler");
// The jobs under way, nested or on several threads.
std::atomic<int> g_jobs{0};

#ifdef Q_OS_UNIX
// The signal reaches the event loop through a pipe: nothing else is safe in a signal handler.
int g_interruptPipe[2] = {-1, -1};

void onSignal(int signal)
{
    int none = 0;
    g_signal.compare_exchange_strong(none, signal);
    // A file read that waits on a pipe or a device ends too.
    BoundedRead::abandonWaits();
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = ::write(g_interruptPipe[1], &byte, 1);
}
#endif
} // namespace

CliInterrupt::Job::Job()
{
    // The handlers are there before the job can be interrupted.
    instance();
    if (g_jobs.fetch_add(1) == 0) {
        g_signal.store(0);
        BoundedRead::resumeWaits();
    }
}

CliInterrupt::Job::~Job()
{
    g_jobs.fetch_sub(1);
}

CliInterrupt *CliInterrupt::instance()
{
    // Never deleted: the signal handlers and the pipe stay for the process's life.
    static CliInterrupt *const hub = new CliInterrupt;
    return hub;
}

int CliInterrupt::signalNumber()
{
    return g_signal.load();
}

int CliInterrupt::exitCode()
{
    const int signal = signalNumber();
    return signal ? 128 + signal : int(Interrupted);
}

QString CliInterrupt::signalName()
{
    switch (signalNumber()) {
    case SIGTERM:
        return QStringLiteral("SIGTERM");
#ifdef SIGHUP
    case SIGHUP:
        return QStringLiteral("SIGHUP");
#endif
    default:
        return QStringLiteral("Ctrl-C");
    }
}

CliInterrupt::CliInterrupt()
{
#ifdef Q_OS_UNIX
    if (::pipe(g_interruptPipe) == 0) {
        // The write end must never block the handler, nor either end leak into a child (a key
        // program).
        for (const int fd : g_interruptPipe)
            ::fcntl(fd, F_SETFD, FD_CLOEXEC);
        ::fcntl(g_interruptPipe[1], F_SETFL, ::fcntl(g_interruptPipe[1], F_GETFL) | O_NONBLOCK);
        struct sigaction action = {};
        action.sa_handler = onSignal;
        sigemptyset(&action.sa_mask);
        // Restarted: Qt and the system libraries are not all written for EINTR.
        action.sa_flags = SA_RESTART;
        for (const int signal : {SIGINT, SIGTERM, SIGHUP})
            ::sigaction(signal, &action, nullptr);
        m_notifier = new QSocketNotifier(g_interruptPipe[0], QSocketNotifier::Read, this);
        connect(m_notifier, &QSocketNotifier::activated, this, &CliInterrupt::onPipeReadable);
    }
#endif
    // Elsewhere (Windows) Ctrl-C ends the process as the system does: its handler runs on a
    // thread of its own, which no wait here would hear.
    // The hub serves the sessions of every thread from the application's, which outlives them.
    if (QCoreApplication::instance() && thread() != QCoreApplication::instance()->thread())
        moveToThread(QCoreApplication::instance()->thread());
}

void CliInterrupt::onPipeReadable()
{
#ifdef Q_OS_UNIX
    char bytes[16];
    [[maybe_unused]] const ssize_t n = ::read(g_interruptPipe[0], bytes, sizeof bytes);
#endif
    emit interrupted();
}
