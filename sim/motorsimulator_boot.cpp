// The bootloader: its block protocol (reassembly, checks, replies and their faults), the commands
// it executes, and the flash it erases, programs and checks before it starts an upgrade.
#include "motorsimulator.h"

#include "frame.h"
#include "precisepause.h"
#include "simlog.h"

#include <QCanBusDevice>
#include <QRandomGenerator>
#include <QTimer>
#include <QtEndian>

namespace {
constexpr uint32_t BlockRxId = 0x100; // host to bootloader
constexpr uint32_t BlockTxId = 0x101; // bootloader to host
constexpr int CanPayloadMax = 8;
constexpr int DefaultBootloaderVersionPrefixLength = 22;
constexpr char ErasedFlashByte = char(0xFF);
// The only payload of the old switch command that the bootloader accepts.
const QByteArray OldSwitchMagic = QByteArray::fromHex("CABE");

QByteArray buildReply(CmdType type, const QByteArray &payload, uint8_t sequence)
{
    Frame frame(Frame::R_block, true);
    frame.setCommand(Command(type, payload));
    frame.setSequence(sequence);
    return frame.getFrame();
}

QByteArray withSequence(const QByteArray &block, uint8_t sequence)
{
    Frame frame(block);
    frame.setSequence(sequence);
    return frame.getFrame();
}
} // namespace

QByteArray MotorSimulator::bootloaderVersionText(const QString &number)
{
    QByteArray text("ZEL Motor Bootloader v");
    Q_ASSERT(text.size() == DefaultBootloaderVersionPrefixLength);
    return text + number.toUtf8() + " sim";
}

double MotorSimulator::bootloaderVersionNumber() const
{
    // Read as the host reads it, so both sides agree on which bootloaders decrypt.
    double v = 0;
    return FirmwareFile::bootloaderVersionNumber(QString::fromLatin1(m_bootVersion), &v) ? v : 0;
}

QByteArray MotorSimulator::defaultBootArea()
{
    return QByteArray(int(ApplicationOffset), ErasedFlashByte);
}

QByteArray MotorSimulator::applicationVersionRecord(const QByteArray &version)
{
    return QByteArray(ApplicationVersionMarker) + version + '\0';
}

std::optional<QByteArray> MotorSimulator::applicationVersionIn(const QByteArray &plainApplication)
{
    const QByteArray marker(ApplicationVersionMarker);
    const int at = plainApplication.indexOf(marker);
    if (at < 0)
        return std::nullopt;
    const int from = at + marker.size();
    const int end = plainApplication.indexOf('\0', from);
    if (end <= from)
        return std::nullopt;
    return plainApplication.mid(from, end - from);
}

void MotorSimulator::eraseApplication()
{
    m_flashCleared = true;
    m_received.clear();
    m_application.clear();
    m_hasApplication = false;
}

MotorSimulator::Fault MotorSimulator::faultFor(CmdType type)
{
    if (m_fault == Fault::None || (m_faultCommand != CMD_TYPE_NONE && m_faultCommand != type))
        return Fault::None;
    if (m_faultSkip > 0) {
        --m_faultSkip;
        return Fault::None;
    }
    return m_fault;
}

namespace {
// Whether a CAN frame can be the first of a host's block: an I-block header with the CRC bit, a
// length and a command byte the bootloader knows.
bool startsBlock(const QByteArray &piece)
{
    if (piece.size() < Frame::HeaderSize + 1)
        return false;
    const uint8_t pcb = uint8_t(piece[0]);
    const int length = quint8(piece[2]) | (quint8(piece[3]) << 8);
    const uint8_t command = uint8_t(piece[4]);
    return (pcb & ~Frame::PCB_CHAINING) == (Frame::I_block | Frame::PCB_CRC) && length >= 1 &&
           command >= CMD_TYPE_CLEAR_FLASH && command <= CMD_TYPE_COIL_TEST;
}
} // namespace

