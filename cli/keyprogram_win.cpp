#include "keyprogram.h"

#include <windows.h>

KeyProgram::KeyProgram()
{
    // A job whose processes all end when it is closed or terminated: the program and whatever it
    // starts after it joined.
    m_job = CreateJobObjectW(nullptr, nullptr);
    if (m_job) {
        JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
        limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
        SetInformationJobObject(m_job, JobObjectExtendedLimitInformation, &limits, sizeof limits);
    }
    connect(this, &QProcess::started, this, [this] {
        if (!m_job)
            return;
        // Joined as soon as it runs; a child it starts in that first moment stays outside.
        HANDLE process =
            OpenProcess(PROCESS_SET_QUOTA | PROCESS_TERMINATE, FALSE, DWORD(processId()));
        if (process) {
            AssignProcessToJobObject(m_job, process);
            CloseHandle(process);
        }
    });
}

KeyProgram::~KeyProgram()
{
    stop();
    if (m_job)
        CloseHandle(m_job);
}

void KeyProgram::stop()
{
    if (m_job)
        TerminateJobObject(m_job, 1);
    if (state() != QProcess::NotRunning) {
        kill();
        waitForFinished(-1);
    }
}
