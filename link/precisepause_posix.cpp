#include "precisepause.h"

#include <ctime>

namespace {
// Linux's nanosleep wakes within tens of microseconds; keep a margin and spin the rest.
constexpr std::chrono::microseconds SpinMargin{200};
} // namespace

void precisePause(std::chrono::microseconds duration)
{
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + duration;
    if (duration > SpinMargin) {
        const auto sleepFor = duration - SpinMargin;
        timespec ts;
        ts.tv_sec = time_t(sleepFor.count() / 1000000);
        ts.tv_nsec = long((sleepFor.count() % 1000000) * 1000);
        while (nanosleep(&ts, &ts) != 0) {
            // Interrupted by a signal: sleep the remainder.
        }
    }
    while (Clock::now() < deadline) {
    }
}
