#pragma once

#include "cmdtype.h"
#include "firmwarefile.h"

#include <QByteArray>
#include <QCanBusFrame>
#include <QElapsedTimer>
#include <QMap>
#include <QObject>
#include <QString>
#include <QTimer>
#include <QVector>

#include <cstdint>
#include <functional>
#include <optional>

class QCanBusDevice;

// The motor's side of the CAN protocols: its application (announcement, telemetry, boot-mode
// request, coil traces) and its bootloader (block protocol with every command). It opens its own
// adapter through QCanBus, runs on the thread that created it and never blocks, so a host link in
// the same thread talks to it while it waits for replies.
class MotorSimulator : public QObject
{
    Q_OBJECT
public:
    enum class Mode {
        Off,         // not started, or restarting (setRestartDelay)
        Application, // normal mode: announcement and telemetry
        Bootloader,  // block protocol on 0x100/0x101
    };
    Q_ENUM(Mode)

    // Named misbehaviours of the bootloader's replies, one at a time.
    enum class Fault {
        None,
        NoReply,       // the bootloader stays silent
        NoReplyOnce,   // the next reply is lost; a repeated frame is answered
        BadCrc,        // replies carry a wrong CRC
        WrongSequence, // replies carry sequence n+2 instead of n+1
        SplitOdd,      // replies go out in CAN frames of 1, 3, 5 and 7 bytes
        StrayBytes,    // a stale R-block (sequence n) goes out before each reply
        SlowReply,     // replies come after slowReplyLatency()
        LostBlockOnce, // the next block never reaches the bootloader, as if lost on the wire
    };
    Q_ENUM(Fault)

    // One entry of the device's parameter table: data type code and 4 raw value bytes.
    struct Parameter
    {
        quint16 type = 0;
        QByteArray value = QByteArray(4, '\0');
        bool empty = false; // the entry exists but holds no value
    };

    // Layout of the flash the bootloader manages.
    static constexpr quint32 FlashBase = FirmwareFile::FlashBase;
    static constexpr quint32 ApplicationOffset = FirmwareFile::ApplicationOffset;
    static constexpr quint32 ApplicationAddress = FirmwareFile::ApplicationAddress;
    static constexpr int FlashChunk = FirmwareFile::ChunkSize;
    // An application names its version with this text, followed by the version text and a zero
    // byte, anywhere in its plain bytes; the bootloader reports it once the application runs.
    static constexpr char ApplicationVersionMarker[] = "ZEL-APP-VERSION:";
    static constexpr int SecureCommandCount = 4;
    static constexpr uint32_t AnnouncementId = 0x1FFFFFFF;
    static constexpr uint32_t CoilTraceBaseId = 0x40;

    explicit MotorSimulator(QObject *parent = nullptr);
    ~MotorSimulator() override;

    // Adapter and identity on the bus; plugin, interface and bit rate take effect at start().
    void setPlugin(const QString &plugin) { m_plugin = plugin; }
    void setInterface(const QString &interfaceName) { m_interface = interfaceName; }
    void setBitRate(int bitRate) { m_bitRate = bitRate; }
    int bitRate() const { return m_bitRate; }
    // The id the motor listens on for control messages and the boot-mode request.
    void setCanId(uint32_t id) { m_canId = id; }
    uint32_t canId() const { return m_canId; }
    // Base id of the nine telemetry messages, announced as the second identifier.
    void setTxId(uint32_t id) { m_txId = id; }
    uint32_t txId() const { return m_txId; }
    // Telemetry in 29-bit format (a motor configured for extended frames).
    void setExtendedFrames(bool extended) { m_extended = extended; }

    // Opens the adapter and starts in the application, or in the bootloader if set before or when
    // the motor holds no valid application (a download cut short, an image refused): the
    // bootloader then waits there for firmware and announces nothing. stop() and start() are a
    // power cycle: the flash keeps what it holds.
    bool start();
    void stop();
    bool isRunning() const { return m_device != nullptr; }
    QString errorString() const { return m_error; }
    Mode mode() const { return m_mode; }
    void setStartInBootloader(bool boot) { m_startInBootloader = boot; }
    // Switches directly, as if the motor had rebooted into it.
    void enterBootloader();
    void enterApplication();

