/*
 * Keeps, for each message, when it was last decoded and whether it still shows values. With each
 * frame, it merges the decoded message with the blanking of any message that has been quiet for
 * too long.
 */
#include "telemetrymonitor.h"

TelemetryMonitor::TelemetryMonitor(MonotonicClock clock)
    : m_clock(std::move(clock))
{
    m_timeEnd.fill(m_clock());
    m_showing.fill(true);
}

TelemetryDecoder::Texts TelemetryMonitor::frame(uint16_t canId, uint16_t baseId,
                                                const QByteArray &payload)
{
    const qint64 now = m_clock();
    // -1 for a foreign identifier: nothing is decoded, but the staleness check still runs for
    // every message.
    const int received = TelemetryDecoder::messageIndex(canId, baseId);
    TelemetryDecoder::Texts texts;
    for (int k = 0; k < TelemetryDecoder::MessageCount; ++k) {
        TelemetryDecoder::Texts part;
        if (k == received) {
            part = TelemetryDecoder::decode(k, payload);
            m_timeEnd[k] = now;
            m_showing[k] = true;
        } else if (m_showing[k] && now - m_timeEnd[k] > TimeOutTime) {
            part = TelemetryDecoder::stale(k);
            m_showing[k] = false;
        } else {
            continue;
        }
        texts.cells += part.cells;
        texts.labels += part.labels;
        texts.values += part.values;
    }
    return texts;
}
