#pragma once

#include <QtGlobal>

#include <functional>

// Milliseconds on a clock that only moves forward at the pace of real time: what staleness and
// intervals are measured with. Tests hand in a clock of their own.
using MonotonicClock = std::function<qint64()>;

// Milliseconds since the call, on the system's steady clock.
MonotonicClock steadyClock();
