#include "simcanbus.h"

#include "busclock.h"
#include "canwire.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QMutex>
#include <QThread>
#include <QVariant>

#include <chrono>
#include <limits>
#include <map>
#include <memory>

namespace {
// A controller without a configured rate comes up at the PEAK driver's default.
constexpr int DefaultBitRate = 500000;

// Threads that each drive buses of their own (zel-cli on several interfaces at once) open and
// look up buses at the same time: the registry is taken under its lock. A bus itself, and the
// devices on it, belong to one thread at a time.
std::map<QString, std::unique_ptr<SimCanBus>> &buses()
{
    static std::map<QString, std::unique_ptr<SimCanBus>> all;
    return all;
}

QMutex &busesMutex()
{
    static QMutex mutex;
    return mutex;
}

bool writeQueueByDefault()
{
    // Real adapters queue their writes; the immediate mode is the exception one asks for.
    return qgetenv("ZEL_SIMCAN_WRITE_QUEUE") != "0";
}

bool busTimeByDefault()
{
    return qgetenv("ZEL_SIMCAN_BUS_TIME") == "1";
}

} // namespace

SimCanBus::SimCanBus(const QString &name)
    : m_name(name)
{
    restoreDefaults();
}

SimCanBus::~SimCanBus() = default;

SimCanBus *SimCanBus::bus(const QString &interfaceName)
{
    const QMutexLocker lock(&busesMutex());
    if (buses().empty())
        qAddPostRoutine(stopDeliveriesAtExit);
    std::unique_ptr<SimCanBus> &b = buses()[interfaceName];
    if (!b)
        b.reset(new SimCanBus(interfaceName));
    // A bus outlives the thread that made it: once that thread is gone the bus has no thread to
    // receive its clock's deliveries on, and the next thread to use it takes it over.
    else if (!b->thread())
        b->moveToThread(QThread::currentThread());
    return b.get();
}

void SimCanBus::stopDeliveriesAtExit()
{
    const QMutexLocker lock(&busesMutex());
    // The buses outlive the application; their timers must not outlive its event dispatcher.
    for (auto &entry : buses()) {
        // A stopped clock posts nothing more: no delivery outlives the event dispatcher.
        if (entry.second->m_clock)
            entry.second->m_clock->stop();
        entry.second->m_inFlight.clear();
    }
}

void SimCanBus::resetAll()
{
    const QMutexLocker lock(&busesMutex());
    for (auto &entry : buses())
        entry.second->restoreDefaults();
}

void SimCanBus::restoreDefaults()
{
    m_recording = false;
    m_records.clear();
    m_connectFailures.clear();
    m_connectDelayMs = 0;
    m_disconnectDelayMs = 0;
    m_failWrites = 0;
    m_failWriteId = -1;
    m_writeQueue = writeQueueByDefault();
    setBusTimeModel(busTimeByDefault());
}

qint64 SimCanBus::nowNsecs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

int SimCanBus::openDeviceCount() const
{
    return openBitRates().size();
}

QVector<int> SimCanBus::openBitRates() const
{
    QVector<int> rates;
    for (const auto &d : m_devices) {
        if (d && d->state() == QCanBusDevice::ConnectedState)
            rates.append(d->bitRate());
    }
    return rates;
}

void SimCanBus::setConnectFailure(int bitRate, bool fail)
{
    m_connectFailures.removeAll(bitRate);
    if (fail)
        m_connectFailures.append(bitRate);
}

void SimCanBus::failNextWrites(int n, qint64 frameId)
{
    m_failWrites = n;
    m_failWriteId = frameId;
}

void SimCanBus::injectErrorFrame(QCanBusFrame::FrameErrors errors)
{
    QCanBusFrame frame(QCanBusFrame::ErrorFrame);
    frame.setError(errors);
    // An error the controllers report, not a frame that went on the wire: neither recorded nor
    // announced.
    const qint64 at = startOnWire();
    putOnWire({at, at, nullptr, frame, 0, true});
}

void SimCanBus::unplugAdapters(const QObject *spared)
{
    loseAdapters(spared, true);
}

void SimCanBus::disconnectAdapters(const QObject *spared)
{
    loseAdapters(spared, false);
}

