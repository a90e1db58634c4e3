/*
 * Watches a test from a thread of its own: if the guard is not destroyed within the given seconds,
 * it prints what hung and aborts the process.
 */
#include "hangguard.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

HangGuard::HangGuard(int seconds, const char *what)
{
    m_watch = std::thread([this, seconds, name = std::string(what)] {
        std::unique_lock<std::mutex> lock(m_mutex);
        if (!m_finished.wait_for(lock, std::chrono::seconds(seconds), [this] { return m_done; })) {
            std::fprintf(stderr, "FAIL: %s still running after %d s: it hangs\n", name.c_str(),
                         seconds);
            std::fflush(stderr);
            std::abort();
        }
    });
}

HangGuard::~HangGuard()
{
    {
        // Set under the mutex so the watcher's predicate cannot miss it.
        std::lock_guard<std::mutex> lock(m_mutex);
        m_done = true;
    }
    m_finished.notify_all();
    m_watch.join();
}