    // Periods of the application's messages; 0 or less switches them off.
    void setAnnouncementPeriod(int ms);
    void setTelemetryPeriod(int ms);
    // Frames of other nodes on the bus, sent with every round of the nine telemetry messages
    // (a bus rarely carries the motor alone).
    void setOtherTraffic(const QVector<QCanBusFrame> &frames) { m_otherTraffic = frames; }
    // Full load: rounds of telemetry and other traffic back to back, as many as the bus carries
    // at the simulator's bit rate (the telemetry period no longer applies). Frames are paced by
    // their time on the wire, a little ahead of the bus, so it never idles while the motor has
    // its turn on the thread.
    void setFullLoad(bool on);
    bool fullLoad() const { return m_fullLoad; }
    // Frames the simulator has handed to its adapter since it was created.
    quint64 framesSent() const { return m_framesSent; }
    // The application ignores the boot-mode request and answers only the old switch command.
    void setLegacyFirmware(bool legacy) { m_legacy = legacy; }

    // Reply timing and faults of the bootloader.
    void setReplyLatency(int ms) { m_latencyMs = ms; }
    int replyLatency() const { return m_latencyMs; }
    // A processing time below a millisecond (which QTimer cannot wait), spent before each reply
    // as a real controller spends it: busy. For benchmarks; 0 answers at once.
    void setReplyProcessingUs(int us) { m_processingUs = us; }
    void setSlowReplyLatency(int ms) { m_slowLatencyMs = ms; }
    int slowReplyLatency() const { return m_slowLatencyMs; }
    // The fault applies to every command, or only to `onlyFor`, and spares the first `skip`
    // blocks it would apply to (e.g. the chunks of a download before the one that fails).
    void setFault(Fault fault, CmdType onlyFor = CMD_TYPE_NONE, int skip = 0);
    Fault fault() const { return m_fault; }
    // Answers `command` with CMD_TYPE_ERROR and `code`, the next `times` times (-1: always),
    // after executing the next `skip` ones normally.
    void setCommandError(CmdType command, uint8_t code, int times = -1, int skip = 0);
    void clearCommandErrors() { m_commandErrors.clear(); }
    // How the bootloader checks the numbers of the blocks. Strict (the default): it expects the
    // next number; the number it last answered is a repeat, answered again without being
    // executed; any other number is refused with CMD_ERROR_SEQUENCE_FAILED and changes nothing;
    // the old switch command with number 0 restarts the count, and a bootloader just started
    // expects 0. Lenient: it takes its first number from the host, and after a lost reply a
    // block with the same number but other content as a new one.
    void setStrictSequence(bool strict) { m_strictSequence = strict; }
    bool strictSequence() const { return m_strictSequence; }
    // A partly received block is dropped when its next piece is later than this.
    void setReassemblyTimeout(int ms) { m_reassemblyTimeoutMs = ms; }
    // How long the motor takes from the acknowledged upgrade or reset to its application's first
    // announcement; it answers nothing meanwhile (mode Off). 0: at once.
    void setRestartDelay(int ms) { m_restartDelayMs = qMax(ms, 0); }

    // Identity texts, replied byte for byte (no terminator is added).
    void setBootloaderVersion(const QByteArray &text) { m_bootVersion = text; }
    QByteArray bootloaderVersion() const { return m_bootVersion; }
    // A version text whose characters 22 to 24 hold `number`, e.g. "0.5".
    static QByteArray bootloaderVersionText(const QString &number);
    void setApplicationVersion(const QByteArray &text) { m_appVersion = text; }
    QByteArray applicationVersion() const { return m_appVersion; }
    void setProductionInfo(const QByteArray &info) { m_productionInfo = info; }
    QByteArray productionInfo() const { return m_productionInfo; }
    // Longer production texts are cut to this size; the echo shows what was kept.
    void setProductionInfoCapacity(int bytes) { m_productionCapacity = bytes; }

