// The coil-test firmware: the coils switched on, a capture started, and its traces sent.
#include "motorsimulator.h"

#include "frame.h"

#include <QtEndian>

#include <cmath>

namespace {
constexpr int CoilSets = 4;

void putFloat(QByteArray &bytes, int offset, float value)
{
    quint32 raw;
    static_assert(sizeof(raw) == sizeof(value), "IEEE single precision expected");
    memcpy(&raw, &value, sizeof(raw));
    qToLittleEndian(raw, bytes.data() + offset);
}
} // namespace

void MotorSimulator::setCoilSamplePeriodUs(int us)
{
    m_coilPeriodUs = qMax(us, 1);
    m_coilTimer.setInterval(qMax(1, m_coilPeriodUs / 1000));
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

MotorSimulator::Reply MotorSimulator::executeCoilTest(const QByteArray &payload)
{
    if (payload.size() != 4)
        return {CMD_TYPE_ERROR, QByteArray(1, char(Frame::CMD_ERROR_INVALID_FRAME))};
    const quint16 mask = qFromLittleEndian<quint16>(payload.constData());
    if (mask > 0x0FFF)
        return {CMD_TYPE_ERROR, QByteArray(1, char(Frame::CMD_ERROR_INVALID_FRAME))};
    m_coilTestMask = mask;
    m_coilSignalTime = qFromLittleEndian<quint16>(payload.constData() + 2);
    return {CMD_TYPE_ACK, {}};
}
