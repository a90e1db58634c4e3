#pragma once

#include <condition_variable>
#include <mutex>
#include <thread>

// Ends the test program when what it guards has not finished in time. A nested event loop that
// spins never returns to the event loop, so no Qt timer could end such a test: this watches from
// a thread of its own and aborts, naming what hung.
class HangGuard
{
public:
    HangGuard(int seconds, const char *what);
    ~HangGuard();
    HangGuard(const HangGuard &) = delete;
    HangGuard &operator=(const HangGuard &) = delete;

private:
    std::mutex m_mutex;
    std::condition_variable m_finished;
    bool m_done = false;
    std::thread m_watch;
};
