// Auto-detect, the normal-mode control message and the coil-test commands.
#include "zelcommunication.h"

#include "linklog.h"

#include <QCanBus>
#include <QtEndian>

namespace {
const uint32_t DetectBitRates[] = {125000, 250000, 500000};
} // namespace

bool ZelCommunication::AutoDetect()
{
    if (refused("AutoDetect"))
        return false;
    closeDevice();
    m_detectReport.clear();
    m_detectedInBootloader = false;
    m_detectOpenedAdapter = false;
    if (!createDevice()) {
        m_detectReport = m_openError;
        return false;
    }
    QStringList heard;
    const QList<QCanBusDevice::Filter> filters{
        dataFilter(AnnouncementId, QCanBusDevice::Filter::MatchExtendedFormat)};
    device->setConfigurationParameter(QCanBusDevice::RawFilterKey, QVariant::fromValue(filters));

    for (const uint32_t rate : DetectBitRates) {
        if (m_cancelled)
            break;
        qCDebug(lcLink) << "Detecting in baudrate " << rate;
        const QString kbits = QStringLiteral("%1 kbit/s").arg(rate / 1000);
        device->setConfigurationParameter(QCanBusDevice::BitRateKey, QString::number(rate));
        if (!device->connectDevice()) {
            heard.append(QStringLiteral("%1: the adapter did not open (%2)")
                             .arg(kbits, device->errorString()));
            continue;
        }
        // The window starts once the adapter is on the bus, not while it still connects.
        if (!waitUntilConnected()) {
            if (!m_cancelled)
                heard.append(
                    QStringLiteral("%1: the adapter did not connect (%2)")
                        .arg(kbits, device->state() == QCanBusDevice::ConnectingState
                                        ? QStringLiteral("not within %1 ms").arg(m_timing.connectMs)
                                        : device->errorString()));
            disconnectOnPurpose(true);
            continue;
        }
        m_detectOpenedAdapter = true;
        // What the adapter still holds was heard at the rate before (read late on a busy PC):
        // an announcement among it must not be taken for one at this rate.
        int stale = 0;
        for (; device->framesAvailable() > 0; ++stale)
            readTraced();
        if (stale > 0)
            qCDebug(lcLink) << "ZEL: " << stale << "frames from the rate before dropped";
        QCanBusFrame frame;
        int dataFrames = 0;
        int errorFrames = 0;
        if (waitForAnnouncement(frame, &dataFrames, &errorFrames)) {
            const QByteArray p = frame.payload();
            auto byteAt = [&p](int i) { return i < p.size() ? quint32(quint8(p[i])) : 0u; };
            detected_rx = (byteAt(0) << 8) | byteAt(1);
            detected_tx = (byteAt(2) << 8) | byteAt(3);
            detected_baudrate = rate;
            closeDevice();
            return true;
        }
        if (dataFrames > 0)
            heard.append(QStringLiteral("%1: %2 frames, none of them the motor's announcement")
                             .arg(kbits)
                             .arg(dataFrames));
        else if (errorFrames > 0)
            heard.append(
                QStringLiteral("%1: only error frames (the bus runs at another rate)").arg(kbits));
        else
            heard.append(QStringLiteral("%1: nothing").arg(kbits));
        // The same device connects at the next rate, which it refuses until it is off the bus.
        disconnectOnPurpose(true);
    }
    closeDevice();
    if (m_cancelled)
        m_detectReport = QStringLiteral("Cancelled.");
    else if (!m_detectOpenedAdapter)
        m_detectReport = QStringLiteral("The adapter did not open at any rate: %1.")
                             .arg(heard.join(QStringLiteral("; ")));
    else
        m_detectReport = QStringLiteral("Listened for %1 ms at each rate. Heard: %2. 1000 kbit/s "
                                        "is not searched: for a motor at that rate, choose it and "
                                        "open the connection.")
                             .arg(m_timing.detectListenMs)
                             .arg(heard.join(QStringLiteral("; ")));
    return false;
}

bool ZelCommunication::DetectBootloader()
{
    if (refused("DetectBootloader"))
        return false;
    closeDevice();
    m_detectReport.clear();
    m_detectedInBootloader = false;
    m_detectOpenedAdapter = false;
    qCDebug(lcLink) << "ZEL: "
                    << "Detect: asking for a bootloader's version at each rate (frames are sent)";
    QStringList notOpened;
    for (const uint32_t rate : DetectBitRates) {
        if (m_cancelled)
            break;
        if (probeBootloader(rate)) {
            detected_baudrate = rate;
            m_detectedInBootloader = true;
            m_detectReport = QStringLiteral("The motor waits in its bootloader at %1 kbit/s: it "
                                            "answered a version read there (a bootloader does "
                                            "not announce itself).")
                                 .arg(rate / 1000);
            return true;
        }
        if (!m_openError.isEmpty())
            notOpened.append(QStringLiteral("%1 kbit/s: the adapter did not open (%2)")
                                 .arg(rate / 1000)
                                 .arg(m_openError));
    }
    if (m_cancelled)
        m_detectReport = QStringLiteral("Cancelled.");
    else if (!m_detectOpenedAdapter)
        m_detectReport = QStringLiteral("The adapter did not open at any rate: %1.")
                             .arg(notOpened.join(QStringLiteral("; ")));
    else
        m_detectReport = QStringLiteral("No bootloader answered a version read at 125, 250 or "
                                        "500 kbit/s (one was sent at each).");
    return false;
}

