#include "crashreport.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTextStream>
#include <QThread>

#include <atomic>
#include <cstdlib>

#if __has_include(<cxxabi.h>)
#include <cxxabi.h>
#define ZEL_HAVE_CXXABI 1
#endif

namespace CrashReport {

namespace {
QString sProgramName;
QString sCrashReportDirPath;
QRegularExpression sSymbolMatching(QStringLiteral("^.*(_Z[^ ]+).*$"));
logWrittenCallback sLogWrittenCallback = nullptr;
QProcess *sProcess = nullptr;
// A QProcess belongs to the thread that made it; a crash on another thread runs the tool from an
// object of its own, made there.
QProcess *sOtherThreadProcess = nullptr;
QString sToolPath;
int sStackTraceTimeLimitMs = DefaultStackTraceTimeLimitMs;
// Read inside the signal handler, on whichever thread faults.
std::atomic<firstAction> sFirstAction{nullptr};
static_assert(std::atomic<firstAction>::is_always_lock_free,
              "the signal handler may only read a lock-free atomic");

// Reaping a tool that was killed after its time ran out.
constexpr int KillWaitMs = 1000;

const char TimeLimitNote[] = "* Not symbolised: the time for the stack trace ran out";

// The tool shipped beside the program, else one on the PATH. When there is neither, the shipped
// path is still the one named in the log, as that is where it belongs.
QString findTool()
{
    const QString toolsDir = QCoreApplication::applicationDirPath() + QStringLiteral("/tools");
    QString tool = QStandardPaths::findExecutable(QStringLiteral("addr2line"), {toolsDir});
    if (tool.isEmpty())
        tool = QStandardPaths::findExecutable(QStringLiteral("addr2line"));
    if (tool.isEmpty())
        tool = toolsDir + QStringLiteral("/addr2line");
    return tool;
}

QProcess &toolProcess()
{
    if (sProcess && sProcess->thread() == QThread::currentThread())
        return *sProcess;
    if (!sOtherThreadProcess) {
        sOtherThreadProcess = new QProcess;
        sOtherThreadProcess->setProcessChannelMode(QProcess::MergedChannels);
    }
    return *sOtherThreadProcess;
}

int toolTimeout(const QDeadlineTimer &inDeadline)
{
    return int(qMin<qint64>(ToolTimeoutMs, inDeadline.remainingTime()));
}
} // namespace

void setSignalHandler(const QString &inCrashReportDirPath, logWrittenCallback inLogWrittenCallback)
{
    sProgramName = QCoreApplication::arguments().value(0);
    sCrashReportDirPath = inCrashReportDirPath;
    if (sCrashReportDirPath.isEmpty())
        sCrashReportDirPath =
            QStringLiteral("%1/%2 Crash Logs")
                .arg(QStandardPaths::writableLocation(QStandardPaths::DesktopLocation),
                     QCoreApplication::applicationName());
    sSymbolMatching.optimize();
    sLogWrittenCallback = inLogWrittenCallback;
    sToolPath = findTool();
    if (!sProcess) {
        sProcess = new QProcess;
        sProcess->setProcessChannelMode(QProcess::MergedChannels);
    }
    _installHook();
}

void setFirstAction(firstAction inAction) noexcept
{
    sFirstAction.store(inAction);
}

void _runFirstAction() noexcept
{
    if (const firstAction action = sFirstAction.load())
        action();
}

void setStackTraceTimeLimit(int inMilliseconds)
{
    sStackTraceTimeLimitMs = inMilliseconds;
}

int stackTraceTimeLimit()
{
    return sStackTraceTimeLimitMs;
}

QString _exceptionName(quint32 inCode)
{
    switch (inCode) {
    case 0xC0000005:
        return QStringLiteral("EXCEPTION_ACCESS_VIOLATION");
    case 0xC000008C:
        return QStringLiteral("EXCEPTION_ARRAY_BOUNDS_EXCEEDED");
    case 0x80000003:
        return QStringLiteral("EXCEPTION_BREAKPOINT");
    case 0x80000002:
        return QStringLiteral("EXCEPTION_DATATYPE_MISALIGNMENT");
    case 0xC000008D:
        return QStringLiteral("EXCEPTION_FLT_DENORMAL_OPERAND");
    case 0xC000008E:
        return QStringLiteral("EXCEPTION_FLT_DIVIDE_BY_ZERO");
    case 0xC000008F:
        return QStringLiteral("EXCEPTION_FLT_INEXACT_RESULT");
    case 0xC0000090:
        return QStringLiteral("EXCEPTION_FLT_INVALID_OPERATION");
    case 0xC0000091:
        return QStringLiteral("EXCEPTION_FLT_OVERFLOW");
    case 0xC0000092:
        return QStringLiteral("EXCEPTION_FLT_STACK_CHECK");
    case 0xC0000093:
        return QStringLiteral("EXCEPTION_FLT_UNDERFLOW");
    case 0xC000001D:
        return QStringLiteral("EXCEPTION_ILLEGAL_INSTRUCTION");
    case 0xC0000006:
        return QStringLiteral("EXCEPTION_IN_PAGE_ERROR");
    case 0xC0000094:
        return QStringLiteral("EXCEPTION_INT_DIVIDE_BY_ZERO");
    case 0xC0000095:
        return QStringLiteral("EXCEPTION_INT_OVERFLOW");
    case 0xC0000026:
        return QStringLiteral("EXCEPTION_INVALID_DISPOSITION");
    case 0xC0000025:
        return QStringLiteral("EXCEPTION_NONCONTINUABLE_EXCEPTION");
    case 0xC0000096:
        return QStringLiteral("EXCEPTION_PRIV_INSTRUCTION");
    case 0x80000004:
        return QStringLiteral("EXCEPTION_SINGLE_STEP");
    case 0xC00000FD:
        return QStringLiteral("EXCEPTION_STACK_OVERFLOW");
    default:
        return QStringLiteral("Unrecognized Exception");
    }
}

QString _demangledLocation(const QString &inLocation)
{
    const QString cSymbol = sSymbolMatching.match(inLocation).captured(1);
    if (cSymbol.isNull())
        return inLocation;
    QString locationStr = inLocation;
#ifdef ZEL_HAVE_CXXABI
    int status = -1;
    char *demangled =
        abi::__cxa_demangle(cSymbol.toLatin1().constData(), nullptr, nullptr, &status);
    if (status == 0 && demangled)
        locationStr.replace(cSymbol, QString::fromLatin1(demangled), Qt::CaseSensitive);
    std::free(demangled);
#endif
    return locationStr;
}

QString _stackLine(int inFrameNumber, quint64 inAddress, const QString &inLocation)
{
    return QStringLiteral("[%1] 0x%2 %3")
        .arg(inFrameNumber)
        .arg(inAddress, 16, 16, QLatin1Char('0'))
        .arg(inLocation);
}

QString _addressToLine(const QString &inProgramName, quint64 inAddr, int inTimeoutMs)
{
    const QString cAddrStr = QStringLiteral("0x%1").arg(inAddr, 16, 16, QLatin1Char('0'));
    const QStringList cArguments{QStringLiteral("-f"), QStringLiteral("-p"), QStringLiteral("-s"),
                                 QStringLiteral("-e"), inProgramName,        cAddrStr};
    QProcess &process = toolProcess();
    process.setProgram(sToolPath);
    process.setArguments(cArguments);
    process.start(QIODevice::ReadOnly);
    if (!process.waitForFinished(inTimeoutMs)) {
        const QString error =
            QStringLiteral("* Error running command\n   %1 %2\n   %3")
                .arg(process.program(), process.arguments().join(QLatin1Char(' ')),
                     process.errorString());
        // Left running, a hanging tool would also keep the next frame's run from starting.
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(KillWaitMs);
        }
        return error;
    }
    const QString cLocationStr = QString(process.readAll()).trimmed();
    return cLocationStr == cAddrStr ? QString() : cLocationStr;
}

