#pragma once

#include <QCanBusDevice>
#include <QCanBusFrame>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QVector>

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>

class BusClock;
class SimCanDevice;

// One in-process CAN bus per interface name: the stand-in for the wire and the far adapter. It
// delivers every written frame to the other devices open at the sender's bit rate (error frames
// to those at another rate), records what went on the wire when asked, and carries the faults
// and modes a test sets.
class SimCanBus : public QObject
{
    Q_OBJECT
public:
    struct Record
    {
        qint64 nsecs; // monotonic time the frame went on the wire (its first bit)
        QCanBusFrame frame;
        int bitRate; // the sender's bit rate; 0 for injected frames
    };

    // The bus of an interface name, created on first use; lives until the application ends.
    static SimCanBus *bus(const QString &interfaceName);
    // Clears faults and records of every bus and restores every mode to its default (devices
    // stay open, frames already on the wire still arrive).
    static void resetAll();

    QString name() const { return m_name; }

    // Records are kept only while recording is on; off by default, since demo mode runs for
    // hours. frameOnBus is emitted either way.
    void setRecording(bool on) { m_recording = on; }
    bool recording() const { return m_recording; }
    QVector<Record> records() const { return m_records; }
    void clearRecords() { m_records.clear(); }

    int openDeviceCount() const;
    QVector<int> openBitRates() const;

    // Write-queue mode, as real adapters work: writeFrame only queues the frame, framesToWrite()
    // stays above 0 until the bus takes it on the device's next event-loop turn, and a write
    // fault surfaces then as errorOccurred. Off, frames are taken inside writeFrame. The default
    // is on unless ZEL_SIMCAN_WRITE_QUEUE is "0".
    void setWriteQueue(bool on) { m_writeQueue = on; }
    bool writeQueue() const { return m_writeQueue; }

    // Bus-time model: a frame occupies the bus for frameBits() at the sender's rate, frames
    // queue behind each other, and receivers get each when its last bit has gone. Off, frames
    // arrive on the receivers' next event-loop turn. The default is on when ZEL_SIMCAN_BUS_TIME
    // is "1". Injected frames wait for the bus too; without a rate they take no time on it.
    void setBusTimeModel(bool on);
    bool busTimeModel() const { return m_busTime; }
    // Length in bits on the wire of a classic CAN frame, stuff bits included, up to the end of
    // the intermission; 0 for frames that never go on the wire (error and invalid frames).
    static int frameBits(const QCanBusFrame &frame);
    // frameBits at bitRate, rounded up to whole nanoseconds; 0 for a rate of 0 or less.
    static qint64 frameDurationNs(const QCanBusFrame &frame, int bitRate);

    // Faults.
    void setConnectFailure(int bitRate, bool fail = true);
    // As an asynchronous backend: with ms > 0, open() succeeds but the device stays connecting
    // for ms before it is connected; with -1 it never gets connected; 0 connects at once.
    void setConnectDelay(int ms) { m_connectDelayMs = ms; }
    int connectDelay() const { return m_connectDelayMs; }
    // As a network backend: with ms > 0, a disconnect leaves the device closing for ms (off the
    // bus already, and refusing a new connect, as Qt refuses one of a device not unconnected)
    // before it is unconnected; 0 disconnects at once.
    void setDisconnectDelay(int ms) { m_disconnectDelayMs = ms; }
    int disconnectDelay() const { return m_disconnectDelayMs; }
    // The next n writes fail; with frameId >= 0 only writes of that identifier count.
    void failNextWrites(int n, qint64 frameId = -1);
    // Delivers an error frame to every open device.
    void injectErrorFrame(QCanBusFrame::FrameErrors errors = QCanBusFrame::BusError);
    // Delivers a frame to every open device at bitRate (0: at any rate), as if from another node.
    void injectFrame(const QCanBusFrame &frame, int bitRate = 0);
    // Adapters gone from under their programs, but `spared` (a device, or the object owning one:
    // the simulated motor's adapter on the far side of the wire). unplugAdapters: as a USB
    // adapter pulled out, each reports a connection error and disconnects. disconnectAdapters: as
    // a network bus whose server went away, each just disconnects. A new open works again.
    void unplugAdapters(const QObject *spared = nullptr);
    void disconnectAdapters(const QObject *spared = nullptr);
    // Every open device but `spared` (as above) reports a read error, as a driver reports a
    // passing read status: it stays connected and goes on receiving.
    void reportReadError(const QObject *spared = nullptr);

