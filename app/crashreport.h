#pragma once

#include <QString>
#include <QStringList>
#include <QVector>
#include <QtGlobal>

// Writes a crash log (program, time, fault, symbolised stack) when the process dies of a fault and
// tells the application through a callback. Installed once at start-up, dormant until a crash.
namespace CrashReport {

using logWrittenCallback = void (*)(const QString &inFileName, bool inSuccess);
using firstAction = void (*)() noexcept;

// What the reporting thread does first, before the stack walk, the log and the callback: such as
// silencing what the process sends to the outside world while the operator reads the box. It runs
// inside the signal handler, where a lock or an allocation the fault left half done would hang or
// fault again, so it must be async-signal-safe. Run once, by the thread that reports; make it
// idempotent all the same. Null (the default) does nothing.
void setFirstAction(firstAction inAction) noexcept;

// An empty folder path chooses "<desktop>/<application name> Crash Logs". Calling it again replaces
// folder and callback.
void setSignalHandler(const QString &inCrashReportDirPath, logWrittenCallback inLogWrittenCallback);

// Bounds the whole stack walk, so a hanging symboliser keeps the operator waiting at most this long
// in all (each run of the tool still stops after ToolTimeoutMs). Frames past it keep their number
// and address.
void setStackTraceTimeLimit(int inMilliseconds);
int stackTraceTimeLimit();

constexpr int ToolTimeoutMs = 30000;
constexpr int DefaultStackTraceTimeLimitMs = 20000;
// Deep enough for any real call chain; a corrupt stack must not make the walk endless.
constexpr int MaxFrames = 200;

// Internals shared by the platform hooks (crashreport_win.cpp, crashreport_posix.cpp).

// One frame of the walk: its program counter, and where the symboliser finds it (the file of the
// module that holds it and the address inside that file).
struct StackFrame
{
    quint64 address = 0;
    QString module;
    quint64 moduleAddress = 0;
};

// The name written to the log for a Windows exception code.
QString _exceptionName(quint32 inCode);
// The symboliser's answer with its mangled name (if any) replaced by the demangled one.
QString _demangledLocation(const QString &inLocation);
QString _stackLine(int inFrameNumber, quint64 inAddress, const QString &inLocation);
// Runs addr2line for one address; the location text, or the "* Error running command" block.
QString _addressToLine(const QString &inProgramName, quint64 inAddr,
                       int inTimeoutMs = ToolTimeoutMs);
// The stack lines for the frames, innermost first, within the walk's time limit.
QStringList _symboliseStack(const QVector<StackFrame> &inFrames);
// The location of the faulting instruction alone, for a stack overflow.
QString _faultLocation(const StackFrame &inFrame);
// Writes the log and calls the callback.
void _writeLog(const QString &inSignal, const QStringList &inFrameInfoList);
// The executable as the command line names it.
QString _programName();

// Runs the first action, if one is set; async-signal-safe.
void _runFirstAction() noexcept;

// Per platform.
void _installHook();
// Called right before the callback, which may block as long as the operator takes.
void _beforeCallback();

} // namespace CrashReport