    // Parameter table: index -> type and value.
    void setParameter(quint16 index, quint16 type, quint32 value);
    void setParameterBytes(quint16 index, quint16 type, const QByteArray &value4);
    void setParameterEmpty(quint16 index, quint16 type);
    void removeParameter(quint16 index) { m_parameters.remove(index); }
    void clearParameters() { m_parameters.clear(); }
    // Back to the table a fresh motor holds: that of the sample parameter file.
    void setDefaultParameters();
    std::optional<Parameter> parameter(quint16 index) const;
    QMap<quint16, Parameter> parameters() const { return m_parameters; }
    // Report an empty parameter as a reply with id 0xFFFF instead of CMD_ERROR_PARAMETER_EMPTY.
    void setEmptyParameterAsInvalidId(bool on) { m_emptyAsFfff = on; }
    // Writes naming an index outside the table, or another type than the table's, are refused.
    void setStrictParameterTable(bool strict) { m_strictParameters = strict; }

    // Secure commands: the key that unlocks a nonce is
    //   rotl32((nonce * 0x9E3779B1) mod 2^32, 13) XOR 0x5A17C0DE.
    static quint32 unlockKey(quint32 nonce);
    void setNextNonce(quint32 nonce) { m_nextNonce = nonce; }
    QVector<quint8> performedSecureCommands() const { return m_secureDone; }
    // What the secure commands act on: 1 lifts an installed protection for now, 2 installs it,
    // 3 resumes one lifted for now, 4 erases the configuration block, and with it the protection.
    enum class FlashProtection { Unprotected, Protected, TemporarilyDisabled };
    Q_ENUM(FlashProtection)
    FlashProtection flashProtection() const { return m_protection; }
    void setFlashProtection(FlashProtection p) { m_protection = p; }

    // Flash: size of the application area behind ApplicationAddress.
    void setApplicationAreaSize(int bytes) { m_appAreaSize = bytes; }
    int applicationAreaSize() const { return m_appAreaSize; }
    // Bytes programmed since the last clear, from ApplicationAddress on, in whole chunks, as
    // they came (encrypted for bootloaders from version 0.4).
    QByteArray receivedApplication() const { return m_received; }
    // The plain application applied by the last successful upgrade (empty for the one the motor
    // came with).
    QByteArray applicationImage() const { return m_application; }
    bool hasApplication() const { return m_hasApplication; }
    // The application area erased, as a download cut short leaves it.
    void eraseApplication();
    // The upgrade's checksum covers the whole image: the sum of the bootloader area's bytes,
    // which the motor knows, plus the plain application's. The default is the sum of
    // defaultBootArea(), so images built on it (examples/sample-firmware.bin) upgrade.
    void setBootAreaChecksum(quint32 sum) { m_bootAreaSum = sum; }
    quint32 bootAreaChecksum() const { return m_bootAreaSum; }
    // The bootloader area of a simulated motor: ApplicationOffset bytes of erased flash (0xFF),
    // as in an image built for the application alone.
    static QByteArray defaultBootArea();
    // The version record an application carries: the marker, `version` and a zero byte.
    static QByteArray applicationVersionRecord(const QByteArray &version);
    // The version text of the first record in `plainApplication`; none without a marker, or
    // when the text is empty or has no terminating zero byte.
    static std::optional<QByteArray> applicationVersionIn(const QByteArray &plainApplication);
    // The bootloader's version number as read from characters 22 to 24 of its text (0 if none).
    double bootloaderVersionNumber() const;

    // Coil test: enabled coils and the number of trace samples sent per coil set, one every
    // period (a period below a millisecond sends the samples due at each timer turn).
    quint16 coilEnableMask() const { return m_coilEnable; }
    quint16 coilTestMask() const { return m_coilTestMask; }
    quint16 coilSignalTime() const { return m_coilSignalTime; }
    void setCoilSamples(int samples) { m_coilSamples = samples; }
    void setCoilSamplePeriodUs(int us);
    int coilSamplePeriodUs() const { return m_coilPeriodUs; }

    // The last control message received (control value, mode byte) in the application.
    QByteArray lastControlMessage() const { return m_lastControl; }

signals:
    void modeChanged(MotorSimulator::Mode mode);
    // A block was answered: its command and the error code sent (0 for a normal reply).
    void commandHandled(quint8 command, quint8 error);

private:
    struct Reply
    {
        CmdType type;
        QByteArray payload;
    };

    void setMode(Mode mode);
    void framesReceived();
    void handleFrame(const QCanBusFrame &frame);
    void handleControlMessage(const QByteArray &payload);
    void sendFrame(uint32_t id, const QByteArray &payload, bool extended);
    void sendFrame(const QCanBusFrame &frame);
    void announce();
    void sendTelemetry();
    // The nine telemetry messages of the next tick, then the other traffic.
    QVector<QCanBusFrame> telemetryRound();
    // Tops the bus up to a little ahead of now (full load).
    void fillBus();
    void startTelemetry();
    void sendCoilSamples();
    void sendCoilSample();