    static qint64 nowNsecs();

    ~SimCanBus() override;

signals:
    // Every frame that went on the wire (written or injected), after it was recorded.
    void frameOnBus(const QCanBusFrame &frame, int bitRate);

private:
    friend class SimCanDevice;
    explicit SimCanBus(const QString &name);

    // A frame on the wire whose last bit has not gone yet.
    struct InFlight
    {
        qint64 start; // on the wire from here: only adapters on the bus by then receive it
        qint64 end;
        QPointer<SimCanDevice> sender; // null for injected frames
        QCanBusFrame frame;
        int bitRate;
        bool injected;
    };

    bool connectFails(int bitRate) const { return m_connectFailures.contains(bitRate); }
    void attach(SimCanDevice *device);
    void detach(SimCanDevice *device);
    // Called when a device hands a frame to the bus; false when a write fault applies.
    bool transmit(SimCanDevice *sender, const QCanBusFrame &frame);
    // Hands the frame to the receivers at once, or under the bus-time model when its end is due.
    void putOnWire(const InFlight &item);
    void arrive(const InFlight &item);
    void deliver(SimCanDevice *sender, const QCanBusFrame &frame, int bitRate, qint64 start);
    void deliverInjected(const QCanBusFrame &frame, int bitRate, qint64 start);
    // The time a frame taken now starts on the wire.
    qint64 startOnWire() const;
    // When a frame that starts then has gone: under the bus-time model only; else its start.
    qint64 endOnWire(qint64 start, const QCanBusFrame &frame, int bitRate) const;
    void deliverDue();
    void deliverAllInFlight();
    void armDelivery();
    void restoreDefaults();
    void loseAdapters(const QObject *spared, bool withError);
    static bool isSpared(const SimCanDevice *device, const QObject *spared);
    static void stopDeliveriesAtExit();

    QString m_name;
    QVector<QPointer<SimCanDevice>> m_devices;
    bool m_recording = false;
    QVector<Record> m_records;
    QVector<int> m_connectFailures;
    int m_connectDelayMs = 0;
    int m_disconnectDelayMs = 0;
    int m_failWrites = 0;
    qint64 m_failWriteId = -1;
    bool m_writeQueue = true;
    bool m_busTime = false;
    qint64 m_busFreeAt = 0;
    std::deque<InFlight> m_inFlight; // in order of their ends
    // Wakes the bus when the first frame in flight has its last bit on the wire.
    std::unique_ptr<BusClock> m_clock;
};

// A CAN adapter on a SimCanBus.
class SimCanDevice : public QCanBusDevice
{
    Q_OBJECT
public:
    explicit SimCanDevice(const QString &interfaceName);
    ~SimCanDevice() override;

    bool writeFrame(const QCanBusFrame &frame) override;
    QString interpretErrorFrame(const QCanBusFrame &errorFrame) override;

    int bitRate() const { return m_bitRate; }
    SimCanBus *bus() const { return m_bus; }
    // The bus's time when the adapter last joined it.
    qint64 onBusSince() const { return m_onBusSince; }
    void setOnBusSince(qint64 nsecs) { m_onBusSince = nsecs; }

    // Queued delivery from the bus: arrives later through framesReceived, as from a real adapter.
    void receiveLater(const QCanBusFrame &frame);
    // The adapter is gone: off the bus, unconnected, with a connection error if `withError`.
    void lose(bool withError);
    // A read status of the driver, reported as a ReadError; nothing else changes.
    void reportReadError();

protected:
    bool open() override;
    void close() override;

private:
    bool accepts(const QCanBusFrame &frame) const;
    void finishConnect();
    void finishDisconnect();
    void takeQueuedFrames();

    SimCanBus *m_bus;
    int m_bitRate = 0;
    // Counts the times the adapter left the bus: a frame handed on before it left is never
    // received after it came back (a real adapter's reset empties its receive queue).
    quint64 m_session = 0;
    qint64 m_onBusSince = 0; // the bus's time when it last joined
    QTimer m_connectTimer;
    QTimer m_disconnectTimer;
    // The adapter's next event-loop turn, when the bus takes the queued frames.
    QTimer m_writeTimer;
};
