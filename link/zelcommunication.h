#pragma once

#include "blocknumbering.h"
#include "firmwarefile.h"
#include "frame.h"

#include <QByteArray>
#include <QCanBusDevice>
#include <QCanBusFrame>
#include <QObject>
#include <QString>

#include <cstdint>
#include <functional>

class CanTrace;
class QEventLoop;
class QFile;
class ZelParams;

// Download progress: the offset of the chunk just acknowledged, and the application's size.
using fw_download_cb_t = std::function<void(int, int)>;

// The one connection to the motor: owns the CAN adapter, sends bootloader blocks cut into CAN
// frames, waits for and validates the replies, and hands every other received frame on.
//
// Waits run local event loops, so the window keeps painting and a click, a timer or a close can
// reach the link while it waits. The link therefore runs one exchange at a time: a command, an
// open or a close asked for while a wait is under way is refused at once (with a log line) and
// never touches what the waiting exchange uses. cancel() ends the wait under way as a failure and
// refuses every further exchange until clearCancel(), so a workflow of several exchanges stops as
// a whole.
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
    static constexpr int MaxWriteAttempts = 32; // per CAN frame before the send is abandoned

    // The protocol's limits and pause.
    static constexpr int WriteWaitMs = 1000;       // per CAN frame, until the adapter takes it
    static constexpr int InterFramePauseUs = 2000; // the bootloader needs this gap between frames
    static constexpr int ConnectTimeoutMs = 3000;  // for backends that connect asynchronously
    static constexpr int ReadTimeoutMs = 1000;     // versions, production info, nonce, secure
    static constexpr int OldSwitchTimeoutMs = 1000;
    static constexpr int ResetTimeoutMs = 500;
    static constexpr int CoilTimeoutMs = 500;
    static constexpr int ParameterReadTimeoutMs = 3000; // each attempt
    static constexpr int ParameterWriteTimeoutMs = 10000;
    static constexpr int DownloadAckTimeoutMs = 15000; // each acknowledgement, the clear's too
    static constexpr int UpgradeTimeoutMs = 1000;
    static constexpr int AutoDetectWindowMs = 1000; // listening at each bit rate
    // A bootloader answers in milliseconds; a motor that does not within this is not there.
    static constexpr int BootloaderProbeMs = 250;

    ZelCommunication();
    ~ZelCommunication() override;

    // Stops every frame that any link of this process would send from now on, for good. The crash
    // path calls it before it shows anything: the box's event loop keeps timers running (a motor
    // poll among them), and a process that has faulted must not go on steering the motor.
    // Async-signal-safe.
    static void stopAllSending() noexcept;
    static bool sendingStopped() noexcept;

    // Backend chosen by ZEL_CAN_PLUGIN / ZEL_CAN_INTERFACE, default the PEAK adapter.
    static QString canPlugin();
    static QString canInterface();
    // The adapter the operator chose in the window, used where ZEL_CAN_PLUGIN and
    // ZEL_CAN_INTERFACE name none; empty texts take the choice back.
    static void setChosenAdapter(const QString &plugin, const QString &iface);
    // ZEL_CAN_PLUGIN or ZEL_CAN_INTERFACE names the adapter: a choice in the window does not
    // apply.
    static bool adapterFromEnvironment();
    // This link's own adapter, for a program that drives several links at once, one adapter
    // each (zel-cli on several interfaces): the process-wide choice above cannot tell them
    // apart. An empty text leaves that part to canPlugin() or canInterface().
    void setAdapter(const QString &plugin, const QString &iface);
    // The adapter this link opens.
    QString adapterPlugin() const;
    QString adapterInterface() const;

    bool OpenZelMotor(uint32_t can_baudrate);
    void CloseZelMotor();
    void setExtendedFrame(bool extended) { isExFrame = extended; }
    bool isOpen() const { return device != nullptr; }
    // Why the last open failed, in the backend's own words where it gave some; empty after a
    // success.
    QString openError() const { return m_openError; }
    // What the last auto-detect tried and heard, for an operator wondering why it found nothing.
    QString autoDetectReport() const { return m_detectReport; }
    // The bit rate the open device was opened at; 0 when closed.
    uint32_t bitRate() const { return device ? m_bitRate : 0; }
    // Every frame the link sends or receives goes into `trace` (not owned; null for none), whose
    // clock starts with the next connection.
    void setTrace(CanTrace *trace) { m_trace = trace; }
    CanTrace *trace() const { return m_trace; }

    // The limits of every wait and the pause between frames: those the link chooses, and those
    // its callers (the window's pages, zel-cli, the shared workflows) take from it. The protocol's
    // numbers by default; an owner may set others, as a test does to let a limit pass without
    // waiting it out.
    struct Timing
    {
        int readMs = ReadTimeoutMs;
        int oldSwitchMs = OldSwitchTimeoutMs;
        int resetMs = ResetTimeoutMs;
        int coilMs = CoilTimeoutMs;
        int parameterReadMs = ParameterReadTimeoutMs;
        int parameterWriteMs = ParameterWriteTimeoutMs;
        int downloadAckMs = DownloadAckTimeoutMs;
        int upgradeMs = UpgradeTimeoutMs;
        int detectListenMs = AutoDetectWindowMs;
        int bootloaderProbeMs = BootloaderProbeMs;
        int writeWaitMs = WriteWaitMs;
        int connectMs = ConnectTimeoutMs;
        int interFramePauseUs = InterFramePauseUs;
    };
    const Timing &timing() const { return m_timing; }
    void setTiming(const Timing &timing) { m_timing = timing; }

    // How the last exchange ended.
    enum class Outcome {
        Answered,    // the reply awaited
        ErrorReply,  // the motor answered with an error code (lastErrorCode())
        OtherReply,  // the motor answered with another command
        NoReply,     // nothing valid within the limit
        NotSent,     // the block could not be put on the bus
        Cancelled,   // cancel(), or the application is quitting
        AdapterLost, // the adapter reported an error or left the connected state
    };
    Outcome lastOutcome() const { return m_outcome; }
    // The motor's error code of the last exchange that ended in an error reply.
    Frame::zm_cmd_error_code lastErrorCode() const { return m_errorCode; }
    // The motor answered the last exchange, whatever it said: it is there and listens.
    bool lastExchangeAnswered() const
    {
        return m_outcome == Outcome::Answered || m_outcome == Outcome::ErrorReply ||
               m_outcome == Outcome::OtherReply;
    }
    // After an operation that failed although the motor answered: why, in words (its error
    // code, or a reply it could not use). Empty when the motor did not answer.
    QString refusal() const;
    // Why the adapter can no longer be used (it reported an error, or left the connected state),
    // in its own words where it gave some; empty while it can. A new open clears it.
    QString adapterProblem() const;

    // True while an exchange waits for the motor or the adapter.
    bool busy() const { return m_wait != nullptr; }
    // True while a block's CAN frames go out. A queueing adapter takes each in a wait that keeps
    // the event loop turning; a question asked from an event delivered then would hold the rest
    // of the block back for as long as it is open, and a bootloader drops a block whose frames
    // stop coming. Such a question waits for blockSent().
    bool sendingBlock() const { return m_sendingBlock; }
    // What the waiting exchange is doing, for log lines; empty when none waits.
    QString busyWith() const { return busy() ? QString::fromLatin1(m_waitWhat) : QString(); }
    // Ends the wait under way promptly as a failure, and fails every later exchange at once
    // until clearCancel(). Safe to call at any time, also when nothing waits.
    void cancel();
    bool cancelled() const { return m_cancelled; }
    // A new workflow starts: exchanges run again.
    void clearCancel() { m_cancelled = false; }

    void prepareAndSendFrame(CmdType type, QByteArray &data, bool chaining);
    bool waitForResponse(CmdType type, int timeout_ms);
    bool waitForResponseError(CmdType type, Frame::zm_cmd_error_code &error, int timeout_ms);
    bool isFrameValid(Frame &frame);

    // The reply's command field after a successful wait.
    const QByteArray &rxData() const { return rx_data; }
    // Why the last exchange failed, in words for the operator's log ("no reply within 1000 ms",
    // "error reply CMD_ERROR_CRC", ...); empty after a success.
    QString failureReason() const { return m_failure; }

    // Boot mode, versions, production info and reset (zelcommunication_boot.cpp).
    // Payload of the old switch command: the fixed pair its bootloaders accept.
    enum : uint8_t {
        OldSwitchVn = 0xCA,
        OldSwitchPr = 0xBE,
    };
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

    // Firmware images and download (zelcommunication_firmware.cpp).
    // Larger than any motor's flash: reading such a file stops there.
    static constexpr qint64 MaxImageSize = FirmwareFile::MaxImageSize;
    // Loads a firmware file. Whatever was loaded before is dropped first, so a file that fails
    // never leaves an earlier image to be downloaded in its name; an image without an application
    // part is refused (downloading it would erase the motor's application to write nothing).
    bool InitDownload(QFile &fwFile);
    // An image is loaded and ready to download.
    bool imageLoaded() const { return m_imageLoaded; }
    // Why the last load failed, in words; empty after a success.
    QString loadError() const { return m_loadError; }
    bool loadBinFile(QFile &fwFile);
    bool loadZftFile(QFile &fwFile);
    bool DownloadApplication(const fw_download_cb_t &cb, int timeout_ms);
    bool UpgradeApplication(int timeout_ms);
    // The program-flash payload of the chunk at `offset` of the application: its flash address
    // and 256 bytes, the last chunk padded with erased flash (0xFF).
    static QByteArray programPayload(const QByteArray &application, int offset);
    // The upgrade payload: CRC of what was sent, the image's size and its byte sum.
    static QByteArray upgradePayload(uint16_t crc, uint32_t imageSize, uint32_t imageChecksum);

    // Parameter transfer and secure commands (zelcommunication_params.cpp).
    // One parameter as the motor reports it.
    struct zm_flash_data_parameter_s
    {
        quint16 id = 0; // 0xFFFF: the parameter holds no value
        quint16 type = 0;
        QByteArray value; // 4 raw bytes, as received
    };
    typedef zm_flash_data_parameter_s zm_flash_data_parameter_t;
    enum zm_parameter_read_status {
        Ok = 0,
        WrongIndex = 1, // the motor has no parameter of this index
        Empty = 2,      // the parameter exists but holds no value
        CommError = 3,  // no usable reply; the caller may retry
    };
    static constexpr quint16 EmptyParameterId = 0xFFFF;

    // Sends the store's parameter image (for admins with the values of private parameters as
    // edited) and waits for the ACK. Defined with the parameter store, in the params library: the
    // link itself needs only the bytes (WriteParameterImage).
    bool WriteParameters(ZelParams *store, bool isAdmin, int timeout_ms);
    bool WriteParameterImage(const QByteArray &image, int timeout_ms);
    zm_parameter_read_status ReadParameter(quint8 ndx, zm_flash_data_parameter_t &param,
                                           int timeout_ms);
    bool GetNonce(uint32_t &nonce, int timeout_ms);
    // `nonce` carries the operator's unlock key for the nonce last fetched.
    bool ExecuteSecureCmd(uint32_t nonce, uint8_t cmd, int timeout_ms);

    // Auto-detect and motor-mode commands (zelcommunication_motor.cpp).
    static constexpr uint32_t AnnouncementId = 0x1FFFFFFF;

    // Listens for the motor's announcement at each rate, the adapter closed and opened again in
    // between. It sends nothing: frames at a rate that is wrong for the bus disturb every other
    // node on it. True when the motor announced itself.
    bool AutoDetect();
    // Asks at each rate for the version of a bootloader, which never announces itself (a motor
    // without an application waits there). Unlike listening, this puts frames on the bus, at rates
    // that may be wrong for it: called only when the operator asks for it, with the motor alone on
    // the bus. True when a bootloader answered; sets only detected_baudrate (its protocol does not
    // tell the motor's CAN id).
    bool DetectBootloader();
    // The last detection found the motor by asking its bootloader.
    bool detectedInBootloader() const { return m_detectedInBootloader; }
    // Whether the last detection got the adapter open at any rate. When it did not, nothing was
    // heard or asked: the adapter is missing, not the motor.
    bool autoDetectOpenedAdapter() const { return m_detectOpenedAdapter; }
    // Waits on the open link until the motor announces itself (with `canId` as its identifier,
    // where the announcement carries one), at most timeout_ms: how a motor tells that its
    // application runs again after a restart. True when it did; false on the limit, a cancel or
    // a lost adapter.
    bool waitForAnnouncement(uint16_t canId, int timeout_ms);
    // One normal-mode control message: the adapter's answer to writeFrame, nothing waited for.
    bool SendMotorPoll(uint16_t CANID, uint8_t mode_selection, int16_t control_value,
                       uint8_t sw_enable, uint8_t control_mode, uint8_t debug_mode,
                       bool isExtended);
    // The same message when it is the last one, such as the one that switches the drive off:
    // returns once the adapter has put it on the bus (at most the write limit), so that the
    // program may end right after. During an exchange's wait for its reply it is handed to the
    // adapter as SendMotorPoll does (that wait keeps the event loop turning); during the other
    // waits it is refused.
    bool SendMotorPollWritten(uint16_t CANID, uint8_t mode_selection, int16_t control_value,
                              uint8_t sw_enable, uint8_t control_mode, uint8_t debug_mode,
                              bool isExtended);
    bool SetCoilEnable(uint16_t cfg_bits);
    bool StartCoilTest(uint16_t cfg_bits, uint16_t ctrl_sign_time);
    // The three bytes of the normal-mode control message.
    static QByteArray motorPollPayload(uint8_t mode_selection, int16_t control_value,
                                       uint8_t sw_enable, uint8_t control_mode, uint8_t debug_mode);

    uint16_t data_crc = 0;
    ZFT_File_Header_t hdr;
    quint32 detected_tx = 0;
    quint32 detected_rx = 0;
    quint32 detected_baudrate = 0;

    // The frame that on_canResponse hands on, while its slots run (the signal carries only the
    // low 16 bits of its identifier, not its format); null at any other time.
    const QCanBusFrame *frameHandedOn() const { return m_handedOn; }

