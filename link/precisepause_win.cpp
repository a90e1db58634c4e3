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
    precisePauseUntil(std::chrono::steady_clock::now() + duration);
}

void precisePauseUntil(std::chrono::steady_clock::time_point deadline)
{
    using Clock = std::chrono::steady_clock;
    const auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - Clock::now());
    HANDLE timer = pauseTimer();
    if (timer && left > SpinMargin) {
        LARGE_INTEGER due;
        // Relative time in 100 ns units, negative: the absolute form follows the wall clock.
        due.QuadPart = -static_cast<LONGLONG>((left - SpinMargin).count() * 10);
        if (SetWaitableTimer(timer, &due, 0, nullptr, nullptr, FALSE))
            WaitForSingleObject(timer, INFINITE);
    }
    while (Clock::now() < deadline)
        YieldProcessor();
}
