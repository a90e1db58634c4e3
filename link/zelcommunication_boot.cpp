// Boot mode, identity texts and reset.
#include "zelcommunication.h"

#include "linklog.h"

QString ZelCommunication::replyText(const QByteArray &field)
{
    QByteArray text = field.mid(1);
    const int zero = text.indexOf('\0');
    if (zero >= 0)
        text.truncate(zero);
    return QString::fromUtf8(text.trimmed());
}

bool ZelCommunication::writeMotorFrame(uint16_t id, const QByteArray &payload, bool extended)
{
    if (refused("motor message") || !device)
        return false;
    QCanBusFrame frame;
    frame.setExtendedFrameFormat(extended);
    // Identifiers above 0x7FF switch the frame to 29-bit format.
    frame.setFrameId(id);
    frame.setPayload(payload);
    return writeCanFrame(frame);
}

bool ZelCommunication::BootModeCtrlPck(uint16_t CANID)
{
    if (!device)
        return false;
    static const QByteArray request = QByteArray::fromHex("000040");
    qCDebug(lcLink).noquote() << "ZEL: Tx: [" + request.toHex(' ') + "]";
    return writeMotorFrame(CANID, request, isExFrame);
}

bool ZelCommunication::BootModeCommandOld()
{
    // Checked before the numbering is touched: it belongs to any exchange that waits.
    if (refused("BootModeCommandOld") || !device)
        return false;
    // Older bootloaders expect this command to start the numbering, whatever went before.
    return restartNumbering() && lastOutcome() == Outcome::Answered;
}

bool ZelCommunication::readText(CmdType type, QString &text, int timeout_ms)
{
    if (!device)
        return false;
    QByteArray payload;
    prepareAndSendFrame(type, payload, false);
    if (!waitForResponse(type, timeout_ms))
        return false;
    text = replyText(rx_data);
    return true;
}

bool ZelCommunication::ReadBootloaderVersion(QString &ver, int timeout_ms)
{
    if (!readText(CMD_TYPE_GET_BOOTLOADER_VERSION, ver, timeout_ms))
        return false;
    boot_version = ver;
    return true;
}

bool ZelCommunication::ReadApplicationVersion(QString &ver, int timeout_ms)
{
    return readText(CMD_TYPE_GET_APPLICATION_VERSION, ver, timeout_ms);
}

bool ZelCommunication::ReadProductionInfo(QString &info, int timeout_ms)
{
    return readText(CMD_TYPE_GET_PRODUCTION_INFO, info, timeout_ms);
}

bool ZelCommunication::WriteProductionInfo(QString &info, int timeout_ms)
{
    if (!device)
        return false;
    QByteArray payload = info.toUtf8();
    prepareAndSendFrame(CMD_TYPE_SET_PRODUCTION_INFO, payload, false);
    if (!waitForResponse(CMD_TYPE_SET_PRODUCTION_INFO, timeout_ms))
        return false;
    // What the device stored, which may differ from what was sent.
    info = replyText(rx_data);
    return true;
}

bool ZelCommunication::ResetDevice()
{
    if (!device)
        return false;
    QByteArray payload;
    prepareAndSendFrame(CMD_TYPE_BOOT, payload, false);
    return waitForResponse(CMD_TYPE_ACK, m_timing.resetMs);
}