signals:
    void on_canResponse(uint16_t id, QByteArray &data);
    void on_Debug(QString &text);
    // The open adapter reported an error or left the connected state without being closed.
    void adapterLost(const QString &problem);
    // A block's frames have gone out (or the send has given up): the link waits for its reply.
    void blockSent();

public slots:
    void can_framesReceived();

protected:
    QCanBusDevice *device = nullptr;
    Frame m_frame{Frame::I_block, true};
    // The sequence numbers of the blocks sent, and when they must be restarted.
    BlockNumbering m_numbering;
    QByteArray rx_data;

public:
    QByteArray fw_application;
    QString boot_version;
    bool isExFrame = false;

private:
    // A wake-up this much later than asked for is a stall of the thread, not timer jitter.
    static constexpr int StallMs = 20;
    enum class WaitEnd {
        Done,      // the condition holds
        TimedOut,  // the deadline passed first
        Cancelled, // cancel() was called
        Quitting,  // the event loop returns at once: the application is quitting
    };
    // Runs the event loop until done() holds, the deadline passes or (if cancellable) the wait
    // is cancelled. Wakes on the adapter's signals and on the deadline; never spins.
    WaitEnd waitFor(const std::function<bool()> &done, int timeout_ms, const char *what,
                    bool cancellable = true);
    // True, with a log line, when `what` must not start now: a wait is under way (the call comes
    // from an event delivered during it), or, for exchanges, the workflow was cancelled.
    bool refused(const char *what, bool exchange = true);
    // The one orderly close: disconnectOnPurpose, then the device is deleted.
    void closeDevice();
    // Takes the device off the bus on purpose. The loss watch goes first, so that the state
    // change which follows is not taken for a lost adapter. With `wait`, returns once the backend
    // reports the device unconnected (at most the connect limit): network backends finish
    // disconnecting later, and refuse to connect the device again until then. False when it is
    // not unconnected.
    bool disconnectOnPurpose(bool wait);
    // Bootloader bytes go to rx_data; every other data frame is handed on.
    void dispatchFrame(const QCanBusFrame &frame);
    bool writeCanFrame(const QCanBusFrame &frame);
    // The adapter's writeFrame and readFrame, noting the frame in the trace.
    bool writeTraced(const QCanBusFrame &frame);
    QCanBusFrame readTraced();
    // Creates the adapter of the configured backend; logs why when it cannot.
    bool createDevice();
    // A receive filter passing every data frame of one identifier format (mask 0).
    static QCanBusDevice::Filter dataFilter(quint32 frameId,
                                            QCanBusDevice::Filter::FormatFilter format);
    // Network backends finish connecting later, and a frame written before then is lost: waits
    // (at most the connect limit) until the device is connected.
    bool waitUntilConnected();
    // One normal-mode message; 29-bit when asked or when the id needs it.
    bool writeMotorFrame(uint16_t id, const QByteArray &payload, bool extended);
    bool readText(CmdType type, QString &text, int timeout_ms);
    // The protocol's restart of the numbering: the old switch command with number 0 and its
    // echo. A late reply to an earlier block may arrive first and be taken for the echo's place:
    // then it is sent once more.
    bool restartNumbering();
    // Whether the version of a bootloader answers at `rate`: opens the link there and closes it.
    bool probeBootloader(uint32_t rate);
    // Watches the open device for its loss (adapterLost): a connection error, or a state change
    // away from connected that the link did not ask for. A read error alone is logged.
    void onDeviceError(QCanBusDevice::CanBusError error);
    void onDeviceState(QCanBusDevice::CanBusDeviceState state);
    void noteAdapterLost(const QString &problem);
    static QString lostText(const QString &problem);
    // Forgets the image loaded before (a new load starts with it).
    void dropImage();
    // The application part of a plain image, as the bootloader expects it.
    bool takeApplication(const QByteArray &image, bool fromEncryptedFile);
    // Reads frames until the announcement comes or the window passes; counts what it heard.
    bool waitForAnnouncement(QCanBusFrame &announcement, int *dataFrames, int *errorFrames);

    // Set when the last send could not put its frame on the bus, so the wait fails at once.
    bool m_sendFailed = false;
    // Set when the restart of the numbering that had to precede the last block failed: the block
    // was not sent, and the wait reports how the restart ended.
    bool m_restartFailed = false;
    // The last block went out while an earlier one may still be answered, without a restart
    // between (it goes to an application): a reply of another command is that late one.
    bool m_lateReplyPossible = false;
    Timing m_timing;
    Outcome m_outcome = Outcome::Answered;
    Frame::zm_cmd_error_code m_errorCode = Frame::CMD_ERROR_NONE;
    QString m_adapterProblem;
    bool m_detectedInBootloader = false;
    bool m_detectOpenedAdapter = false;
    bool m_imageLoaded = false;
    QString m_loadError;
    // Announcements heard on the open link, and the last one's payload.
    quint64 m_announcements = 0;
    QByteArray m_lastAnnouncement;
    uint32_t m_bitRate = 0;
    QString m_failure;
    QString m_openError;
    QString m_detectReport;
    // Size and byte sum of the image last loaded, for the upgrade: a plain image has no header.
    uint32_t m_imageSize = 0;
    uint32_t m_imageChecksum = 0;
    // The event loop of the wait under way, and what it waits for.
    QEventLoop *m_wait = nullptr;
    const char *m_waitWhat = nullptr;
    // The wait under way is for a reply: the bus is the motor's to answer on, nothing of ours
    // is in the adapter's queue.
    bool m_awaitingReply = false;
    bool m_cancelled = false;
    bool m_sendingBlock = false;
    const QCanBusFrame *m_handedOn = nullptr;
    CanTrace *m_trace = nullptr;
    QString m_plugin;    // empty: canPlugin()
    QString m_interface; // empty: canInterface()
};
