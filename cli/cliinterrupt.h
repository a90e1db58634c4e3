#pragma once

#include <QObject>

class QSocketNotifier;

// Ctrl-C for every session of the process, whichever thread runs it. The signal handler only
// writes a byte into a pipe; one notifier on the main thread reads it and emits interrupted(),
// which reaches the sessions of other threads queued on their own event loops. One pipe read by
// each session would wake only the session that happened to read the byte.
class CliInterrupt : public QObject
{
    Q_OBJECT
public:
    // The process's one hub, made on first use and living on the application's thread.
    static CliInterrupt *instance();

signals:
    void interrupted();

private:
    CliInterrupt();
    void onPipeReadable();

    QSocketNotifier *m_notifier = nullptr; // a child: it moves with the hub
};