void MotorSimulator::receiveBlockPiece(const QByteArray &piece)
{
    // A block whose pieces stopped coming is abandoned when a new one begins, so one lost piece
    // cannot shift every later block. A piece that only continues the block is kept however late
    // it comes: the host was held up (a busy PC), and nothing was lost.
    if (!m_rxBlock.isEmpty() && m_lastPiece.isValid() &&
        m_lastPiece.elapsed() > m_reassemblyTimeoutMs && startsBlock(piece)) {
        qCDebug(lcSim) << "dropping incomplete block" << m_rxBlock.toHex(' ');
        m_rxBlock.clear();
    }
    m_lastPiece.restart();
    m_rxBlock.append(piece);
    while (m_rxBlock.size() >= Frame::HeaderSize) {
        const uint8_t pcb = uint8_t(m_rxBlock[0]);
        const int length = quint8(m_rxBlock[2]) | (quint8(m_rxBlock[3]) << 8);
        const int size = Frame::HeaderSize + length + ((pcb & Frame::PCB_CRC) ? Frame::CrcSize : 0);
        if (m_rxBlock.size() < size)
            break;
        const QByteArray block = m_rxBlock.left(size);
        m_rxBlock.remove(0, size);
        handleBlock(block);
    }
}

void MotorSimulator::handleBlock(const QByteArray &block)
{
    const uint8_t pcb = uint8_t(block[0]);
    const uint8_t seq = uint8_t(block[1]);
    const int length = quint8(block[2]) | (quint8(block[3]) << 8);
    const CmdType type = length > 0 ? CmdType(uint8_t(block[4])) : CMD_TYPE_NONE;
    const bool chaining = pcb & Frame::PCB_CHAINING;
    qCDebug(lcSim) << "Rx block" << block.toHex(' ');

    // The application of a legacy motor knows the old switch command and nothing else.
    if (m_mode == Mode::Application && type != CMD_TYPE_SWITCH_TO_BOOTLOADER)
        return;

    const Fault fault = faultFor(type);
    if (fault == Fault::LostBlockOnce) {
        qCDebug(lcSim) << "block lost on the way";
        m_fault = Fault::None;
        return;
    }
    auto reject = [&](Frame::zm_cmd_error_code code) {
        qCDebug(lcSim) << "rejecting block:" << Frame::errorName(code);
        const QByteArray reply = buildReply(CMD_TYPE_ERROR, QByteArray(1, char(code)), seq + 1);
        // The host takes any well-formed reply as the answer to its block and numbers its next
        // block after it; keeping the old expectation would refuse every later block. A number
        // out of step is the exception for a strict bootloader: the block was not taken, and
        // nothing changes.
        if (code != Frame::CMD_ERROR_SEQUENCE_FAILED || !m_strictSequence) {
            m_haveSeq = true;
            m_lastSeq = seq;
            m_lastBlock = block;
            m_lastReplyBlock = reply;
        }
        sendReply(reply, fault, seq, type, code, {});
    };

    if ((pcb & Frame::PCB_TYPE_MASK) != Frame::I_block || !(pcb & Frame::PCB_CRC) || length < 1)
        return reject(Frame::CMD_ERROR_INVALID_FRAME);
    Frame parsed(block);
    if (!parsed.checkCrc())
        return reject(Frame::CMD_ERROR_CRC);

    if (type == CMD_TYPE_SWITCH_TO_BOOTLOADER) {
        // The old switch command starts the numbering afresh (the host sends it with 0).
        if (m_mode == Mode::Application) {
            if (block.mid(Frame::HeaderSize + 1, length - 1) != OldSwitchMagic)
                return;
            qCDebug(lcSim) << "old switch command";
            enterBootloader();
        }
        // The host sends it with 0; a strict bootloader restarts its count on that alone.
        if (!m_strictSequence || seq == 0)
            m_haveSeq = false;
    }
    const bool restart = !m_haveSeq;
    if (m_strictSequence) {
        // The number it answered last is a repeat, whatever the block holds: the host missed the
        // reply. Any other number but the next is out of step.
        if (!restart && seq == m_lastSeq && !m_lastReplyBlock.isEmpty()) {
            qCDebug(lcSim) << "repeated number, replying again";
            sendReply(m_lastReplyBlock, fault, seq, type, 0, {});
            return;
        }
        const uint8_t expected = restart ? 0 : uint8_t(m_lastSeq + 1);
        if (seq != expected) {
            qCDebug(lcSim) << "sequence" << seq << "expected" << expected;
            return reject(Frame::CMD_ERROR_SEQUENCE_FAILED);
        }
    } else {
        if (!restart && seq == m_lastSeq && block == m_lastBlock && !m_lastReplyBlock.isEmpty()) {
            // The host repeats a block whose reply it missed: answer again, do not execute twice.
            qCDebug(lcSim) << "repeated block, replying again";
            sendReply(m_lastReplyBlock, fault, seq, type, 0, {});
            return;
        }
        // After a lost reply the host reuses its number; anything else is out of step.
        if (!restart && seq != m_lastSeq && seq != uint8_t(m_lastSeq + 1))
            return reject(Frame::CMD_ERROR_SEQUENCE_FAILED);
    }
    m_haveSeq = true;
    m_lastSeq = seq;
    m_lastBlock = block;

    Reply reply{CMD_TYPE_NONE, {}};
    auto injected = m_commandErrors.find(uint8_t(type));
    if (injected != m_commandErrors.end() && injected->skip > 0) {
        --injected->skip;
        injected = m_commandErrors.end();
    }
    if (injected != m_commandErrors.end()) {
        reply = {CMD_TYPE_ERROR, QByteArray(1, char(injected->code))};
        if (injected->times > 0 && --injected->times == 0)
            m_commandErrors.erase(injected);
    } else {
        reply = execute(type, chaining, block.mid(Frame::HeaderSize + 1, length - 1));
    }
    const QByteArray replyBlock = buildReply(reply.type, reply.payload, seq + 1);
    m_lastReplyBlock = replyBlock;
    const uint8_t code = reply.type == CMD_TYPE_ERROR ? uint8_t(reply.payload[0]) : 0;
    sendReply(replyBlock, fault, seq, type, code, [this, type, reply] { afterReply(type, reply); });
}