bool ZelCommunication::probeBootloader(uint32_t rate)
{
    closeDevice();
    if (!OpenZelMotor(rate))
        return false;
    m_detectOpenedAdapter = true;
    qCDebug(lcLink) << "ZEL: "
                    << "Detect: a bootloader version read sent at" << rate << "bit/s";
    QString version;
    // Any reply counts, an error too: only a bootloader answers on its identifier.
    const bool answered =
        ReadBootloaderVersion(version, m_timing.bootloaderProbeMs) || lastExchangeAnswered();
    closeDevice();
    return answered;
}

bool ZelCommunication::waitForAnnouncement(QCanBusFrame &announcement, int *dataFrames,
                                           int *errorFrames)
{
    // Other 29-bit traffic of the motor may come first: only the window's end gives up a rate.
    bool found = false;
    bool anyFrame = false;
    const auto examine = [&]() -> bool {
        while (device->framesAvailable() > 0) {
            const QCanBusFrame frame = readTraced();
            // At a wrong bit rate the controller reports errors instead of frames.
            if (frame.frameType() == QCanBusFrame::ErrorFrame)
                ++*errorFrames;
            if (frame.frameType() != QCanBusFrame::DataFrame || !frame.isValid())
                continue;
            anyFrame = true;
            ++*dataFrames;
            qCDebug(lcLink) << "CANID: " << frame.frameId();
            if (frame.frameId() == AnnouncementId && frame.hasExtendedFrameFormat()) {
                announcement = frame;
                found = true;
                return true;
            }
        }
        return device->state() == QCanBusDevice::UnconnectedState;
    };
    waitFor(examine, m_timing.detectListenMs, "announcement");
    if (!anyFrame)
        qCDebug(lcLink) << "CANID: " << 0;
    return found;
}

QByteArray ZelCommunication::motorPollPayload(uint8_t mode_selection, int16_t control_value,
                                              uint8_t sw_enable, uint8_t control_mode,
                                              uint8_t debug_mode)
{
    const uint16_t value = uint16_t(control_value);
    QByteArray payload(3, '\0');
    payload[0] = char(value & 0xFF);
    payload[1] = char(value >> 8);
    payload[2] =
        char(uint8_t(control_mode | (mode_selection << 2) | (sw_enable << 5) | (debug_mode << 7)));
    return payload;
}

bool ZelCommunication::SendMotorPoll(uint16_t CANID, uint8_t mode_selection, int16_t control_value,
                                     uint8_t sw_enable, uint8_t control_mode, uint8_t debug_mode,
                                     bool isExtended)
{
    // A poll runs from a timer, every few milliseconds: it hands one frame to the adapter and
    // waits for nothing, neither for the bus nor for the pause and retries that bootloader
    // blocks need. It touches nothing of an exchange waiting for its reply (numbering, reply
    // buffer), so it goes out during such a wait. Not during the other waits: the adapter
    // reports a failed transmission without naming the frame, so a failed poll would pass for
    // a bootloader piece that failed, and that piece would go out twice; and auto-detect or a
    // connect have the adapter at a rate the motor may not be using.
    if (!device || device->state() != QCanBusDevice::ConnectedState || sendingStopped())
        return false;
    if (m_wait && !m_awaitingReply)
        return false;
    QCanBusFrame frame;
    frame.setExtendedFrameFormat(isExtended);
    // Identifiers above 0x7FF switch the frame to 29-bit format.
    frame.setFrameId(CANID);
    frame.setPayload(
        motorPollPayload(mode_selection, control_value, sw_enable, control_mode, debug_mode));
    return writeTraced(frame);
}

bool ZelCommunication::SendMotorPollWritten(uint16_t CANID, uint8_t mode_selection,
                                            int16_t control_value, uint8_t sw_enable,
                                            uint8_t control_mode, uint8_t debug_mode,
                                            bool isExtended)
{
    // The link keeps one wait at a time: during another one, the message goes as a poll does.
    if (m_wait)
        return SendMotorPoll(CANID, mode_selection, control_value, sw_enable, control_mode,
                             debug_mode, isExtended);
    // Not refused when a workflow was cancelled: leaving cancels, and this message is part of
    // leaving.
    if (!device)
        return false;
    QCanBusFrame frame;
    frame.setExtendedFrameFormat(isExtended);
    frame.setFrameId(CANID);
    frame.setPayload(
        motorPollPayload(mode_selection, control_value, sw_enable, control_mode, debug_mode));
    return writeCanFrame(frame);
}

bool ZelCommunication::SetCoilEnable(uint16_t cfg_bits)
{
    if (refused("SetCoilEnable") || !device)
        return false;
    QByteArray payload(2, '\0');
    qToLittleEndian(cfg_bits, payload.data());
    prepareAndSendFrame(CMD_TYPE_COIL_ENABLE, payload, false);
    return waitForResponse(CMD_TYPE_ACK, m_timing.coilMs);
}

bool ZelCommunication::StartCoilTest(uint16_t cfg_bits, uint16_t ctrl_sign_time)
{
    if (refused("StartCoilTest") || !device)
        return false;
    QByteArray payload(4, '\0');
    qToLittleEndian(cfg_bits, payload.data());
    qToLittleEndian(ctrl_sign_time, payload.data() + 2);
    prepareAndSendFrame(CMD_TYPE_COIL_TEST, payload, false);
    return waitForResponse(CMD_TYPE_ACK, m_timing.coilMs);
}
