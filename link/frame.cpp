/*
 * Builds and parses bootloader frames. A frame is a control byte, a sequence byte and two length
 * bytes (low byte first), then the command field, then an optional CRC with its low byte first.
 * The building constructor holds only the control byte until setCommand lays out the whole frame.
 * setChaining and setSequence then patch header bytes, and each rebuilds the trailing CRC. The
 * parsing constructor reads the fields from the bytes and leaves checkCrc to compare the received
 * CRC with one computed over what arrived.
 */
#include "frame.h"

#include <QMetaEnum>

#include <stdexcept>

Frame::Frame(frameType type, bool enable_crc)
    : m_pcb(uint8_t(type | (enable_crc ? PCB_CRC : 0)))
    , m_type(type)
    , m_crcEnabled(enable_crc)
{
    m_frame.append(char(m_pcb));
}

Frame::Frame(const QByteArray &data)
    : m_frame(data)
{
    // Empty input leaves every field as initialised; the frame keeps no bytes.
    if (data.isEmpty())
        return;
    m_pcb = uint8_t(data[0]);
    m_type = frameType(m_pcb & PCB_TYPE_MASK);
    m_crcEnabled = (m_pcb & PCB_CRC) != 0;
    // Input too short for the header (and the CRC, when flagged) keeps only the control byte's
    // type and CRC flag.
    if (data.size() < (m_crcEnabled ? HeaderSize + CrcSize : HeaderSize))
        return;
    m_sequence = uint8_t(data[1]);
    // Length bytes 0x10, 0x01 give 16 + 256 = 272.
    m_length = int32_t(uint8_t(data[2])) + 256 * int32_t(uint8_t(data[3]));
    if (m_crcEnabled) {
        // Taken from the very end: trailing bytes beyond one frame make the check fail.
        m_crcAppended = true;
        m_crc = uint16_t(uint8_t(data[data.size() - 2]) | (uint8_t(data[data.size() - 1]) << 8));
        m_data = data.mid(HeaderSize, data.size() - HeaderSize - CrcSize);
    } else {
        m_data = data.mid(HeaderSize);
    }
    // Fewer payload bytes than the length field names mark the frame inconsistent; more are
    // accepted.
    m_consistent = m_data.size() >= m_length;
    m_commandType = data.size() > HeaderSize ? CmdType(uint8_t(data[HeaderSize])) : CMD_TYPE_NONE;
}

void Frame::setCommand(const Command &cmd)
{
    const QByteArray &field = cmd.getData();
    // Throws std::out_of_range before any member changes, so a refused command leaves the frame as
    // it was.
    if (field.size() > MaxLength)
        throw std::out_of_range("Data out of range.");
    m_data = field;
    m_length = field.size();
    m_commandType = field.isEmpty() ? CMD_TYPE_NONE : CmdType(uint8_t(field[0]));

    m_frame.clear();
    m_frame.reserve(HeaderSize + m_length + CrcSize);
    m_frame.append(char(m_pcb));
    m_frame.append(char(m_sequence));
    m_frame.append(char(m_length & 0xFF));
    m_frame.append(char((m_length >> 8) & 0xFF));
    m_frame.append(m_data);
    // The frame was just rebuilt without a CRC, so updateCrc must not chop two bytes off it.
    m_crcAppended = false;
    updateCrc();
}

void Frame::setChaining(bool chaining)
{
    m_pcb = chaining ? uint8_t(m_pcb | PCB_CHAINING) : uint8_t(m_pcb & ~PCB_CHAINING);
    m_frame[0] = char(m_pcb);
    updateCrc();
}

void Frame::setSequence(uint8_t sequence)
{
    m_sequence = sequence;
    // setSequence can run before setCommand, when the frame holds only the control byte; resize
    // pads with a zero byte so index 1 exists.
    if (m_frame.size() < 2)
        m_frame.resize(2);
    m_frame[1] = char(sequence);
    updateCrc();
}

uint16_t Frame::calculateCrc()
{
    // An odd length field gets a zero byte on a copy, so the checksum covers an even count while
    // m_frame itself is unchanged.
    if (m_length % 2 != 0) {
        QByteArray padded = m_frame;
        padded.append('\0');
        return qChecksum(padded.constData(), uint(padded.size()) & 0xFFFF);
    }
    return qChecksum(m_frame.constData(), uint(m_frame.size()) & 0xFFFF);
}

void Frame::updateCrc()
{
    if (!m_crcEnabled)
        return;
    // m_crcAppended says whether the last two bytes are a CRC to strip before recomputing.
    if (m_crcAppended)
        m_frame.chop(CrcSize);
    m_crc = calculateCrc();
    m_frame.append(char(m_crc & 0xFF));
    m_frame.append(char(m_crc >> 8));
    m_crcAppended = true;
}

bool Frame::checkCrc()
{
    if (!m_crcEnabled)
        return true;
    // The received CRC is replaced by the computed one in m_frame; m_crc keeps the received value
    // for the comparison.
    if (m_crcAppended)
        m_frame.chop(CrcSize);
    const uint16_t computed = calculateCrc();
    m_frame.append(char(computed & 0xFF));
    m_frame.append(char(computed >> 8));
    m_crcAppended = true;
    return computed == m_crc;
}

QString Frame::errorText(uint8_t code)
{
    switch (code) {
    case CMD_ERROR_NONE:
        return QStringLiteral("no error");
    case CMD_ERROR_VERIFY_FAILED:
        return QStringLiteral("verification failed");
    case CMD_ERROR_WRONG_ADDRESS_SPACE:
        return QStringLiteral("address outside the application area");
    case CMD_ERROR_SEQUENCE_FAILED:
        return QStringLiteral("block out of sequence");
    case CMD_ERROR_CRC:
        return QStringLiteral("checksum mismatch");
    case CMD_ERROR_INVALID_FRAME:
        return QStringLiteral("invalid command");
    case CMD_ERROR_APPLICATION_NOT_FOUND:
        return QStringLiteral("no application on the motor");
    case CMD_ERROR_WRONG_PARAMETER_NDX:
        return QStringLiteral("no parameter of that index");
    case CMD_ERROR_PARAMETER_EMPTY:
        return QStringLiteral("the parameter holds no value");
    default:
        return QStringLiteral("error code %1").arg(code);
    }
}

QByteArray Frame::errorName(uint8_t code)
{
    const char *name = QMetaEnum::fromType<zm_cmd_error_code>().valueToKey(code);
    // Codes with no enumerator name come back as their decimal number, so every code yields some
    // text.
    return name ? QByteArray(name) : QByteArray::number(code);
}