void MotorSimulator::afterReply(CmdType type, const Reply &reply)
{
    if (reply.type == CMD_TYPE_ERROR)
        return;
    switch (type) {
    case CMD_TYPE_BOOT:
    case CMD_TYPE_UPGRADE_APPLICATION:
        // Restart into the (new) application, which takes a real motor seconds.
        if (m_restartDelayMs > 0) {
            setMode(Mode::Off);
            QTimer::singleShot(m_restartDelayMs, this, [this, generation = m_generation] {
                if (generation == m_generation && m_mode == Mode::Off)
                    enterApplication();
            });
        } else {
            enterApplication();
        }
        break;
    case CMD_TYPE_COIL_TEST:
        m_coilSent = 0;
        m_coilClock.start();
        m_coilTimer.start();
        break;
    default:
        break;
    }
}

void MotorSimulator::sendReply(const QByteArray &block, Fault fault, uint8_t receivedSeq,
                               CmdType type, uint8_t code, std::function<void()> then)
{
    QByteArray bytes = block;
    int latency = m_latencyMs;
    bool oddPieces = false;
    bool drop = false;
    QByteArray stray;
    switch (fault) {
    case Fault::None:
        break;
    case Fault::NoReply:
        drop = true;
        break;
    case Fault::NoReplyOnce:
        drop = true;
        m_fault = Fault::None;
        break;
    case Fault::BadCrc:
        bytes[bytes.size() - 1] = char(bytes[bytes.size() - 1] ^ 0x5A);
        break;
    case Fault::WrongSequence:
        bytes = withSequence(bytes, uint8_t(receivedSeq + 2));
        break;
    case Fault::SplitOdd:
        oddPieces = true;
        break;
    case Fault::StrayBytes:
        stray = withSequence(bytes, receivedSeq);
        break;
    case Fault::SlowReply:
        latency = m_slowLatencyMs;
        break;
    case Fault::LostBlockOnce:
        break;
    }

    auto send = [this, generation = m_generation, bytes, stray, oddPieces, drop, type, code, then] {
        // A motor stopped (or restarted) while the reply was due neither answers nor restarts:
        // the reply belonged to the motor before.
        if (generation != m_generation)
            return;
        if (drop) {
            qCDebug(lcSim) << "reply dropped" << bytes.toHex(' ');
        } else {
            if (m_processingUs > 0)
                precisePause(std::chrono::microseconds(m_processingUs));
            if (!stray.isEmpty())
                writeBlock(stray, false);
            writeBlock(bytes, oddPieces);
        }
        if (then)
            then();
        emit commandHandled(quint8(type), code);
    };
    if (latency > 0)
        QTimer::singleShot(latency, this, send);
    else
        send();
}

