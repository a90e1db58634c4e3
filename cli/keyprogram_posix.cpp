#include "keyprogram.h"

#include <signal.h>
#include <unistd.h>

KeyProgram::KeyProgram()
{
    // Kept apart from processId(), which is gone once the program ended: what it started may
    // still run in its group.
    connect(this, &QProcess::started, this, [this] { m_group = processId(); });
}

KeyProgram::~KeyProgram()
{
    stop();
}

void KeyProgram::setupChildProcess()
{
    // In the child, before the program starts: it leads a group of its own, which its children
    // join.
    ::setpgid(0, 0);
}

void KeyProgram::stop()
{
    // Not yet known to have started: until it has, it has no group to stop.
    if (state() == QProcess::Starting)
        waitForStarted(-1);
    if (!m_group && state() == QProcess::Running)
        m_group = processId();
    // A group lives as long as one of its processes does, so its number is not reused meanwhile;
    // an empty one is simply not found.
    if (m_group > 0)
        ::kill(-pid_t(m_group), SIGKILL);
    m_group = 0;
    if (state() != QProcess::NotRunning)
        waitForFinished(-1);
}
