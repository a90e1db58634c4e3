#include "crashreport.h"

#include <QCoreApplication>

#include <atomic>
#include <csignal>
#include <dlfcn.h>
#include <execinfo.h>
#include <iterator>
#include <link.h>
#include <pthread.h>
#include <sys/mman.h>
#include <ucontext.h>
#include <unistd.h>

namespace CrashReport {

namespace {
const int FatalSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};

// The handler runs Qt code, the symboliser's start and, through the callback, a modal message box:
// far more than the few kilobytes an alternate stack usually has. Pages are only taken when used.
constexpr size_t AltStackSize = 4 * 1024 * 1024;
// A fault this close to the stack pointer is the stack running into its guard page: nothing else
// lies there unmapped.
constexpr quintptr StackOverflowReach = 64 * 1024;
// Room for the frames of the handler and the signal trampoline above the faulting frame.
constexpr int HandlerFrames = 16;
// Beyond the walk's own limit: the last tool run's kill and the log's writing.
constexpr unsigned WatchdogMarginSeconds = 15;

QString sMainProgram;
// The thread that reports; none (zero) until the first fault.
std::atomic<pthread_t> sReportingThread{};

quintptr programCounter(const ucontext_t *inContext)
{
#if defined(__x86_64__)
    return quintptr(inContext->uc_mcontext.gregs[REG_RIP]);
#elif defined(__i386__)
    return quintptr(inContext->uc_mcontext.gregs[REG_EIP]);
#elif defined(__aarch64__)
    return quintptr(inContext->uc_mcontext.pc);
#else
#error "Crash report: the program counter of a signal context is not known for this processor"
#endif
}

quintptr stackPointer(const ucontext_t *inContext)
{
#if defined(__x86_64__)
    return quintptr(inContext->uc_mcontext.gregs[REG_RSP]);
#elif defined(__i386__)
    return quintptr(inContext->uc_mcontext.gregs[REG_ESP]);
#elif defined(__aarch64__)
    return quintptr(inContext->uc_mcontext.sp);
#endif
}

QString signalName(int inSignal)
{
    switch (inSignal) {
    case SIGSEGV:
        return QStringLiteral("SIGSEGV");
    case SIGBUS:
        return QStringLiteral("SIGBUS");
    case SIGFPE:
        return QStringLiteral("SIGFPE");
    case SIGILL:
        return QStringLiteral("SIGILL");
    case SIGABRT:
        return QStringLiteral("SIGABRT");
    default:
        return QStringLiteral("signal %1").arg(inSignal);
    }
}

bool isStackOverflow(const siginfo_t *inInfo, quintptr inStackPointer)
{
    // Only a fault the kernel raised has a meaningful address.
    if (inInfo->si_code <= 0)
        return false;
    const quintptr address = quintptr(inInfo->si_addr);
    const quintptr distance =
        address > inStackPointer ? address - inStackPointer : inStackPointer - address;
    return distance <= StackOverflowReach;
}

// Executables are position-independent: the symboliser needs the module that holds the address
// and the address inside that module's file.
StackFrame frameAt(quintptr inAddress, bool inReturnAddress)
{
    StackFrame frame;
    frame.address = inAddress;
    // A return address lies after its call and, behind a call that never returns, already in the
    // next function: look up the call itself.
    const quintptr lookup = inReturnAddress && inAddress > 0 ? inAddress - 1 : inAddress;
    Dl_info info{};
    link_map *map = nullptr;
    if (dladdr1(reinterpret_cast<void *>(lookup), &info, reinterpret_cast<void **>(&map),
                RTLD_DL_LINKMAP) &&
        map) {
        // The main program's entry has no name; the command line's may be relative or bare.
        frame.module = map->l_name[0] ? QString::fromLocal8Bit(map->l_name) : sMainProgram;
        frame.moduleAddress = lookup - map->l_addr;
    } else {
        frame.module = _programName();
        frame.moduleAddress = lookup;
    }
    return frame;
}

QStringList _stackTrace(const ucontext_t *inContext)
{
    void *addresses[MaxFrames + HandlerFrames];
    const int count = backtrace(addresses, int(std::size(addresses)));
    // The walk starts in this handler and passes the kernel's signal frame; the faulting frame is
    // where the context's program counter appears. Without it (a jump to no code, say) the report
    // keeps the faulting address alone.
    const quintptr pc = programCounter(inContext);
    int faulting = 0;
    while (faulting < count && quintptr(addresses[faulting]) != pc)
        ++faulting;
    QVector<StackFrame> frames{frameAt(pc, false)};
    for (int i = faulting + 1; i < count && frames.size() < MaxFrames; ++i)
        frames.append(frameAt(quintptr(addresses[i]), true));
    return _symboliseStack(frames);
}

[[noreturn]] void dieBySignal(int inSignal)
{
    struct sigaction action = {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    sigaction(inSignal, &action, nullptr);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, inSignal);
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    raise(inSignal);
    _exit(128 + inSignal);
}

void signalHandler(int inSignal, siginfo_t *inInfo, void *inContext)
{
    pthread_t reporter{};
    if (!sReportingThread.compare_exchange_strong(reporter, pthread_self())) {
        // A fault inside the report itself: end at once, without a second log.
        if (pthread_equal(reporter, pthread_self()))
            dieBySignal(inSignal);
        // Another thread: wait for the report under way; the process ends with it.
        for (;;)
            pause();
    }
    // First of all, before anything that could block or fault again: once the process has
    // faulted, nothing it does can be trusted, least of all what it sends.
    _runFirstAction();
    // Should the report block (the fault left a lock held that it needs), the process still ends.
    alarm(unsigned(stackTraceTimeLimit() / 1000) + WatchdogMarginSeconds);

    const auto *context = static_cast<const ucontext_t *>(inContext);
    QStringList frameInfoList;
    QString name = signalName(inSignal);
    if (inSignal == SIGSEGV && isStackOverflow(inInfo, stackPointer(context))) {
        name += QStringLiteral(" (stack overflow)");
        frameInfoList.append(_faultLocation(frameAt(programCounter(context), false)));
    } else {
        frameInfoList = _stackTrace(context);
    }
    _writeLog(name, frameInfoList);
    dieBySignal(inSignal);
}

// Signals are delivered on it, so a thread whose stack ran out can still be reported. It belongs
// to the thread that installs the reporter.
void installAltStack()
{
    thread_local bool installed = false;
    if (installed)
        return;
    const size_t page = size_t(sysconf(_SC_PAGESIZE));
    void *memory = mmap(nullptr, AltStackSize + page, PROT_READ | PROT_WRITE,
                        MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (memory == MAP_FAILED)
        return;
    // A guard page below it: should the handler itself run out, it faults instead of writing
    // over whatever lies there.
    mprotect(memory, page, PROT_NONE);
    stack_t stack = {};
    stack.ss_sp = static_cast<char *>(memory) + page;
    stack.ss_size = AltStackSize;
    installed = sigaltstack(&stack, nullptr) == 0;
}
} // namespace

void _installHook()
{
    sMainProgram = QCoreApplication::applicationFilePath();
    // The first backtrace loads the unwinder, which allocates and takes the loader's lock: not
    // something to do for the first time inside the handler.
    void *warmUp[1];
    backtrace(warmUp, 1);
    installAltStack();

    struct sigaction action = {};
    action.sa_sigaction = &signalHandler;
    // Nothing is masked: another fatal signal inside the handler comes back to it and ends the
    // process; the same one cannot be delivered while masked, so the kernel ends it at once.
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    for (int sig : FatalSignals)
        sigaction(sig, &action, nullptr);
}

void _beforeCallback()
{
    alarm(0);
}

} // namespace CrashReport
