#pragma once

#include "command.h"

#include <QByteArray>
#include <QObject>

#include <cstdint>

// One block of the bootloader protocol: built for sending, or parsed from received bytes.
class Frame : public QObject
{
    Q_OBJECT
public:
    enum frameType : uint8_t {
        I_block = 0xA0, // information block, host to bootloader
        R_block = 0x50, // response block, bootloader to host
    };
    Q_ENUM(frameType)

    enum zm_cmd_error_code : uint8_t {
        CMD_ERROR_NONE = 0,
        CMD_ERROR_VERIFY_FAILED = 1,
        CMD_ERROR_WRONG_ADDRESS_SPACE = 2,
        CMD_ERROR_SEQUENCE_FAILED = 3,
        CMD_ERROR_CRC = 4,
        CMD_ERROR_INVALID_FRAME = 5, // also: no valid reply came
        CMD_ERROR_APPLICATION_NOT_FOUND = 6,
        CMD_ERROR_WRONG_PARAMETER_NDX = 7,
        CMD_ERROR_PARAMETER_EMPTY = 8,
    };
    Q_ENUM(zm_cmd_error_code)

    // PCB bits below the block type.
    enum : uint8_t {
        PCB_CHAINING = 0x01,
        PCB_CRC = 0x02,
        PCB_TYPE_MASK = 0xF0,
    };
    static constexpr int HeaderSize = 4;
    static constexpr int CrcSize = 2;
    static constexpr int MaxLength = 0xFFFF;

    Frame(frameType type, bool enable_crc);
    explicit Frame(const QByteArray &data);

    void setCommand(const Command &cmd);
    void setChaining(bool chaining);
    void setSequence(uint8_t sequence);

    const QByteArray &getFrame() const { return m_frame; }
    frameType getType() const { return m_type; }
    uint8_t getSequence() const { return m_sequence; }
    uint16_t getCrc() const { return m_crc; }
    bool isCrcEnabled() const { return m_crcEnabled; }
    CmdType getCommandType() const { return m_commandType; }
    int32_t getLength() const { return m_length; }
    const QByteArray &getDataCmdData() const { return m_data; }

    bool isComplete() { return m_consistent; }
    bool checkCrc();
    uint16_t calculateCrc();
    void updateCrc();

    // Name of an error code, e.g. "CMD_ERROR_CRC"; the number for codes outside the table.
    static QByteArray errorName(uint8_t code);
    // What an error code means, in words for the operator ("verification failed").
    static QString errorText(uint8_t code);

private:
    QByteArray m_frame;
    uint8_t m_pcb = 0;
    frameType m_type = I_block;
    bool m_crcEnabled = false;
    bool m_crcAppended = false;
    uint8_t m_sequence = 0;
    uint16_t m_crc = 0;
    QByteArray m_data;
    int32_t m_length = 0;
    CmdType m_commandType = CMD_TYPE_NONE;
    bool m_consistent = false;
};
