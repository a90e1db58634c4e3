#pragma once

#include <QCanBusFrame>

// What a classic CAN frame costs on the wire: the stand-in bus's time model and a simulated
// motor that fills the bus to its limit both count it the same way.
namespace CanWire {

// Length in bits on the wire of a classic CAN frame, stuff bits included, up to the end of the
// intermission; 0 for frames that never go on the wire (error and invalid frames).
int frameBits(const QCanBusFrame &frame);
// frameBits at bitRate, rounded up to whole nanoseconds; 0 for a rate of 0 or less.
qint64 frameDurationNs(const QCanBusFrame &frame, int bitRate);

} // namespace CanWire