void MotorSimulator::writeBlock(const QByteArray &block, bool oddPieces)
{
    qCDebug(lcSim) << "Tx block" << block.toHex(' ');
    static const int oddSizes[] = {1, 3, 5, 7};
    int piece = 0;
    for (int offset = 0; offset < block.size();) {
        const int want = oddPieces ? oddSizes[piece++ % 4] : CanPayloadMax;
        const int n = qMin(want, block.size() - offset);
        sendFrame(BlockTxId, block.mid(offset, n), false);
        offset += n;
    }
}

MotorSimulator::Reply MotorSimulator::execute(CmdType type, bool chaining,
                                              const QByteArray &payload)
{
    const Reply ack{CMD_TYPE_ACK, {}};
    auto error = [](Frame::zm_cmd_error_code code) {
        return Reply{CMD_TYPE_ERROR, QByteArray(1, char(code))};
    };
    // Commands without arguments carry the link's filler byte at most.
    const bool noArguments = payload.size() <= 1;

    switch (type) {
    case CMD_TYPE_CLEAR_FLASH:
        if (!noArguments)
            return error(Frame::CMD_ERROR_INVALID_FRAME);
        eraseApplication();
        return ack;
    case CMD_TYPE_PROGRAM_FLASH:
        return executeProgramFlash(chaining, payload);
    case CMD_TYPE_SWITCH_TO_BOOTLOADER:
        if (payload != OldSwitchMagic)
            return error(Frame::CMD_ERROR_INVALID_FRAME);
        return {type, payload};
    case CMD_TYPE_UPGRADE_APPLICATION:
        return executeUpgrade(payload);
    case CMD_TYPE_GET_APPLICATION_VERSION:
        if (!noArguments)
            return error(Frame::CMD_ERROR_INVALID_FRAME);
        if (!m_hasApplication)
            return error(Frame::CMD_ERROR_APPLICATION_NOT_FOUND);
        return {type, m_appVersion};
    case CMD_TYPE_GET_BOOTLOADER_VERSION:
        if (!noArguments)
            return error(Frame::CMD_ERROR_INVALID_FRAME);
        return {type, m_bootVersion};
    case CMD_TYPE_PARAMETER_WRITE:
        return executeParameterWrite(payload);
    case CMD_TYPE_PARAMETER_READ:
        return executeParameterRead(payload);
    case CMD_TYPE_BOOT:
        if (!noArguments)
            return error(Frame::CMD_ERROR_INVALID_FRAME);
        if (!m_hasApplication)
            return error(Frame::CMD_ERROR_APPLICATION_NOT_FOUND);
        return ack;
    case CMD_TYPE_GET_PRODUCTION_INFO:
        if (!noArguments)
            return error(Frame::CMD_ERROR_INVALID_FRAME);
        return {type, m_productionInfo};
    case CMD_TYPE_SET_PRODUCTION_INFO:
        m_productionInfo = payload.left(m_productionCapacity);
        return {type, m_productionInfo};
    case CMD_TYPE_GET_NONCE: {
        if (!noArguments)
            return error(Frame::CMD_ERROR_INVALID_FRAME);
        const quint32 nonce = m_nextNonce ? *m_nextNonce : QRandomGenerator::global()->generate();
        m_nextNonce.reset();
        m_nonce = nonce;
        QByteArray bytes(4, '\0');
        qToLittleEndian(nonce, bytes.data());
        return {type, bytes};
    }
    case CMD_TYPE_SECURE_PERFORM:
        return executeSecure(payload);
    case CMD_TYPE_COIL_ENABLE: {
        if (payload.size() != 2)
            return error(Frame::CMD_ERROR_INVALID_FRAME);
        const quint16 mask = qFromLittleEndian<quint16>(payload.constData());
        if (mask > 0x0FFF)
            return error(Frame::CMD_ERROR_INVALID_FRAME);
        m_coilEnable = mask;
        return ack;
    }
    case CMD_TYPE_COIL_TEST:
        return executeCoilTest(payload);
    default:
        return error(Frame::CMD_ERROR_INVALID_FRAME);
    }
}

