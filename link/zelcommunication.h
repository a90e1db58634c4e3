#pragma once

#include "frame.h"

#include <QByteArray>
#include <QCanBusDevice>
#include <QCanBusFrame>
#include <QObject>
#include <QString>

#include <cstdint>

// The one connection to the motor: owns the CAN adapter, sends bootloader blocks cut into CAN
// frames, waits for and validates the replies, and hands every other received frame on.
class ZelCommunication : public QObject
{
    Q_OBJECT
public:
    // Identifiers of the bootloader protocol (11-bit).
    enum : uint32_t {
        BootloaderRxId = 0x100, // host to bootloader
        BootloaderTxId = 0x101, // bootloader to host
    };
    static constexpr int CanPayloadMax = 8;
    static constexpr int WriteWaitMs = 1000;       // per CAN frame, waitForFramesWritten
    static constexpr int InterFramePauseUs = 2000; // the bootloader needs this gap between frames
    static constexpr int MaxWriteAttempts = 32;    // per CAN frame before the send is abandoned
    static constexpr int ConnectTimeoutMs = 3000;  // for backends that connect asynchronously

    ZelCommunication();
    ~ZelCommunication() override;

    // Backend chosen by ZEL_CAN_PLUGIN / ZEL_CAN_INTERFACE, default the PEAK adapter.
    static QString canPlugin();
    static QString canInterface();

    bool OpenZelMotor(uint32_t can_baudrate);
    void CloseZelMotor();
    void setExtendedFrame(bool extended) { isExFrame = extended; }
    bool isOpen() const { return device != nullptr; }

    void prepareAndSendFrame(CmdType type, QByteArray &data, bool chaining);
    bool waitForResponse(CmdType type, int timeout_ms);
    bool waitForResponseError(CmdType type, Frame::zm_cmd_error_code &error, int timeout_ms);
    bool isFrameValid(Frame &frame);

    // The reply's command field after a successful wait.
    const QByteArray &rxData() const { return rx_data; }

    // Boot mode, versions, production info and reset (zelcommunication_boot.cpp).
    // Payload of the old switch command: the fixed pair its bootloaders accept.
    enum : uint8_t {
        OldSwitchVn = 0xCA,
        OldSwitchPr = 0xBE,
    };
    static constexpr int OldSwitchTimeoutMs = 1000;
    static constexpr int ResetTimeoutMs = 500;

    bool BootModeCtrlPck(uint16_t CANID);
    bool BootModeCommandOld();
    bool ReadBootloaderVersion(QString &ver, int timeout_ms);
    bool ReadApplicationVersion(QString &ver, int timeout_ms);
    bool ReadProductionInfo(QString &info, int timeout_ms);
    bool WriteProductionInfo(QString &info, int timeout_ms);
    bool ResetDevice();
    // The text of a reply's command field: the payload up to its first zero byte, without
    // surrounding white space, as UTF-8.
    static QString replyText(const QByteArray &field);

    // Auto-detect and motor-mode commands (zelcommunication_motor.cpp).
    static constexpr uint32_t AnnouncementId = 0x1FFFFFFF;
    static constexpr int AutoDetectWindowMs = 1000; // per bit rate
    static constexpr int CoilTimeoutMs = 500;

    bool AutoDetect();
    bool SendMotorPoll(uint16_t CANID, uint8_t mode_selection, int16_t control_value,
                       uint8_t sw_enable, uint8_t control_mode, uint8_t debug_mode,
                       bool isExtended);
    bool SetCoilEnable(uint16_t cfg_bits);
    bool StartCoilTest(uint16_t cfg_bits, uint16_t ctrl_sign_time);
    // The three bytes of the normal-mode control message.
    static QByteArray motorPollPayload(uint8_t mode_selection, int16_t control_value,
                                       uint8_t sw_enable, uint8_t control_mode, uint8_t debug_mode);

    uint16_t data_crc = 0;
    quint32 detected_tx = 0;
    quint32 detected_rx = 0;
    quint32 detected_baudrate = 0;

signals:
    void on_canResponse(uint16_t id, QByteArray &data);
    void on_Debug(QString &text);

public slots:
    void can_framesReceived();

protected:
    QCanBusDevice *device = nullptr;
    Frame m_frame{Frame::I_block, true};
    uint8_t m_frameTxSequence = 0;
    QByteArray rx_data;

public:
    QByteArray fw_application;
    QString boot_version;
    bool isExFrame = false;

private:
    // Bootloader bytes go to rx_data; every other data frame is handed on.
    void dispatchFrame(const QCanBusFrame &frame);
    bool writeCanFrame(const QCanBusFrame &frame);
    // Creates the adapter of the configured backend; logs why when it cannot.
    bool createDevice();
    // A receive filter passing every data frame of one identifier format (mask 0).
    static QCanBusDevice::Filter dataFilter(quint32 frameId,
                                            QCanBusDevice::Filter::FormatFilter format);
    bool waitUntilConnected();
    // One normal-mode message; 29-bit when asked or when the id needs it.
    bool writeMotorFrame(uint16_t id, const QByteArray &payload, bool extended);
    bool readText(CmdType type, QString &text, int timeout_ms);
    // Reads frames until the announcement comes or the window passes.
    bool waitForAnnouncement(QCanBusFrame &announcement);

    // Set when the last send could not put its frame on the bus, so the wait fails at once.
    bool m_sendFailed = false;
};
