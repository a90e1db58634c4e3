#pragma once

#include <QObject>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

// Calls back on the target's thread when a point in time is reached, to within the operating
// system's wake-up precision. QTimer counts whole milliseconds, while a CAN frame at 1 Mbit/s
// lasts about a tenth of one: the bus-time model would otherwise deliver every frame late. A
// thread of its own sleeps until the deadline and posts the call, as a real adapter's driver
// signals a received frame.
class BusClock
{
public:
    BusClock(QObject *target, std::function<void()> call);
    ~BusClock();
    BusClock(const BusClock &) = delete;
    BusClock &operator=(const BusClock &) = delete;

    // Replaces any earlier request; nsecs on the steady clock's scale.
    void wakeAt(qint64 nsecs);
    void cancel();
    // Ends the thread; no call comes after this returns.
    void stop();

private:
    void run();

    QObject *m_target; // outlives the clock: its owner stops the clock first
    std::function<void()> m_call;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    qint64 m_deadline = -1;
    bool m_stop = false;
    std::thread m_thread;
};