MotorSimulator::Reply MotorSimulator::executeProgramFlash(bool chaining, const QByteArray &payload)
{
    auto error = [](Frame::zm_cmd_error_code code) {
        return Reply{CMD_TYPE_ERROR, QByteArray(1, char(code))};
    };
    if (payload.size() != 4 + FlashChunk || !chaining)
        return error(Frame::CMD_ERROR_INVALID_FRAME);
    if (!m_flashCleared)
        return error(Frame::CMD_ERROR_VERIFY_FAILED);
    const quint32 address = qFromLittleEndian<quint32>(payload.constData());
    const quint64 end = quint64(ApplicationAddress) + quint64(m_appAreaSize);
    if (address < ApplicationAddress || quint64(address) + FlashChunk > end)
        return error(Frame::CMD_ERROR_WRONG_ADDRESS_SPACE);
    // Chunks must come in order, without gaps or overlaps.
    if (address != ApplicationAddress + quint32(m_received.size()))
        return error(Frame::CMD_ERROR_WRONG_ADDRESS_SPACE);
    m_received.append(payload.mid(4));
    return {CMD_TYPE_ACK, {}};
}

MotorSimulator::Reply MotorSimulator::executeUpgrade(const QByteArray &payload)
{
    auto error = [](Frame::zm_cmd_error_code code) {
        return Reply{CMD_TYPE_ERROR, QByteArray(1, char(code))};
    };
    if (payload.size() != 10)
        return error(Frame::CMD_ERROR_INVALID_FRAME);
    if (m_received.isEmpty())
        return error(Frame::CMD_ERROR_APPLICATION_NOT_FOUND);
    const quint16 crc = qFromLittleEndian<quint16>(payload.constData());
    const quint32 imageSize = qFromLittleEndian<quint32>(payload.constData() + 2);
    const quint32 checksum = qFromLittleEndian<quint32>(payload.constData() + 6);

    // The image size names how much of the last chunk belongs to the application.
    if (imageSize <= ApplicationOffset)
        return error(Frame::CMD_ERROR_VERIFY_FAILED);
    const quint32 appSize = imageSize - ApplicationOffset;
    if (appSize > quint32(m_received.size()) || quint32(m_received.size()) - appSize >= FlashChunk)
        return error(Frame::CMD_ERROR_VERIFY_FAILED);
    const QByteArray app = m_received.left(int(appSize));
    if (qChecksum(app.constData(), uint(app.size())) != crc)
        return error(Frame::CMD_ERROR_CRC);

    // Newer bootloaders receive the application as it sits in an encrypted file: its part of
    // the image's one stream, from the image offset where it begins.
    const QByteArray plain = bootloaderVersionNumber() < FirmwareFile::EncryptedDownloadVersion
                                 ? app
                                 : FirmwareFile::cryptImage(app, ApplicationOffset);
    const quint32 sum = m_bootAreaSum + FirmwareFile::byteSum(plain);
    if (sum != checksum) {
        qCDebug(lcSim) << "image checksum" << Qt::hex << sum << "expected" << checksum;
        return error(Frame::CMD_ERROR_VERIFY_FAILED);
    }
    m_application = plain;
    m_hasApplication = true;
    if (const std::optional<QByteArray> version = applicationVersionIn(plain)) {
        qCDebug(lcSim) << "application version" << *version;
        m_appVersion = *version;
    }
    return {CMD_TYPE_UPGRADE_APPLICATION, payload};
}
