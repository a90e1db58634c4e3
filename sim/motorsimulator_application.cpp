// The motor's application: its announcement, its telemetry (at a period or as much as the bus
// carries) and the control messages it obeys, the boot-mode request among them.
#include "motorsimulator.h"

#include "canwire.h"
#include "simlog.h"

#include <QtEndian>

#include <chrono>
#include <cmath>

namespace {
// Full load: how far ahead of the bus the frames are handed out. The lead covers the time the
// host's window keeps the shared thread busy between two turns.
constexpr qint64 FullLoadLeadNs = 20 * 1000 * 1000;

void putInt16(QByteArray &bytes, int offset, int value)
{
    bytes[offset] = char(value & 0xFF);
    bytes[offset + 1] = char((value >> 8) & 0xFF);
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
