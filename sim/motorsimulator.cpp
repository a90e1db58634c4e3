#include "motorsimulator.h"

#include "canwire.h"
#include "simlog.h"

#include <QCanBus>
#include <QCanBusDevice>
#include <QtEndian>

#include <chrono>
#include <cmath>

Q_LOGGING_CATEGORY(lcSim, "zel.sim")

namespace {
constexpr int DefaultAnnouncementMs = 150;
constexpr int DefaultTelemetryMs = 100;
constexpr int CoilSets = 4;
// Full load: how far ahead of the bus the frames are handed out, and how often it is topped up.
// The lead covers the time the host's window keeps the shared thread busy between two turns.
constexpr qint64 FullLoadLeadNs = 20 * 1000 * 1000;
constexpr int FullLoadTickMs = 1;
constexpr int DefaultBootloaderVersionPrefixLength = 22;
constexpr char ErasedFlashByte = char(0xFF);

void putInt16(QByteArray &bytes, int offset, int value)
{
    bytes[offset] = char(value & 0xFF);
    bytes[offset + 1] = char((value >> 8) & 0xFF);
}

void putFloat(QByteArray &bytes, int offset, float value)
{
    quint32 raw;
    static_assert(sizeof(raw) == sizeof(value), "IEEE single precision expected");
    memcpy(&raw, &value, sizeof(raw));
    qToLittleEndian(raw, bytes.data() + offset);
}

qint64 steadyNsecs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The motor's reading of a control message's mode byte: control modes "DEFAULT" (0), "TORQUE"
// (1), "SPEED" (2); motor modes "NORMAL" (0) to "REVERSE" (2) and beyond; enabled by 1.
struct ControlRequest
{
    int value = 0;
    bool speedControl = false;
    int motorMode = 0;
    bool enabled = false;
};

ControlRequest controlRequest(const QByteArray &message)
{
    ControlRequest r;
    if (message.size() < 3)
        return r;
    r.value = int(qint16(quint8(message[0]) | (quint8(message[1]) << 8)));
    const quint8 bits = quint8(message[2]);
    r.speedControl = (bits & 0x03) == 2;
    r.motorMode = (bits >> 2) & 0x03;
    r.enabled = ((bits >> 5) & 0x03) == 1;
    return r;
}
} // namespace

MotorSimulator::MotorSimulator(QObject *parent)
    : QObject(parent)
    , m_bootVersion(bootloaderVersionText(QStringLiteral("0.5")))
    , m_appVersion("ZelDriveA7 2.4.1")
    , m_bootAreaSum(FirmwareFile::byteSum(defaultBootArea()))
{
    m_announceTimer.setInterval(DefaultAnnouncementMs);
    m_telemetryTimer.setInterval(DefaultTelemetryMs);
    m_loadTimer.setTimerType(Qt::PreciseTimer);
    m_loadTimer.setInterval(FullLoadTickMs);
    m_coilTimer.setTimerType(Qt::PreciseTimer);
    setCoilSamplePeriodUs(m_coilPeriodUs);
    connect(&m_announceTimer, &QTimer::timeout, this, &MotorSimulator::announce);
    connect(&m_telemetryTimer, &QTimer::timeout, this, &MotorSimulator::sendTelemetry);
    connect(&m_loadTimer, &QTimer::timeout, this, &MotorSimulator::fillBus);
    connect(&m_coilTimer, &QTimer::timeout, this, &MotorSimulator::sendCoilSamples);

    setDefaultParameters();
}

