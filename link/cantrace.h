#pragma once

#include <QElapsedTimer>
#include <QString>
#include <QtGlobal>

#include <memory>

class QCanBusFrame;

// One frame of a CAN trace, kept small: a full ring holds a million of them.
struct TracedFrame
{
    enum Flag : quint8 {
        Extended = 0x01, // 29-bit identifier
        Error = 0x02,    // an error frame: `id` holds its error classes (QCanBusFrame::error())
        Sent = 0x04,     // written by this tool; otherwise received
        Remote = 0x08,   // a remote request: `length` is its DLC, no data
    };

    quint64 timeUs; // since the trace started
    quint32 id;
    quint8 flags;
    quint8 length; // DLC of a classic frame, 0 to 8
    quint8 data[8];

    bool extended() const { return flags & Extended; }
    bool error() const { return flags & Error; }
    bool sent() const { return flags & Sent; }
    bool remote() const { return flags & Remote; }
};

// What a saved trace says about where it was recorded.
struct TraceHeader
{
    qint64 startEpochUs = 0; // wall-clock time of the trace's start, µs since 1970 (UTC)
    QString interfaceName;   // the adapter's interface ("usb0", "can0")
    int bitRate = 0;         // 0: not known
};

// The CAN trace: every frame the link sends and receives, in order, in a ring of fixed size that
// drops its oldest frames once full, so that a day of traffic takes no more memory than a minute
// of a full bus. Frames are numbered from the last clear() on; a number stays with its frame.
// Not thread-safe: the link and its readers share the GUI thread.
class CanTrace
{
public:
    // About two minutes of a full 1 Mbit/s bus, or a day of a motor's telemetry; 24 MB when full.
    static constexpr int DefaultCapacity = 1000000;

    explicit CanTrace(int capacity = DefaultCapacity);
    ~CanTrace();
    CanTrace(const CanTrace &) = delete;
    CanTrace &operator=(const CanTrace &) = delete;

    // The connection opened: the trace's clock starts unless it already runs, and the bus is
    // noted for the file headers.
    void begin(const QString &interfaceName, int bitRate);
    // Notes a frame at the present time; the clock starts with it if nothing began it.
    void record(const QCanBusFrame &frame, bool sent);
    // Appends a frame whose time is given (a frame read back, a benchmark's load); times are
    // expected not to go backwards.
    void append(const TracedFrame &frame);
    // Empties the ring; the clock starts again with the next frame or connection.
    void clear();

    int capacity() const { return m_capacity; }
    int size() const { return int(m_end - m_first); }
    // Numbers of the oldest frame kept and one past the newest.
    quint64 firstNumber() const { return m_first; }
    quint64 endNumber() const { return m_end; }
    // The frames the ring let go since the last clear(), oldest first.
    quint64 dropped() const { return m_first; }
    // A frame by its number, firstNumber() <= number < endNumber().
    const TracedFrame &at(quint64 number) const { return m_frames[slot(number)]; }
    // Counts the clear() calls: a reader that saw another count starts again.
    quint64 clears() const { return m_clears; }
    // Microseconds since the trace started; 0 before it did.
    quint64 elapsedUs() const;

    TraceHeader header() const { return m_header; }

    // The frame as the trace keeps it, at timeUs. Payloads longer than a classic frame's are cut
    // to 8 bytes (this tool's bus carries classic frames only).
    static TracedFrame fromCanFrame(const QCanBusFrame &frame, bool sent, quint64 timeUs);

private:
    void start();
    int slot(quint64 number) const { return int(number % quint64(m_capacity)); }

    int m_capacity;
    // Uninitialised until written: the pages of a ring that never fills are never touched.
    std::unique_ptr<TracedFrame[]> m_frames;
    quint64 m_first = 0;
    quint64 m_end = 0;
    int m_next = 0; // slot of m_end, kept to spare a division per frame
    quint64 m_clears = 0;
    QElapsedTimer m_clock;
    TraceHeader m_header;
};