QStringList _symboliseStack(const QVector<StackFrame> &inFrames)
{
    const QDeadlineTimer deadline(sStackTraceTimeLimitMs);
    QStringList lines;
    int frameNumber = 0;
    for (const StackFrame &frame : inFrames) {
        const int timeout = toolTimeout(deadline);
        const QString locationStr =
            timeout > 0
                ? _demangledLocation(_addressToLine(frame.module, frame.moduleAddress, timeout))
                : QString::fromLatin1(TimeLimitNote);
        lines.append(_stackLine(frameNumber++, frame.address, locationStr));
    }
    return lines;
}

QString _faultLocation(const StackFrame &inFrame)
{
    const int timeout = toolTimeout(QDeadlineTimer(sStackTraceTimeLimitMs));
    return _addressToLine(inFrame.module, inFrame.moduleAddress, timeout);
}

void _writeLog(const QString &inSignal, const QStringList &inFrameInfoList)
{
    const QStringList cReportHeader{
        QStringLiteral("%1 v%2").arg(QCoreApplication::applicationName(),
                                     QCoreApplication::applicationVersion()),
        QDateTime::currentDateTime().toString(QStringLiteral("dd MMM yyyy @ HH:mm:ss")),
        QString(),
        inSignal,
        QString(),
    };
    QDir().mkpath(sCrashReportDirPath);
    const QString cFileName =
        QStringLiteral("%1/%2 %3 Crash.log")
            .arg(sCrashReportDirPath,
                 QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss")),
                 QCoreApplication::applicationName());
    bool fileWritten = false;
    QFile file(cFileName);
    if (file.open(QIODevice::WriteOnly | QIODevice::Text)) {
        QTextStream stream(&file);
        for (const QString &line : cReportHeader + inFrameInfoList)
            stream << line << Qt::endl;
        file.close();
        // A full disk shows only here; the operator must not be told of a log that is not there.
        fileWritten = stream.status() == QTextStream::Ok && file.error() == QFileDevice::NoError;
    }
    _beforeCallback();
    if (sLogWrittenCallback)
        sLogWrittenCallback(cFileName, fileWritten);
}

QString _programName()
{
    return sProgramName;
}

} // namespace CrashReport
