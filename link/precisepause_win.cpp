#include "precisepause.h"

#include <windows.h>

#ifndef CREATE_WAITABLE_TIMER_HIGH_RESOLUTION
#define CREATE_WAITABLE_TIMER_HIGH_RESOLUTION 0x00000002
#endif

namespace {
// A high-resolution waitable timer (Windows 10 1803+) wakes within ~0.5 ms; the default timer tick
// of 15.6 ms would make every pause seven times too long, so without one we spin the whole pause.
constexpr std::chrono::microseconds SpinMargin{600};

HANDLE pauseTimer()
{
    thread_local HANDLE timer = CreateWaitableTimerExW(
        nullptr, nullptr, CREATE_WAITABLE_TIMER_HIGH_RESOLUTION, TIMER_ALL_ACCESS);
    return timer;
}
} // namespace

void precisePause(std::chrono::microseconds duration)
{
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + duration;
    HANDLE timer = pauseTimer();
    if (timer && duration > SpinMargin) {
        LARGE_INTEGER due;
        // Relative time in 100 ns units, negative.
        due.QuadPart = -static_cast<LONGLONG>((duration - SpinMargin).count() * 10);
        if (SetWaitableTimer(timer, &due, 0, nullptr, nullptr, FALSE))
            WaitForSingleObject(timer, INFINITE);
    }
    while (Clock::now() < deadline)
        YieldProcessor();
}
