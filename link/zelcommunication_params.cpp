// Parameter transfer and the secure commands.
#include "zelcommunication.h"

#include "linklog.h"

#include <QtEndian>

namespace {
constexpr int ReadReplySize = 10; // command byte, id, type, one spare byte, four value bytes
} // namespace

bool ZelCommunication::WriteParameterImage(const QByteArray &image, int timeout_ms)
{
    QByteArray payload = image;
    prepareAndSendFrame(CMD_TYPE_PARAMETER_WRITE, payload, false);
    if (waitForResponse(CMD_TYPE_ACK, timeout_ms))
        return true;
    qCDebug(lcLink) << "ZEL: "
                    << "Error writing parameters";
    return false;
}

ZelCommunication::zm_parameter_read_status
ZelCommunication::ReadParameter(quint8 ndx, zm_flash_data_parameter_t &param, int timeout_ms)
{
    QByteArray payload;
    payload.append('\0');
    payload.append(char(ndx));
    prepareAndSendFrame(CMD_TYPE_PARAMETER_READ, payload, false);
    Frame::zm_cmd_error_code error = Frame::CMD_ERROR_NONE;
    if (!waitForResponseError(CMD_TYPE_PARAMETER_READ, error, timeout_ms)) {
        switch (error) {
        case Frame::CMD_ERROR_WRONG_PARAMETER_NDX:
            qCDebug(lcLink) << "ZEL: "
                            << "Error wrong parameter index";
            return WrongIndex;
        case Frame::CMD_ERROR_PARAMETER_EMPTY:
            qCDebug(lcLink) << "ZEL: "
                            << "Error empty parameter";
            return Empty;
        default:
            if (error >= Frame::CMD_ERROR_VERIFY_FAILED &&
                error <= Frame::CMD_ERROR_APPLICATION_NOT_FOUND) {
                qCDebug(lcLink) << "ZEL: "
                                << "Error reading parameters";
                return CommError;
            }
            // Codes the protocol does not name (0, or past the table): what arrived is read as a
            // reply, and its size decides.
            break;
        }
    }
    // The command byte too: an error block of ten bytes is not a parameter.
    if (rx_data.size() != ReadReplySize || uint8_t(rx_data[0]) != CMD_TYPE_PARAMETER_READ) {
        qCDebug(lcLink) << "ZEL: "
                        << "Wrong data size";
        return CommError;
    }
    param.id = qFromBigEndian<quint16>(rx_data.constData() + 1);
    param.type = qFromBigEndian<quint16>(rx_data.constData() + 3);
    param.value = rx_data.mid(6, 4);
    if (param.id == EmptyParameterId) {
        qCDebug(lcLink) << "ZEL: "
                        << "Empty value";
        return Empty;
    }
    return Ok;
}

bool ZelCommunication::GetNonce(uint32_t &nonce, int timeout_ms)
{
    nonce = 0;
    QByteArray payload;
    prepareAndSendFrame(CMD_TYPE_GET_NONCE, payload, false);
    if (!waitForResponse(CMD_TYPE_GET_NONCE, timeout_ms))
        return false;
    // Bytes a short reply lacks count as 0; nothing is read past the reply.
    for (int i = 0; i < 4 && 1 + i < rx_data.size(); ++i)
        nonce |= uint32_t(uint8_t(rx_data[1 + i])) << (8 * i);
    return true;
}

bool ZelCommunication::ExecuteSecureCmd(uint32_t nonce, uint8_t cmd, int timeout_ms)
{
    QByteArray payload(5, '\0');
    payload[0] = char(cmd);
    qToLittleEndian<quint32>(nonce, payload.data() + 1);
    prepareAndSendFrame(CMD_TYPE_SECURE_PERFORM, payload, false);
    return waitForResponse(CMD_TYPE_ACK, timeout_ms);
}