void MotorSimulator::setDefaultParameters()
{
    // The table of examples/motor-parameters.zel, so that the sample file reads back and writes
    // cleanly against a fresh motor. Type codes: 0 UINT32, 1 UINT16, 2 UINT8, 3 INT32, 4 INT16,
    // 5 INT8, 6 FLOAT, 7 BOOL, 8 ENUM (option number).
    const auto single = [](float f) {
        quint32 raw;
        memcpy(&raw, &f, sizeof raw);
        return raw;
    };
    m_parameters.clear();
    setParameter(1, 1, 3000);
    setParameter(2, 6, single(12.5f));
    setParameter(3, 2, 4);
    setParameter(4, 8, 0);
    setParameter(5, 5, quint32(-3));
    setParameter(10, 6, single(0.35f));
    setParameter(11, 6, single(0.02f));
    setParameter(12, 4, 500);
    setParameter(13, 8, 1);
    setParameter(14, 7, 1);
    setParameter(20, 2, 16);
    setParameter(21, 0, 419385573);
    setParameter(22, 1, 100);
    setParameter(23, 3, 255);
    setParameter(30, 7, 0);
    setParameter(31, 0, 0);
    setParameter(32, 3, quint32(-12000));
    setParameter(33, 8, 1);
}

MotorSimulator::~MotorSimulator()
{
    stop();
}

QByteArray MotorSimulator::bootloaderVersionText(const QString &number)
{
    QByteArray text("ZEL Motor Bootloader v");
    Q_ASSERT(text.size() == DefaultBootloaderVersionPrefixLength);
    return text + number.toUtf8() + " sim";
}

double MotorSimulator::bootloaderVersionNumber() const
{
    // Read as the host reads it, so both sides agree on which bootloaders decrypt.
    double v = 0;
    return FirmwareFile::bootloaderVersionNumber(QString::fromLatin1(m_bootVersion), &v) ? v : 0;
}

QByteArray MotorSimulator::defaultBootArea()
{
    return QByteArray(int(ApplicationOffset), ErasedFlashByte);
}

QByteArray MotorSimulator::applicationVersionRecord(const QByteArray &version)
{
    return QByteArray(ApplicationVersionMarker) + version + '\0';
}

std::optional<QByteArray> MotorSimulator::applicationVersionIn(const QByteArray &plainApplication)
{
    const QByteArray marker(ApplicationVersionMarker);
    const int at = plainApplication.indexOf(marker);
    if (at < 0)
        return std::nullopt;
    const int from = at + marker.size();
    const int end = plainApplication.indexOf('\0', from);
    if (end <= from)
        return std::nullopt;
    return plainApplication.mid(from, end - from);
}

bool MotorSimulator::start()
{
    if (m_device)
        return true;
    ++m_generation;
    QString error;
    m_device = QCanBus::instance()->createDevice(m_plugin, m_interface, &error);
    if (!m_device) {
        m_error = error.isEmpty() ? QStringLiteral("cannot create %1 device").arg(m_plugin) : error;
        qCWarning(lcSim) << "start failed:" << m_error;
        return false;
    }
    m_device->setParent(this);
    m_device->setConfigurationParameter(QCanBusDevice::BitRateKey, QString::number(m_bitRate));
    connect(m_device, &QCanBusDevice::framesReceived, this, &MotorSimulator::framesReceived);
    if (!m_device->connectDevice()) {
        m_error = m_device->errorString();
        qCWarning(lcSim) << "connect failed:" << m_error;
        delete m_device;
        m_device = nullptr;
        return false;
    }
    qCDebug(lcSim) << "motor on" << m_plugin << m_interface << "at" << m_bitRate << "bit/s, id"
                   << Qt::hex << m_canId << "tx" << m_txId;
    if (m_startInBootloader || !m_hasApplication)
        enterBootloader();
    else
        enterApplication();
    return true;
}

void MotorSimulator::eraseApplication()
{
    m_flashCleared = true;
    m_received.clear();
    m_application.clear();
    m_hasApplication = false;
}

void MotorSimulator::stop()
{
    ++m_generation;
    m_announceTimer.stop();
    m_telemetryTimer.stop();
    m_loadTimer.stop();
    m_coilTimer.stop();
    if (m_device) {
        m_device->disconnect(this);
        delete m_device;
        m_device = nullptr;
    }
    setMode(Mode::Off);
}

