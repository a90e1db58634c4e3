/*
 * Each call starts its own timer, and copies of the returned clock share it.
 */
#include "monotonicclock.h"

#include <QElapsedTimer>

#include <memory>

MonotonicClock steadyClock()
{
    auto started = std::make_shared<QElapsedTimer>();
    started->start();
    return [started] { return started->elapsed(); };
}
