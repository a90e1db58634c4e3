#pragma once

#include <QObject>

class QSocketNotifier;

// Ctrl-C, and the signals that end a job as Ctrl-C does (SIGTERM from `timeout`, a test executive
// or a service manager; SIGHUP from a terminal that went away), for every session of the process,
// whichever thread runs it. The signal handler notes the signal and writes a byte into a pipe; one
// notifier on the main thread reads it and emits interrupted(), which reaches the sessions of
// other threads queued on their own event loops. One pipe read by each session would wake only
// the session that happened to read the byte.
//
// An interrupt is for the whole job it came in, and for good: a wait that ends on it does not use
// it up, and whatever starts afterwards (a recipe's next step, another interface's job) sees it
// at once. zel-cli's main makes its whole run one job.
class CliInterrupt : public QObject
{
    Q_OBJECT
public:
    // A job, from its start to its end: the outermost one begins with no interrupt noted, the
    // ones inside it (a recipe's steps, a gang's commands) share its interrupt. Any thread.
    class Job
    {
    public:
        Job();
        ~Job();
        Job(const Job &) = delete;
        Job &operator=(const Job &) = delete;
    };

    // The process's one hub, made on first use and living on the application's thread; the
    // handlers are installed then.
    static CliInterrupt *instance();

    // The signal that came first in this job (SIGINT, SIGTERM, SIGHUP); 0 while none came.
    // Noted by the handler itself: no event loop has to run before it is seen.
    static int signalNumber();
    static bool isInterrupted() { return signalNumber() != 0; }
    // What the process ends with once interrupted: 128 + the signal, as a shell reports a
    // program the signal ended (130 for Ctrl-C, 143 for SIGTERM, 129 for SIGHUP).
    static int exitCode();
    // The signal's name for messages: "Ctrl-C", "SIGTERM", "SIGHUP".
    static QString signalName();

signals:
    void interrupted();

private:
    CliInterrupt();
    void onPipeReadable();

    QSocketNotifier *m_notifier = nullptr; // a child: it moves with the hub
};
