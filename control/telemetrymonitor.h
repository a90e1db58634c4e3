#pragma once

#include "monotonicclock.h"
#include "telemetrydecoder.h"

#include <array>

// Follows the telemetry frame by frame: decodes the message a frame carries and blanks every
// message not received for more than TimeOutTime. Staleness is only looked at when a frame
// arrives, and a message is blanked once, not again with every later frame.
class TelemetryMonitor
{
public:
    static constexpr qint64 TimeOutTime = 1000; // ms

    explicit TelemetryMonitor(MonotonicClock clock = steadyClock());

    // What a frame changes on the page, message by message (0 ... 8).
    TelemetryDecoder::Texts frame(uint16_t canId, uint16_t baseId, const QByteArray &payload);

private:
    MonotonicClock m_clock;
    // When each message was last decoded. All start at the clock's start, so a message that
    // never comes is blanked by the first frame more than TimeOutTime later.
    std::array<qint64, TelemetryDecoder::MessageCount> m_timeEnd{};
    // Whether each message's cells may hold values (false once blanked).
    std::array<bool, TelemetryDecoder::MessageCount> m_showing;
};