bool SimCanBus::isSpared(const SimCanDevice *device, const QObject *spared)
{
    return spared && (device == spared || device->parent() == spared);
}

void SimCanBus::loseAdapters(const QObject *spared, bool withError)
{
    // Slots of the devices' signals may open or delete devices: work on a copy.
    const QVector<QPointer<SimCanDevice>> devices = m_devices;
    for (const QPointer<SimCanDevice> &device : devices) {
        if (!device || isSpared(device, spared))
            continue;
        device->lose(withError);
    }
}

void SimCanBus::reportReadError(const QObject *spared)
{
    const QVector<QPointer<SimCanDevice>> devices = m_devices;
    for (const QPointer<SimCanDevice> &device : devices) {
        if (device && !isSpared(device, spared))
            device->reportReadError();
    }
}

void SimCanBus::injectFrame(const QCanBusFrame &frame, int bitRate)
{
    const qint64 start = startOnWire();
    if (m_recording)
        m_records.append({start, frame, bitRate});
    emit frameOnBus(frame, bitRate);
    putOnWire({start, endOnWire(start, frame, bitRate), nullptr, frame, bitRate, true});
}

qint64 SimCanBus::startOnWire() const
{
    const qint64 now = nowNsecs();
    return m_busTime ? qMax(now, m_busFreeAt) : now;
}

qint64 SimCanBus::endOnWire(qint64 start, const QCanBusFrame &frame, int bitRate) const
{
    // Counting a frame's bits (stuffing included) is the dearest part of putting it on the bus;
    // without the bus-time model nothing waits for its end.
    return m_busTime ? start + frameDurationNs(frame, bitRate) : start;
}

void SimCanBus::attach(SimCanDevice *device)
{
    if (!m_devices.contains(device))
        m_devices.append(device);
    device->setOnBusSince(nowNsecs());
}

void SimCanBus::detach(SimCanDevice *device)
{
    m_devices.removeAll(device);
    m_devices.removeAll(nullptr);
}

bool SimCanBus::transmit(SimCanDevice *sender, const QCanBusFrame &frame)
{
    if (m_failWrites > 0 && (m_failWriteId < 0 || m_failWriteId == qint64(frame.frameId()))) {
        --m_failWrites;
        return false;
    }
    const int bitRate = sender->bitRate();
    const qint64 start = startOnWire();
    QCanBusFrame stamped = frame;
    stamped.setTimeStamp(QCanBusFrame::TimeStamp::fromMicroSeconds(start / 1000));
    if (m_recording)
        m_records.append({start, stamped, bitRate});
    emit frameOnBus(stamped, bitRate);
    putOnWire({start, endOnWire(start, stamped, bitRate), sender, stamped, bitRate, false});
    return true;
}

void SimCanBus::putOnWire(const InFlight &item)
{
    if (!m_busTime) {
        arrive(item);
        return;
    }
    m_busFreeAt = item.end;
    m_inFlight.push_back(item);
    if (m_inFlight.size() == 1)
        armDelivery();
}

void SimCanBus::arrive(const InFlight &item)
{
    if (item.injected)
        deliverInjected(item.frame, item.bitRate, item.start);
    else
        deliver(item.sender, item.frame, item.bitRate, item.start);
}

void SimCanBus::deliver(SimCanDevice *sender, const QCanBusFrame &frame, int bitRate, qint64 start)
{
    // Nodes at another rate cannot decode the frame; their controllers see protocol errors.
    QCanBusFrame garbled(QCanBusFrame::ErrorFrame);
    garbled.setError(QCanBusFrame::ProtocolViolationError);
    for (const auto &d : qAsConst(m_devices)) {
        // An adapter that joined after the frame began hears only its end: nothing.
        if (!d || d == sender || d->state() != QCanBusDevice::ConnectedState ||
            d->onBusSince() > start)
            continue;
        d->receiveLater(d->bitRate() == bitRate ? frame : garbled);
    }
}

void SimCanBus::deliverInjected(const QCanBusFrame &frame, int bitRate, qint64 start)
{
    for (const auto &d : qAsConst(m_devices)) {
        if (d && d->state() == QCanBusDevice::ConnectedState && d->onBusSince() <= start &&
            (bitRate == 0 || d->bitRate() == bitRate))
            d->receiveLater(frame);
    }
}

