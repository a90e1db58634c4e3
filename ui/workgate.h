#pragma once

#include <QObject>
#include <QString>

class ZelCommunication;

// Lets one workflow of the window use the link at a time. The link waits in local event loops,
// so a click, a timer or a page entry can arrive while a workflow waits for the motor: such a
// newcomer is turned away (with a log line) instead of running inside the first. Leaving asks
// the running workflow to stop and goes on once it has ended (idle()).
class WorkGate : public QObject
{
    Q_OBJECT
public:
    // Held for the length of one workflow; false when another one runs.
    class Scope
    {
    public:
        Scope(WorkGate &gate, const char *name);
        ~Scope();
        Scope(const Scope &) = delete;
        Scope &operator=(const Scope &) = delete;
        explicit operator bool() const { return m_gate != nullptr; }

    private:
        WorkGate *m_gate = nullptr;
    };

    explicit WorkGate(ZelCommunication *link, QObject *parent = nullptr);

    bool busy() const { return m_running != nullptr; }
    QString running() const { return busy() ? QString::fromLatin1(m_running) : QString(); }
    // Asks the running workflow to stop: its wait ends and its further exchanges fail at once.
    void cancel();

signals:
    void busyChanged(bool busy);
    // The workflow that ran has ended and none runs now.
    void idle();

private:
    ZelCommunication *m_link;
    const char *m_running = nullptr;
};