void MotorSimulator::setMode(Mode mode)
{
    if (m_mode == mode)
        return;
    m_mode = mode;
    qCDebug(lcSim) << "mode" << mode;
    emit modeChanged(mode);
}

void MotorSimulator::enterBootloader()
{
    m_announceTimer.stop();
    m_telemetryTimer.stop();
    m_loadTimer.stop();
    m_rxBlock.clear();
    // A freshly started bootloader takes the host's numbering from its first block.
    m_haveSeq = false;
    m_lastBlock.clear();
    m_lastReplyBlock.clear();
    setMode(Mode::Bootloader);
}

void MotorSimulator::enterApplication()
{
    m_rxBlock.clear();
    setMode(Mode::Application);
    if (m_announceTimer.interval() > 0) {
        m_announceTimer.start();
        announce();
    }
    startTelemetry();
}

void MotorSimulator::startTelemetry()
{
    if (m_mode != Mode::Application)
        return;
    if (m_fullLoad) {
        m_telemetryTimer.stop();
        m_round.clear();
        m_roundNext = 0;
        m_busFreeAtNs = 0;
        m_loadTimer.start();
        fillBus();
        return;
    }
    m_loadTimer.stop();
    if (m_telemetryTimer.interval() > 0)
        m_telemetryTimer.start();
}

void MotorSimulator::setFullLoad(bool on)
{
    if (m_fullLoad == on)
        return;
    m_fullLoad = on;
    if (!on)
        m_loadTimer.stop();
    startTelemetry();
}

void MotorSimulator::setCoilSamplePeriodUs(int us)
{
    m_coilPeriodUs = qMax(us, 1);
    m_coilTimer.setInterval(qMax(1, m_coilPeriodUs / 1000));
}

void MotorSimulator::setAnnouncementPeriod(int ms)
{
    m_announceTimer.setInterval(qMax(ms, 0));
    if (ms <= 0)
        m_announceTimer.stop();
    else if (m_mode == Mode::Application)
        m_announceTimer.start();
}

void MotorSimulator::setTelemetryPeriod(int ms)
{
    m_telemetryTimer.setInterval(qMax(ms, 0));
    if (ms <= 0)
        m_telemetryTimer.stop();
    else if (m_mode == Mode::Application && !m_fullLoad)
        m_telemetryTimer.start();
}

void MotorSimulator::setFault(Fault fault, CmdType onlyFor, int skip)
{
    m_fault = fault;
    m_faultCommand = onlyFor;
    m_faultSkip = qMax(skip, 0);
}

void MotorSimulator::setCommandError(CmdType command, uint8_t code, int times, int skip)
{
    m_commandErrors.insert(uint8_t(command), {code, times, qMax(skip, 0)});
}

void MotorSimulator::setParameter(quint16 index, quint16 type, quint32 value)
{
    QByteArray bytes(4, '\0');
    qToLittleEndian(value, bytes.data());
    setParameterBytes(index, type, bytes);
}

void MotorSimulator::setParameterBytes(quint16 index, quint16 type, const QByteArray &value4)
{
    Parameter p;
    p.type = type;
    p.value = value4.left(4);
    p.value.append(QByteArray(4 - p.value.size(), '\0'));
    m_parameters.insert(index, p);
}

void MotorSimulator::setParameterEmpty(quint16 index, quint16 type)
{
    Parameter p;
    p.type = type;
    p.empty = true;
    m_parameters.insert(index, p);
}

std::optional<MotorSimulator::Parameter> MotorSimulator::parameter(quint16 index) const
{
    const auto it = m_parameters.constFind(index);
    if (it == m_parameters.constEnd())
        return std::nullopt;
    return *it;
}

quint32 MotorSimulator::unlockKey(quint32 nonce)
{
    const quint32 mixed = nonce * 0x9E3779B1u;
    return ((mixed << 13) | (mixed >> 19)) ^ 0x5A17C0DEu;
}

