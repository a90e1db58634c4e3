#include "cliinterrupt.h"

#include <QCoreApplication>
#include <QThread>

#ifdef Q_OS_UNIX
#include <QSocketNotifier>

#include <csignal>
#include <unistd.h>

namespace {
// Ctrl-C reaches the event loop through a pipe: nothing else is safe in a signal handler.
int g_interruptPipe[2] = {-1, -1};

void onSigint(int)
{
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = ::write(g_interruptPipe[1], &byte, 1);
}
} // namespace
#endif

CliInterrupt *CliInterrupt::instance()
{
    // Never deleted: the signal handler and the pipe stay for the process's life.
    static CliInterrupt *const hub = new CliInterrupt;
    return hub;
}

CliInterrupt::CliInterrupt()
{
#ifdef Q_OS_UNIX
    if (::pipe(g_interruptPipe) == 0) {
        std::signal(SIGINT, onSigint);
        m_notifier = new QSocketNotifier(g_interruptPipe[0], QSocketNotifier::Read, this);
        connect(m_notifier, &QSocketNotifier::activated, this, &CliInterrupt::onPipeReadable);
    }
#endif
    // The hub serves the sessions of every thread from the application's, which outlives them.
    if (QCoreApplication::instance() && thread() != QCoreApplication::instance()->thread())
        moveToThread(QCoreApplication::instance()->thread());
}

void CliInterrupt::onPipeReadable()
{
#ifdef Q_OS_UNIX
    char byte = 0;
    [[maybe_unused]] const ssize_t n = ::read(g_interruptPipe[0], &byte, 1);
#endif
    emit interrupted();
}