void SimCanBus::setBusTimeModel(bool on)
{
    m_busTime = on;
    // Frames already on the wire arrive at once rather than never.
    if (!on)
        deliverAllInFlight();
}

void SimCanBus::armDelivery()
{
    if (m_inFlight.empty())
        return;
    if (!m_clock)
        m_clock = std::make_unique<BusClock>(this, [this] { deliverDue(); });
    m_clock->wakeAt(m_inFlight.front().end);
}

void SimCanBus::deliverDue()
{
    const qint64 now = nowNsecs();
    while (!m_inFlight.empty() && m_inFlight.front().end <= now) {
        const InFlight done = m_inFlight.front();
        m_inFlight.pop_front();
        arrive(done);
    }
    armDelivery();
}

void SimCanBus::deliverAllInFlight()
{
    if (m_clock)
        m_clock->cancel();
    while (!m_inFlight.empty()) {
        const InFlight done = m_inFlight.front();
        m_inFlight.pop_front();
        arrive(done);
    }
}

int SimCanBus::frameBits(const QCanBusFrame &frame)
{
    return CanWire::frameBits(frame);
}

qint64 SimCanBus::frameDurationNs(const QCanBusFrame &frame, int bitRate)
{
    return CanWire::frameDurationNs(frame, bitRate);
}

SimCanDevice::SimCanDevice(const QString &interfaceName)
    : m_bus(SimCanBus::bus(interfaceName))
{
    m_connectTimer.setSingleShot(true);
    connect(&m_connectTimer, &QTimer::timeout, this, &SimCanDevice::finishConnect);
    m_disconnectTimer.setSingleShot(true);
    connect(&m_disconnectTimer, &QTimer::timeout, this, &SimCanDevice::finishDisconnect);
    m_writeTimer.setSingleShot(true);
    m_writeTimer.setInterval(0);
    connect(&m_writeTimer, &QTimer::timeout, this, &SimCanDevice::takeQueuedFrames);
}

SimCanDevice::~SimCanDevice()
{
    m_bus->detach(this);
}

bool SimCanDevice::open()
{
    const QVariant rate = configurationParameter(BitRateKey);
    m_bitRate = rate.isValid() ? rate.toInt() : DefaultBitRate;
    if (m_bitRate <= 0 || m_bus->connectFails(m_bitRate)) {
        setError(QStringLiteral("Cannot open %1 at %2 bit/s").arg(m_bus->name()).arg(m_bitRate),
                 ConnectionError);
        return false;
    }
    const int delay = m_bus->connectDelay();
    if (delay == 0) {
        m_bus->attach(this);
        setState(ConnectedState);
        return true;
    }
    // An asynchronous backend accepts the request and reports the connection later, if ever.
    if (delay > 0)
        m_connectTimer.start(delay);
    return true;
}

void SimCanDevice::finishConnect()
{
    if (state() != ConnectingState)
        return;
    m_bus->attach(this);
    setState(ConnectedState);
}

void SimCanDevice::lose(bool withError)
{
    m_connectTimer.stop();
    m_disconnectTimer.stop();
    m_writeTimer.stop();
    while (hasOutgoingFrames())
        dequeueOutgoingFrame();
    m_bus->detach(this);
    ++m_session;
    if (withError)
        setError(QStringLiteral("The adapter was unplugged"), ConnectionError);
    setState(UnconnectedState);
}

void SimCanDevice::reportReadError()
{
    if (state() == ConnectedState)
        setError(QStringLiteral("The driver reported a read status"), ReadError);
}

void SimCanDevice::close()
{
    m_connectTimer.stop();
    // Frames the bus has not taken yet are lost with the adapter's queue.
    m_writeTimer.stop();
    while (hasOutgoingFrames())
        dequeueOutgoingFrame();
    m_bus->detach(this);
    ++m_session;
    const int delay = m_bus->disconnectDelay();
    if (delay > 0) {
        // Closing until then, as a network backend whose socket closes later.
        m_disconnectTimer.start(delay);
        return;
    }
    setState(UnconnectedState);
}

