// Fuzz target: the link's receive path while a command waits. The fuzzer's bytes choose an
// exchange and the host's sequence number, then become CAN frames that another node puts on the
// bus as soon as the host's block is out: on the bootloader's reply identifier, on the
// identifiers of normal-mode traffic, anywhere else, or as error frames, delivered in one or more
// event-loop turns. The wait ends once every frame has been delivered.
//
// Besides the sanitizers, the target checks the one thing a caller trusts: an exchange reports
// success only when a valid reply block (an R-block with sequence n + 1, its CRC right if it has
// one, of the expected command) arrived on the reply identifier.
//
// Input: op, sequence, flags (1: queued writes; 2: the block before went unanswered, so the
// numbering's restart goes first), then frames, each a header byte (kind in the high nibble,
// payload length in the low one) and its payload.
#include "fuzzsupport.h"
#include "simcanbus.h"
#include "simtestsupport.h"

#include <QCoreApplication>
#include <QFile>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <vector>

using FuzzSupport::Input;

namespace {

constexpr int Rate = 500000;
constexpr int WaitMs = 1000; // a generous limit: the target ends every wait long before it

enum Op {
    OpBootloaderVersion,
    OpApplicationVersion,
    OpProductionInfo,
    OpWriteProductionInfo,
    OpReadParameter,
    OpNonce,
    OpSecureCommand,
    OpReset,
    OpUpgrade,
    OpWriteParameters,
    OpOldSwitch,
    OpClearFlash,
    OpCoilEnable,
    OpCoilTest,
    OpCount
};

// Frame kinds of the header's high nibble.
enum Kind {
    KindReplyLast = 7, // 0..7: the bootloader's reply identifier, the common case
    KindReplyExtended = 8,
    KindHostId = 9,
    KindAnnouncement = 10,
    KindCoilTrace = 11,
    KindTelemetry = 12,
    KindAnyId = 13,
    KindError = 14,
    KindNextTurn = 15, // the frames after it come in a later event-loop turn
};

struct Rig
{
    SimCanBus *bus = nullptr;
    TestLink *link = nullptr;
    QObject *context = nullptr;
    // Frames of the execution under way, in delivery batches.
    std::vector<std::vector<QCanBusFrame>> batches;
    bool started = false;
    int hostSequence = -1; // of the last block the host started
    QByteArray hostStream; // what the host sent on its identifier, to find where blocks start
    int hostBlocks = 0;
    bool injecting = false; // frames on the bus now are the target's, not the host's
    quint64 generation = 0;
};
Rig g_rig;

void postCancelWhenWaiting(quint64 generation);

void injectBatch(size_t index, quint64 generation)
{
    if (generation != g_rig.generation)
        return;
    g_rig.injecting = true;
    for (const QCanBusFrame &frame : g_rig.batches[index]) {
        if (frame.frameType() == QCanBusFrame::ErrorFrame)
            g_rig.bus->injectErrorFrame(frame.error());
        else
            g_rig.bus->injectFrame(frame, Rate);
    }
    g_rig.injecting = false;
    if (index + 1 < g_rig.batches.size()) {
        // A timer fires only after the frames posted now have been handed over.
        QTimer::singleShot(0, g_rig.context,
                           [index, generation] { injectBatch(index + 1, generation); });
    } else {
        postCancelWhenWaiting(generation);
    }
}

// Queued behind the last frames: once they are delivered and the reply wait has looked at them,
// nothing more will come, so the wait is ended instead of running to its limit.
void postCancelWhenWaiting(quint64 generation)
{
    QMetaObject::invokeMethod(
        g_rig.context,
        [generation] {
            if (generation != g_rig.generation)
                return;
            if (g_rig.link->busyWith() == QLatin1String("reply"))
                g_rig.link->cancel();
            else
                postCancelWhenWaiting(generation);
        },
        Qt::QueuedConnection);
}

void onFrameOnBus(const QCanBusFrame &frame)
{
    if (frame.frameId() != ZelCommunication::BootloaderRxId || frame.hasExtendedFrameFormat() ||
        g_rig.injecting)
        return;
    // The host's blocks, one after the other: a restart of the numbering may come first.
    QByteArray &host = g_rig.hostStream;
    if (host.size() >= 4) {
        const int size = 4 + (quint8(host[2]) | (quint8(host[3]) << 8)) + 2;
        if (host.size() >= size)
            host.remove(0, size);
    }
    if (host.isEmpty() && frame.payload().size() > 1) {
        g_rig.hostSequence = quint8(frame.payload()[1]);
        ++g_rig.hostBlocks;
    }
    host += frame.payload();
    if (g_rig.started)
        return;
    g_rig.started = true;
    injectBatch(0, g_rig.generation);
}

QCanBusFrame frameOf(Kind kind, const QByteArray &payload, Input &in)
{
    quint32 id = ZelCommunication::BootloaderTxId;
    bool extended = false;
    switch (kind) {
    case KindReplyExtended:
        extended = true;
        break;
    case KindHostId:
        id = ZelCommunication::BootloaderRxId;
        break;
    case KindAnnouncement:
        id = ZelCommunication::AnnouncementId;
        extended = true;
        break;
    case KindCoilTrace:
        id = 0x41 + (payload.size() & 3);
        break;
    case KindTelemetry:
        id = 0x64 + (payload.size() % 9);
        break;
    case KindAnyId:
        id = in.le32() & 0x1FFFFFFF;
        extended = id > 0x7FF || (id & 1);
        break;
    default:
        break;
    }
    QCanBusFrame frame(id, payload);
    frame.setExtendedFrameFormat(extended);
    return frame;
}

// CRC-16/X-25 written out here, independent of the link's use of qChecksum.
quint16 crcX25(const QByteArray &bytes)
{
    quint16 crc = 0xFFFF;
    for (const char c : bytes) {
        crc ^= quint8(c);
        for (int i = 0; i < 8; ++i)
            crc = (crc & 1) ? quint16((crc >> 1) ^ 0x8408) : quint16(crc >> 1);
    }
    return quint16(~crc);
}

// The command field of some valid reply block in the reply stream, for which `accept` holds. A
// block may start anywhere and ends where a CAN frame ended; the link takes the CRC from the end
// of what it has, so a block is whatever lies in between.
template <typename Accept>
bool validReplyArrived(const QByteArray &stream, const std::vector<int> &ends, quint8 sequence,
                       Accept accept)
{
    for (int s = 0; s < stream.size(); ++s) {
        const quint8 pcb = quint8(stream[s]);
        if ((pcb & 0xF0) != 0x50 || s + 1 >= stream.size() || quint8(stream[s + 1]) != sequence)
            continue;
        const bool withCrc = pcb & 0x02;
        for (const int e : ends) {
            const int size = e - s;
            if (size < (withCrc ? 6 : 4))
                continue;
            const QByteArray block = stream.mid(s, size);
            const int length = quint8(block[2]) | (quint8(block[3]) << 8);
            const QByteArray field = block.mid(4, size - 4 - (withCrc ? 2 : 0));
            if (field.size() < length)
                continue;
            if (withCrc) {
                QByteArray covered = block.left(size - 2);
                if (length % 2)
                    covered.append('\0');
                const quint16 crc =
                    quint16(quint8(block[size - 2]) | (quint8(block[size - 1]) << 8));
                if (crcX25(covered) != crc)
                    continue;
            }
            if (!field.isEmpty() && accept(field))
                return true;
        }
    }
    return false;
}

void fail(const char *what, int op)
{
    fprintf(stderr, "reported as success without a valid reply: %s (op %d)\n", what, op);
    abort();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    FuzzSupport::startApplication();
    FuzzSupport::silenceDebugOutput();
    qputenv("ZEL_CAN_PLUGIN", "simcan");
    qputenv("ZEL_CAN_INTERFACE", "fuzz-link");
    g_rig.bus = SimCanBus::bus(QStringLiteral("fuzz-link"));
    g_rig.context = new QObject;
    g_rig.link = new TestLink;
    FuzzSupport::atFinish([] {
        delete g_rig.link;
        delete g_rig.context;
    });
    QObject::connect(g_rig.bus, &SimCanBus::frameOnBus, g_rig.context,
                     [](const QCanBusFrame &frame, int) { onFrameOnBus(frame); });
    if (!g_rig.link->OpenZelMotor(Rate)) {
        fprintf(stderr, "cannot open the link\n");
        abort();
    }
    // The upgrade goes out only for an image loaded: one of a single chunk.
    QFile image(FuzzSupport::writeTempFile(
        QStringLiteral("image.bin"), QByteArray(int(FirmwareFile::ApplicationOffset) + 256, 'z')));
    if (!g_rig.link->InitDownload(image)) {
        fprintf(stderr, "cannot load the image\n");
        abort();
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    Input in(data, size);
    const int op = in.byte() % OpCount;
    g_rig.link->setSequence(in.byte());
    const uint8_t flags = in.byte();
    g_rig.bus->setWriteQueue(flags & 1);
    // A block before went unanswered: the exchange is preceded by the numbering's restart, and
    // the frames arrive while that waits.
    const bool unanswered = flags & 2;
    if (unanswered)
        g_rig.link->leaveUnanswered();

    g_rig.batches.assign(1, {});
    QByteArray stream; // what arrives on the reply identifier, in order
    std::vector<int> ends;
    while (!in.atEnd()) {
        const uint8_t header = in.byte();
        const Kind kind = Kind(header >> 4);
        if (kind == KindNextTurn) {
            g_rig.batches.emplace_back();
            continue;
        }
        if (kind == KindError) {
            QCanBusFrame error(QCanBusFrame::ErrorFrame);
            error.setError(QCanBusFrame::FrameErrors(in.le16() & 0x1FF));
            g_rig.batches.back().push_back(error);
            continue;
        }
        const QByteArray payload = in.bytes(qMin(header & 0x0F, 8));
        const QCanBusFrame frame = frameOf(kind, payload, in);
        g_rig.batches.back().push_back(frame);
        if (frame.frameId() == ZelCommunication::BootloaderTxId) {
            stream += payload;
            ends.push_back(stream.size());
        }
    }

    ++g_rig.generation;
    g_rig.started = false;
    g_rig.hostSequence = -1;
    g_rig.hostStream.clear();
    g_rig.hostBlocks = 0;
    g_rig.link->clearCancel();

    bool ok = false;
    uint8_t expected = 0;
    ZelCommunication::zm_parameter_read_status status = ZelCommunication::CommError;
    ZelCommunication::zm_flash_data_parameter_t param;
    QString text;
    switch (Op(op)) {
    case OpBootloaderVersion:
        ok = g_rig.link->ReadBootloaderVersion(text, WaitMs);
        expected = CMD_TYPE_GET_BOOTLOADER_VERSION;
        break;
    case OpApplicationVersion:
        ok = g_rig.link->ReadApplicationVersion(text, WaitMs);
        expected = CMD_TYPE_GET_APPLICATION_VERSION;
        break;
    case OpProductionInfo:
        ok = g_rig.link->ReadProductionInfo(text, WaitMs);
        expected = CMD_TYPE_GET_PRODUCTION_INFO;
        break;
    case OpWriteProductionInfo:
        text = QStringLiteral("SN1");
        ok = g_rig.link->WriteProductionInfo(text, WaitMs);
        expected = CMD_TYPE_SET_PRODUCTION_INFO;
        break;
    case OpReadParameter:
        status = g_rig.link->ReadParameter(5, param, WaitMs);
        ok = status == ZelCommunication::Ok;
        expected = CMD_TYPE_PARAMETER_READ;
        break;
    case OpNonce: {
        uint32_t nonce = 0;
        ok = g_rig.link->GetNonce(nonce, WaitMs);
        expected = CMD_TYPE_GET_NONCE;
        break;
    }
    case OpSecureCommand:
        ok = g_rig.link->ExecuteSecureCmd(0x12345678, 2, WaitMs);
        expected = CMD_TYPE_ACK;
        break;
    case OpReset:
        ok = g_rig.link->ResetDevice();
        expected = CMD_TYPE_ACK;
        break;
    case OpUpgrade:
        ok = g_rig.link->UpgradeApplication(WaitMs);
        expected = CMD_TYPE_UPGRADE_APPLICATION;
        break;
    case OpWriteParameters:
        ok = g_rig.link->WriteParameterImage(QByteArray::fromHex("0700010000002c01"), WaitMs);
        expected = CMD_TYPE_ACK;
        break;
    case OpOldSwitch:
        ok = g_rig.link->BootModeCommandOld();
        expected = CMD_TYPE_SWITCH_TO_BOOTLOADER;
        break;
    case OpClearFlash: {
        // The clear command alone: a download would go on with the chunks.
        QByteArray none;
        g_rig.link->prepareAndSendFrame(CMD_TYPE_CLEAR_FLASH, none, false);
        ok = g_rig.link->waitForResponse(CMD_TYPE_ACK, WaitMs);
        expected = CMD_TYPE_ACK;
        break;
    }
    case OpCoilEnable:
        ok = g_rig.link->SetCoilEnable(0x0FFF);
        expected = CMD_TYPE_ACK;
        break;
    case OpCoilTest:
        ok = g_rig.link->StartCoilTest(0x0001, 100);
        expected = CMD_TYPE_ACK;
        break;
    case OpCount:
        break;
    }

    // Frames still on their way belong to this input alone.
    ++g_rig.generation;
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    g_rig.link->can_framesReceived();

    if (g_rig.hostSequence < 0) {
        if (ok)
            fail("nothing was sent", op);
        return 0;
    }
    // A restart that went before the exchange's block counts only on a valid reply numbered 1.
    if (ok && unanswered && g_rig.hostBlocks > 1 &&
        !validReplyArrived(stream, ends, 1, [](const QByteArray &) { return true; }))
        fail("numbering restart", op);
    const quint8 replySequence = quint8(g_rig.hostSequence + 1);
    if (ok && !validReplyArrived(stream, ends, replySequence, [expected](const QByteArray &f) {
            return quint8(f[0]) == expected;
        }))
        fail("command", op);
    if (op == OpReadParameter) {
        const auto isError = [](quint8 code) {
            return [code](const QByteArray &f) {
                return quint8(f[0]) == CMD_TYPE_ERROR && f.size() > 1 && quint8(f[1]) == code;
            };
        };
        const auto isParameter = [](bool empty) {
            return [empty](const QByteArray &f) {
                return quint8(f[0]) == CMD_TYPE_PARAMETER_READ && f.size() == 10 &&
                       ((quint8(f[1]) == 0xFF && quint8(f[2]) == 0xFF) == empty);
            };
        };
        if (status == ZelCommunication::Ok &&
            (param.value.size() != 4 || param.id == ZelCommunication::EmptyParameterId ||
             !validReplyArrived(stream, ends, replySequence, isParameter(false))))
            fail("parameter", op);
        if (status == ZelCommunication::WrongIndex &&
            !validReplyArrived(stream, ends, replySequence,
                               isError(Frame::CMD_ERROR_WRONG_PARAMETER_NDX)))
            fail("wrong index", op);
        if (status == ZelCommunication::Empty &&
            !validReplyArrived(stream, ends, replySequence,
                               isError(Frame::CMD_ERROR_PARAMETER_EMPTY)) &&
            !validReplyArrived(stream, ends, replySequence, isParameter(true)))
            fail("empty parameter", op);
    }
    return 0;
}