    // Block protocol (motorsimulator_boot.cpp).
    void receiveBlockPiece(const QByteArray &piece);
    void handleBlock(const QByteArray &block);
    Reply execute(CmdType type, bool chaining, const QByteArray &payload);
    Reply executeProgramFlash(bool chaining, const QByteArray &payload);
    Reply executeUpgrade(const QByteArray &payload);
    Reply executeParameterWrite(const QByteArray &payload);
    Reply executeParameterRead(const QByteArray &payload);
    Reply executeSecure(const QByteArray &payload);
    Reply executeCoilTest(const QByteArray &payload);
    // Sends a reply block with the fault applied; `then` runs when it goes out (or is lost).
    void sendReply(const QByteArray &block, Fault fault, uint8_t receivedSeq, CmdType type,
                   uint8_t code, std::function<void()> then);
    void writeBlock(const QByteArray &block, bool oddPieces);
    // The fault for a block of `type`, counting down the blocks it spares.
    Fault faultFor(CmdType type);
    void afterReply(CmdType type, const Reply &reply);

    QString m_plugin = QStringLiteral("simcan");
    QString m_interface = QStringLiteral("can0");
    int m_bitRate = 125000;
    uint32_t m_canId = 0x12;
    uint32_t m_txId = 0x64;
    bool m_extended = false;
    bool m_legacy = false;
    bool m_startInBootloader = false;

    QCanBusDevice *m_device = nullptr;
    // Every start and stop begins a generation; a reply delayed past one belongs to a motor
    // that no longer exists.
    quint32 m_generation = 0;
    QString m_error;
    Mode m_mode = Mode::Off;

    QTimer m_announceTimer;
    QTimer m_telemetryTimer;
    quint32 m_tick = 0;
    QByteArray m_lastControl;
    QVector<QCanBusFrame> m_otherTraffic;
    quint64 m_framesSent = 0;
    bool m_fullLoad = false;
    QTimer m_loadTimer;
    QVector<QCanBusFrame> m_round; // full load: the round being sent
    int m_roundNext = 0;
    qint64 m_busFreeAtNs = 0; // full load: when the frames handed out so far have left the bus

    // Bootloader state.
    QByteArray m_rxBlock;
    QElapsedTimer m_lastPiece;
    int m_reassemblyTimeoutMs = 200;
    int m_restartDelayMs = 0;
    bool m_strictSequence = true;
    bool m_haveSeq = false; // a block was answered since the bootloader started
    uint8_t m_lastSeq = 0;  // the number of the block answered last
    QByteArray m_lastBlock;
    QByteArray m_lastReplyBlock;
    int m_latencyMs = 0;
    int m_processingUs = 0;
    int m_slowLatencyMs = 1500;
    Fault m_fault = Fault::None;
    CmdType m_faultCommand = CMD_TYPE_NONE;
    int m_faultSkip = 0;
    struct InjectedError
    {
        uint8_t code;
        int times;
        int skip;
    };
    QMap<uint8_t, InjectedError> m_commandErrors;

    QByteArray m_bootVersion;
    QByteArray m_appVersion;
    QByteArray m_productionInfo;
    int m_productionCapacity = 128;

    QMap<quint16, Parameter> m_parameters;
    bool m_emptyAsFfff = false;
    bool m_strictParameters = false;

    std::optional<quint32> m_nextNonce;
    std::optional<quint32> m_nonce; // handed out and not yet used
    QVector<quint8> m_secureDone;
    FlashProtection m_protection = FlashProtection::Protected;

    int m_appAreaSize = 0xE0000;
    bool m_flashCleared = false;
    QByteArray m_received;
    QByteArray m_application;
    bool m_hasApplication = true;
    quint32 m_bootAreaSum;

    quint16 m_coilEnable = 0;
    quint16 m_coilTestMask = 0;
    quint16 m_coilSignalTime = 0;
    int m_coilSamples = 60;
    int m_coilSent = 0;
    int m_coilPeriodUs = 2000;
    QElapsedTimer m_coilClock;
    QTimer m_coilTimer;
};