void SimCanDevice::finishDisconnect()
{
    if (state() == ClosingState)
        setState(UnconnectedState);
}

bool SimCanDevice::writeFrame(const QCanBusFrame &frame)
{
    if (state() != ConnectedState) {
        setError(QStringLiteral("Device is not connected"), WriteError);
        return false;
    }
    if (!frame.isValid() || frame.frameType() == QCanBusFrame::ErrorFrame ||
        (!frame.hasFlexibleDataRateFormat() && frame.payload().size() > 8)) {
        setError(QStringLiteral("Invalid frame"), WriteError);
        return false;
    }
    if (m_bus->writeQueue()) {
        enqueueOutgoingFrame(frame);
        if (!m_writeTimer.isActive())
            m_writeTimer.start();
        return true;
    }
    if (!m_bus->transmit(this, frame)) {
        setError(QStringLiteral("Transmit failed"), WriteError);
        return false;
    }
    QMetaObject::invokeMethod(
        this, [this] { emit framesWritten(1); }, Qt::QueuedConnection);
    return true;
}

void SimCanDevice::takeQueuedFrames()
{
    // Slots of frameOnBus and errorOccurred may close or delete this device.
    const QPointer<SimCanDevice> self(this);
    qint64 written = 0;
    while (self && state() == ConnectedState && hasOutgoingFrames()) {
        const QCanBusFrame frame = dequeueOutgoingFrame();
        if (m_bus->transmit(this, frame))
            ++written;
        else
            setError(QStringLiteral("Transmit failed"), WriteError);
    }
    if (self && written > 0)
        emit framesWritten(written);
}

bool SimCanDevice::accepts(const QCanBusFrame &frame) const
{
    if (frame.frameType() == QCanBusFrame::ErrorFrame)
        return true;
    const auto filters = configurationParameter(RawFilterKey).value<QList<QCanBusDevice::Filter>>();
    if (filters.isEmpty())
        return true;
    for (const Filter &f : filters) {
        if (f.type != QCanBusFrame::InvalidFrame && f.type != frame.frameType())
            continue;
        const bool extended = frame.hasExtendedFrameFormat();
        if (extended && !(f.format & Filter::MatchExtendedFormat))
            continue;
        if (!extended && !(f.format & Filter::MatchBaseFormat))
            continue;
        if ((frame.frameId() & f.frameIdMask) == (f.frameId & f.frameIdMask))
            return true;
    }
    return false;
}

void SimCanDevice::receiveLater(const QCanBusFrame &frame)
{
    QMetaObject::invokeMethod(
        this,
        [this, frame, session = m_session] {
            if (state() == ConnectedState && session == m_session && accepts(frame))
                enqueueReceivedFrames({frame});
        },
        Qt::QueuedConnection);
}

QString SimCanDevice::interpretErrorFrame(const QCanBusFrame &errorFrame)
{
    if (errorFrame.frameType() != QCanBusFrame::ErrorFrame)
        return QString();
    const QCanBusFrame::FrameErrors e = errorFrame.error();
    QStringList parts;
    if (e & QCanBusFrame::TransmissionTimeoutError)
        parts << QStringLiteral("transmission timeout");
    if (e & QCanBusFrame::LostArbitrationError)
        parts << QStringLiteral("lost arbitration");
    if (e & QCanBusFrame::ControllerError)
        parts << QStringLiteral("controller problem");
    if (e & QCanBusFrame::ProtocolViolationError)
        parts << QStringLiteral("protocol violation");
    if (e & QCanBusFrame::TransceiverError)
        parts << QStringLiteral("transceiver status error");
    if (e & QCanBusFrame::MissingAcknowledgmentError)
        parts << QStringLiteral("no acknowledgement");
    if (e & QCanBusFrame::BusOffError)
        parts << QStringLiteral("bus off");
    if (e & QCanBusFrame::BusError)
        parts << QStringLiteral("bus error");
    if (e & QCanBusFrame::ControllerRestartError)
        parts << QStringLiteral("controller restarted");
    if (parts.isEmpty())
        parts << QStringLiteral("unknown error");
    return QStringLiteral("CAN error: ") + parts.join(QStringLiteral(", "));
}
