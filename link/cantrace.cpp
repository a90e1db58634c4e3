/*
 * Keeps the trace ring. record() stamps a live frame against a monotonic clock and packs it into a
 * TracedFrame. append() stores that frame at slot m_next and moves the frame numbers m_first and
 * m_end on. The clock starts lazily, through begin() or the first record(). clear() stops the
 * clock and bumps the clear count, so readers holding old numbers start again.
 */
#include "cantrace.h"

#include <QCanBusFrame>

#include <chrono>
#include <cstring>

// The capacity is held at one or more, so slot()'s modulo and the wrap of m_next never divide by
// zero; a capacity of 0 or less gives a one-frame ring.
CanTrace::CanTrace(int capacity)
    : m_capacity(qMax(capacity, 1))
    // Not make_unique: that would zero the whole ring, and touch every page of it, at once.
    , m_frames(new TracedFrame[size_t(m_capacity)])
{}

CanTrace::~CanTrace() = default;

void CanTrace::start()
{
    m_clock.start();
    // The wall-clock start is taken next to the monotonic clock's start, so a frame's timeUs added
    // to startEpochUs gives its wall-clock time.
    m_header.startEpochUs = std::chrono::duration_cast<std::chrono::microseconds>(
                                std::chrono::system_clock::now().time_since_epoch())
                                .count();
}

void CanTrace::begin(const QString &interfaceName, int bitRate)
{
    // A clock that already runs is kept, so frames recorded before the connection opened and those
    // after share one time base.
    if (!m_clock.isValid())
        start();
    m_header.interfaceName = interfaceName;
    m_header.bitRate = bitRate;
}

quint64 CanTrace::elapsedUs() const
{
    return m_clock.isValid() ? quint64(m_clock.nsecsElapsed() / 1000) : 0;
}

void CanTrace::record(const QCanBusFrame &frame, bool sent)
{
    if (!m_clock.isValid())
        start();
    append(fromCanFrame(frame, sent, elapsedUs()));
}

void CanTrace::append(const TracedFrame &frame)
{
    m_frames[m_next] = frame;
    if (++m_next == m_capacity)
        m_next = 0;
    ++m_end;
    // With capacity 3, the fourth append makes m_end 4; 4 - 0 > 3, so m_first becomes 1, because
    // slot 0 now holds frame 3 instead of frame 0.
    if (m_end - m_first > quint64(m_capacity))
        ++m_first;
}

void CanTrace::clear()
{
    m_first = m_end = 0;
    // Zero is slot(0), which keeps m_next equal to slot(m_end).
    m_next = 0;
    ++m_clears;
    m_clock.invalidate();
}

TracedFrame CanTrace::fromCanFrame(const QCanBusFrame &frame, bool sent, quint64 timeUs)
{
    TracedFrame t;
    // Zeroing first leaves the unused data bytes and any padding at zero rather than leftover
    // memory.
    std::memset(&t, 0, sizeof t);
    t.timeUs = timeUs;
    const QByteArray payload = frame.payload();
    t.length = quint8(qMin(payload.size(), 8));
    std::memcpy(t.data, payload.constData(), t.length);
    if (sent)
        t.flags |= TracedFrame::Sent;
    switch (frame.frameType()) {
    case QCanBusFrame::ErrorFrame:
        t.flags |= TracedFrame::Error;
        // For an error frame, the error classes replace the identifier, and the function returns
        // before frameId() and the extended flag are read.
        t.id = quint32(frame.error());
        return t;
    case QCanBusFrame::RemoteRequestFrame:
        t.flags |= TracedFrame::Remote;
        // Qt keeps a remote request's DLC as the length of a payload it does not send.
        std::memset(t.data, 0, sizeof t.data);
        break;
    default:
        break;
    }
    t.id = frame.frameId();
    if (frame.hasExtendedFrameFormat())
        t.flags |= TracedFrame::Extended;
    return t;
}
