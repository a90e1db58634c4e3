// Measures the inter-frame pause of the CAN link: how far past 2 ms it returns, and what a
// firmware download's worth of pauses costs. Run: build/bench/bench_pause [count]
#include "precisepause.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

int main(int argc, char **argv)
{
    using Clock = std::chrono::steady_clock;
    const int count = argc > 1 ? std::atoi(argv[1]) : 2000;
    const auto target = std::chrono::microseconds(2000);
    std::vector<double> us;
    us.reserve(size_t(count));
    const auto start = Clock::now();
    for (int i = 0; i < count; ++i) {
        const auto t0 = Clock::now();
        precisePause(target);
        us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
    }
    const double total = std::chrono::duration<double>(Clock::now() - start).count();
    std::sort(us.begin(), us.end());
    double sum = 0;
    for (double v : us)
        sum += v;
    std::printf("pauses: %d  min %.1f us  mean %.1f us  p99 %.1f us  max %.1f us  total %.3f s\n",
                count, us.front(), sum / count, us[size_t(count * 0.99)], us.back(), total);
    // A 256 KiB application is ~1000 program-flash frames of 34 CAN frames each.
    std::printf("pause time for a 256 KiB download: %.1f s\n", sum / count * 34 * 1024 / 1e6);
    return us.front() >= 2000.0 ? 0 : 1;
}
