#pragma once

#include <QProcess>

// A key server's client, run for the unlock key: a program of the line's, not ours, that may
// hang or start others that do. It runs in a process group (on Windows, a job) of its own, so
// that stopping it stops everything it started; the operator's Ctrl-C on the terminal reaches
// zel-cli alone, which then stops it.
class KeyProgram : public QProcess
{
public:
    KeyProgram();
    // Stops whatever still runs of it: a program that ended may have left children behind.
    ~KeyProgram() override;
    // Kills the program and everything it started, and waits until the program has ended.
    void stop();

protected:
#ifdef Q_OS_UNIX
    void setupChildProcess() override;
#endif

private:
#ifdef Q_OS_WIN
    void *m_job = nullptr; // the HANDLE of the job the program runs in
#else
    qint64 m_group = 0; // the process group the program leads, while it may hold anything
#endif
};
