#include "precisepause.h"

#include <cerrno>
#include <ctime>

namespace {
// Linux's nanosleep wakes within tens of microseconds; keep a margin and spin the rest.
constexpr std::chrono::microseconds SpinMargin{200};
} // namespace

void precisePause(std::chrono::microseconds duration)
{
    precisePauseUntil(std::chrono::steady_clock::now() + duration);
}

void precisePauseUntil(std::chrono::steady_clock::time_point deadline)
{
    using Clock = std::chrono::steady_clock;
    static_assert(Clock::is_steady, "the pause is measured on the monotonic clock");
    if (deadline - Clock::now() > SpinMargin) {
        // An absolute wake-up: a signal that interrupts the sleep does not stretch it.
        const auto wake = std::chrono::duration_cast<std::chrono::nanoseconds>(
            (deadline - SpinMargin).time_since_epoch());
        timespec ts;
        ts.tv_sec = time_t(wake.count() / 1000000000);
        ts.tv_nsec = long(wake.count() % 1000000000);
        while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {
            // Interrupted by a signal: sleep on to the same moment. Any other error leaves the
            // whole pause to the spin below.
        }
    }
    while (Clock::now() < deadline) {
    }
}
