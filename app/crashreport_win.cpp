#include "crashreport.h"

#ifndef _WIN32_WINNT
#define _WIN32_WINNT 0x0601 // Windows 7, as Qt 5.15 requires
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
// Needs windows.h before it.
#include <dbghelp.h>

#if !defined(_M_X64) && !defined(__x86_64__)
#error "Crash report: the stack walk is written for x86-64"
#endif

namespace CrashReport {

namespace {
// After a stack overflow the hook runs on what is left of the faulting thread's stack: keep room
// for the report (the tool's start, the log and the callback's box) on the installing thread.
constexpr ULONG StackOverflowReserve = 256 * 1024;

// The thread that reports; 0 until the first fault (no thread has id 0).
volatile LONG sReportingThread = 0;

QStringList _stackTrace(CONTEXT *context)
{
    const HANDLE process = GetCurrentProcess();
    const HANDLE thread = GetCurrentThread();
    SymInitialize(process, nullptr, TRUE);

    // StackWalk64 unwinds the context it is given; the faulting thread's own record stays intact.
    CONTEXT walkContext = *context;
    STACKFRAME64 stackFrame;
    ZeroMemory(&stackFrame, sizeof stackFrame);
    stackFrame.AddrPC.Offset = walkContext.Rip;
    stackFrame.AddrPC.Mode = AddrModeFlat;
    stackFrame.AddrFrame.Offset = walkContext.Rsp;
    stackFrame.AddrFrame.Mode = AddrModeFlat;
    stackFrame.AddrStack.Offset = walkContext.Rsp;
    stackFrame.AddrStack.Mode = AddrModeFlat;

    // The walk collects the addresses first and runs the symboliser after it, so the tool's
    // waits do not happen with the symbol handler open.
    QVector<StackFrame> frames;
    while (frames.size() < MaxFrames &&
           StackWalk64(IMAGE_FILE_MACHINE_AMD64, process, thread, &stackFrame, &walkContext,
                       nullptr, SymFunctionTableAccess64, SymGetModuleBase64, nullptr)) {
        StackFrame frame;
        frame.address = stackFrame.AddrPC.Offset;
        frame.module = _programName();
        frame.moduleAddress = stackFrame.AddrPC.Offset;
        frames.append(frame);
    }
    SymCleanup(GetCurrentProcess());
    return _symboliseStack(frames);
}

LONG WINAPI _winExceptionHandler(EXCEPTION_POINTERS *inExceptionInfo)
{
    const DWORD code = inExceptionInfo->ExceptionRecord->ExceptionCode;
    const LONG self = LONG(GetCurrentThreadId());
    const LONG reporter = InterlockedCompareExchange(&sReportingThread, self, 0);
    if (reporter == self) {
        // A fault inside the report itself: end at once, without a second log.
        TerminateProcess(GetCurrentProcess(), UINT(code));
        return EXCEPTION_EXECUTE_HANDLER;
    }
    if (reporter != 0) {
        // Another thread: wait for the report under way; the process ends with it.
        for (;;)
            Sleep(INFINITE);
    }
    // First of all, before anything that could block or fault again: once the process has
    // faulted, nothing it does can be trusted, least of all what it sends.
    _runFirstAction();

    const QString cExceptionType = _exceptionName(quint32(code));
    QStringList frameInfoList;
    if (code != EXCEPTION_STACK_OVERFLOW) {
        frameInfoList = _stackTrace(inExceptionInfo->ContextRecord);
    } else {
        // No walk: it would need the stack that ran out.
        StackFrame frame;
        frame.address = inExceptionInfo->ContextRecord->Rip;
        frame.module = _programName();
        frame.moduleAddress = frame.address;
        frameInfoList.append(_faultLocation(frame));
    }
    _writeLog(cExceptionType, frameInfoList);
    return EXCEPTION_EXECUTE_HANDLER;
}
} // namespace

void _installHook()
{
    ULONG reserve = StackOverflowReserve;
    SetThreadStackGuarantee(&reserve);
    SetUnhandledExceptionFilter(_winExceptionHandler);
}

void _beforeCallback() {}

} // namespace CrashReport
