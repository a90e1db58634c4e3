/*
 * Runs a worker thread, started in the constructor, that waits on m_changed under m_mutex;
 * wakeAt() and cancel() replace the deadline, stop() sets the flag and joins. When a deadline
 * passes unchanged, the thread clears it and queues m_call on the target's thread. m_thread is
 * declared last, so it starts only after the other members exist.
 */
#include "busclock.h"

#include <QMetaObject>

#include <chrono>

BusClock::BusClock(QObject *target, std::function<void()> call)
    : m_target(target)
    , m_call(std::move(call))
    , m_thread([this] { run(); })
{}

BusClock::~BusClock()
{
    stop();
}

void BusClock::wakeAt(qint64 nsecs)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_deadline = nsecs;
    }
    m_changed.notify_one();
}

void BusClock::cancel()
{
    wakeAt(-1);
}

void BusClock::stop()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_stop)
            return;
        m_stop = true;
    }
    m_changed.notify_one();
    if (m_thread.joinable())
        m_thread.join();
}

void BusClock::run()
{
    using Clock = std::chrono::steady_clock;
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        // With no deadline (-1) the thread sleeps until one is set or the clock stops.
        m_changed.wait(lock, [this] { return m_stop || m_deadline >= 0; });
        if (m_stop)
            return;
        const qint64 deadline = m_deadline;
        // The deadline counts nanoseconds from the steady clock's epoch, the scale wakeAt() takes.
        const Clock::time_point at{std::chrono::nanoseconds(deadline)};
        // Sleeps until the deadline, unless it is moved or the clock stops.
        if (m_changed.wait_until(lock, at,
                                 [this, deadline] { return m_stop || m_deadline != deadline; }))
            continue;
        // Cleared before posting, so each request calls back at most once.
        m_deadline = -1;
        // Queued, so m_call runs in the target's event loop rather than on this thread.
        QMetaObject::invokeMethod(m_target, m_call, Qt::QueuedConnection);
    }
}