void MotorSimulator::framesReceived()
{
    // The device may be deleted by a slot reached from here (stop from a test): re-check.
    while (m_device && m_device->framesAvailable() > 0) {
        const QCanBusFrame frame = m_device->readFrame();
        if (frame.frameType() != QCanBusFrame::DataFrame || !frame.isValid())
            continue;
        handleFrame(frame);
    }
}

void MotorSimulator::handleFrame(const QCanBusFrame &frame)
{
    const uint32_t id = frame.frameId();
    if (id == 0x100 && !frame.hasExtendedFrameFormat()) {
        if (m_mode == Mode::Bootloader || m_legacy)
            receiveBlockPiece(frame.payload());
        return;
    }
    if (m_mode == Mode::Application && id == m_canId)
        handleControlMessage(frame.payload());
}

void MotorSimulator::handleControlMessage(const QByteArray &payload)
{
    static const QByteArray bootRequest = QByteArray::fromHex("000040");
    if (payload == bootRequest) {
        if (m_legacy) {
            qCDebug(lcSim) << "boot-mode request ignored by the legacy firmware";
            return;
        }
        qCDebug(lcSim) << "boot-mode request";
        enterBootloader();
        return;
    }
    m_lastControl = payload;
}

void MotorSimulator::sendFrame(uint32_t id, const QByteArray &payload, bool extended)
{
    QCanBusFrame frame(id, payload);
    frame.setExtendedFrameFormat(extended || id > 0x7FF);
    sendFrame(frame);
}

void MotorSimulator::sendFrame(const QCanBusFrame &frame)
{
    if (!m_device || m_device->state() != QCanBusDevice::ConnectedState)
        return;
    if (!m_device->writeFrame(frame)) {
        qCDebug(lcSim) << "write failed:" << m_device->errorString();
        return;
    }
    ++m_framesSent;
}

void MotorSimulator::announce()
{
    if (m_mode != Mode::Application)
        return;
    QByteArray payload(4, '\0');
    qToBigEndian(quint16(m_canId), payload.data());
    qToBigEndian(quint16(m_txId), payload.data() + 2);
    sendFrame(AnnouncementId, payload, true);
}

void MotorSimulator::sendTelemetry()
{
    if (m_mode != Mode::Application)
        return;
    for (const QCanBusFrame &frame : telemetryRound())
        sendFrame(frame);
}

void MotorSimulator::fillBus()
{
    if (m_mode != Mode::Application || !m_device)
        return;
    const qint64 now = steadyNsecs();
    // Time the bus spent idle (the thread was busy elsewhere) cannot be made up for.
    m_busFreeAtNs = qMax(m_busFreeAtNs, now);
    while (m_busFreeAtNs < now + FullLoadLeadNs) {
        if (m_roundNext >= m_round.size()) {
            m_round = telemetryRound();
            m_roundNext = 0;
        }
        const QCanBusFrame &frame = m_round.at(m_roundNext++);
        sendFrame(frame);
        // A backend without a known rate still advances: the loop must end.
        m_busFreeAtNs += qMax<qint64>(CanWire::frameDurationNs(frame, m_bitRate), 1000);
    }
}

QVector<QCanBusFrame> MotorSimulator::telemetryRound()
{
    ++m_tick;
    const double t = m_tick * 0.05;
    const int rpm = int(3000 + 400 * std::sin(t));
    const int torque = int(25 + 10 * std::sin(t * 0.7));
    // The last control message shows in message 0, as the motor understood it.
    const ControlRequest control = controlRequest(m_lastControl);
    QByteArray m0(8, '\0');
    putInt16(m0, 0, control.value);
    const int state = control.enabled ? 2 : 1; // Run or Idle
    m0[2] = char((control.speedControl ? 0x01 : 0) | (control.motorMode << 2) |
                 (control.enabled ? 0x20 : 0) | (state << 6));
    putInt16(m0, 3, torque);
    putInt16(m0, 5, rpm * 10);
    m0[7] = char(40 + (m_tick / 50) % 10);
    // Message 1: peak current, power, absolute position.
    QByteArray m1(6, '\0');
    putInt16(m1, 0, int(60 + 5 * std::sin(t * 1.3)));
    putInt16(m1, 2, int(torque * rpm * 0.1047));
    putInt16(m1, 4, int((m_tick * 37) % 32768));
    // Messages 2 and 3: warning and error bits; an occasional warning.
    QByteArray m2(8, '\0');
    if ((m_tick / 20) % 5 == 4)
        m2[0] = 0x04;
    const QByteArray m3(8, '\0');
    // Message 4: position, angle, Hall sector, DC voltage, CPU time.
    QByteArray m4(8, '\0');
    putInt16(m4, 0, int((m_tick * 131) & 0xFFFF));
    putInt16(m4, 2, int((m_tick * 977) % 3600));
    putInt16(m4, 4, int(1 + m_tick % 6));
    m4[6] = char(48);
    m4[7] = char(35 + m_tick % 7);
    // Message 5: temperatures.
    QByteArray m5(8, '\0');
    for (int i = 0; i < 8; ++i)
        m5[i] = char(30 + i + int(3 * std::sin(t + i)));
    // Message 6: peak currents per inverter, Id, Iq.
    QByteArray m6(8, '\0');
    for (int i = 0; i < 4; ++i)
        m6[i] = char(20 + int(5 * std::sin(t + i)));
    putInt16(m6, 4, int(-5 + 2 * std::sin(t)));
    putInt16(m6, 6, int(40 + 8 * std::sin(t * 0.7)));
    // Messages 7 and 8: phase currents.
    QByteArray m7(8, '\0');
    for (int i = 0; i < 8; ++i)
        m7[i] = char(int(50 * std::sin(t * 4 + i * 2.0944)));
    QByteArray m8(5, '\0');
    for (int i = 0; i < 5; ++i)
        m8[i] = char(int(50 * std::sin(t * 4 + (i + 8) * 2.0944)));

    const QByteArray messages[] = {m0, m1, m2, m3, m4, m5, m6, m7, m8};
    QVector<QCanBusFrame> round;
    round.reserve(9 + m_otherTraffic.size());
    for (uint32_t k = 0; k < 9; ++k) {
        QCanBusFrame frame(m_txId + k, messages[k]);
        frame.setExtendedFrameFormat(m_extended || m_txId + k > 0x7FF);
        round.append(frame);
    }
    round += m_otherTraffic;
    return round;
}

void MotorSimulator::sendCoilSamples()
{
    // A timer turn may come late, or the period be shorter than a turn: every sample due goes.
    const qint64 due =
        qMin<qint64>(m_coilSamples, m_coilClock.nsecsElapsed() / (m_coilPeriodUs * 1000LL));
    while (m_coilSent < due)
        sendCoilSample();
    if (m_coilSent >= m_coilSamples)
        m_coilTimer.stop();
}

void MotorSimulator::sendCoilSample()
{
    const double t = m_coilSent;
    const double current = 4.0 * (1.0 - std::exp(-t / 12.0)) + 0.05 * std::sin(t * 0.9);
    for (int set = 0; set < CoilSets; ++set) {
        const int bits = (m_coilTestMask >> (3 * set)) & 0x7;
        if (!bits)
            continue;
        // Driven phases carry the current; the three phases of a set always sum to zero.
        double phase[3];
        double sum = 0;
        for (int p = 0; p < 3; ++p) {
            phase[p] = (bits & (1 << p)) ? current : 0.0;
            sum += phase[p];
        }
        QByteArray payload(8, '\0');
        putFloat(payload, 0, float(phase[0] - sum / 3));
        putFloat(payload, 4, float(phase[2] - sum / 3));
        sendFrame(CoilTraceBaseId + uint32_t(set + 1), payload, false);
    }
    ++m_coilSent;
}
