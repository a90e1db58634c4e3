// The simulated motor seen from the host: its application messages, the checks of its bootloader
// and its fault modes, through the link core on the stand-in adapter.
#include "motorsimulator.h"
#include "simcanbus.h"
#include "simlinkfixture.h"
#include "simtestsupport.h"
#include "zelparamfile.h"
#include "zelparams.h"

#include <QtEndian>
#include <QtTest>

#include <memory>

namespace {
constexpr int Rate = 250000;
constexpr int ReplyMs = 1000;
constexpr int ShortMs = 300; // for replies that must not come
} // namespace

class TestMotorSimulator : public QObject, protected SimLinkFixture
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void announcementAndTelemetry_data();
    void announcementAndTelemetry();
    void rejectsBadCrc_data();
    void rejectsBadCrc();
    void rejectsWrongSequence();
    void pausedBlockPieces_data();
    void pausedBlockPieces();
    void sequenceRules_data();
    void sequenceRules();
    void parameterWriteAndRead();
    void defaultTableIsTheSampleFile();
    void strictParameterTable();
    void secureCommand();
    void faultModes_data();
    void faultModes();
    void injectedCommandError();
    void stopDropsPendingReply();
    void restartDropsReplyFromBefore();
    void controlMessageShowsInTelemetry_data();
    void controlMessageShowsInTelemetry();
    void fullLoadKeepsTheBusBusy();
    void coilTracesComeAtTheirRate();

private:
    void startBootloader()
    {
        m_sim->setStartInBootloader(true);
        QVERIFY(m_sim->start());
        QVERIFY(m_link->OpenZelMotor(Rate));
    }
};

void TestMotorSimulator::initTestCase()
{
    // Signal spies keep the mode a change names.
    qRegisterMetaType<MotorSimulator::Mode>();
}

void TestMotorSimulator::init()
{
    initSimLink(QStringLiteral("msim"), Rate);
    m_sim->setApplicationAreaSize(0x1000);
}

void TestMotorSimulator::cleanup()
{
    cleanupSimLink();
}

void TestMotorSimulator::announcementAndTelemetry_data()
{
    QTest::addColumn<bool>("extended");
    QTest::newRow("11-bit telemetry") << false;
    QTest::newRow("29-bit telemetry") << true;
}

void TestMotorSimulator::announcementAndTelemetry()
{
    QFETCH(bool, extended);
    m_sim->setCanId(0x181);
    m_sim->setTxId(0x205);
    m_sim->setExtendedFrames(extended);
    m_sim->setAnnouncementPeriod(30);
    m_sim->setTelemetryPeriod(10);
    QVERIFY(m_sim->start());
    QCOMPARE(m_sim->mode(), MotorSimulator::Mode::Application);

    // Two rounds of all nine messages and an announcement.
    auto framesOf = [this](quint32 id) {
        QVector<QCanBusFrame> frames;
        for (const auto &r : m_bus->records()) {
            if (r.frame.frameId() == id)
                frames.append(r.frame);
        }
        return frames;
    };
    QTRY_VERIFY_WITH_TIMEOUT(framesOf(0x205 + 8).size() >= 2 && !framesOf(0x1FFFFFFF).isEmpty(),
                             2000);
    const QCanBusFrame announcement = framesOf(0x1FFFFFFF).first();
    QVERIFY(announcement.hasExtendedFrameFormat());
    QCOMPARE(announcement.payload(), QByteArray::fromHex("01810205"));
    for (quint32 k = 0; k < 9; ++k) {
        const auto frames = framesOf(0x205 + k);
        QVERIFY2(frames.size() >= 2, qPrintable(QString::number(k)));
        QCOMPARE(frames.first().hasExtendedFrameFormat(), extended);
        QVERIFY(frames.first().payload().size() >= 5);
    }
    // Values move: the speed in message 0 differs between two rounds.
    const auto m0 = framesOf(0x205);
    QVERIFY(m0[0].payload().mid(5, 2) != m0[1].payload().mid(5, 2));
    // Nothing on the bootloader's identifier while the application runs.
    QVERIFY(framesOf(0x101).isEmpty());
}

void TestMotorSimulator::rejectsBadCrc_data()
{
    QTest::addColumn<int>("exchangesBefore");
    QTest::newRow("first block") << 0;
    QTest::newRow("after exchanges") << 2;
}

void TestMotorSimulator::rejectsBadCrc()
{
    QFETCH(int, exchangesBefore);
    startBootloader();
    QString ver;
    for (int i = 0; i < exchangesBefore; ++i)
        QVERIFY(m_link->ReadBootloaderVersion(ver, ReplyMs));

    const uint8_t sent = m_link->sequence();
    Frame frame(Frame::I_block, true);
    frame.setCommand(Command(CMD_TYPE_GET_BOOTLOADER_VERSION, QByteArray(1, '\0')));
    frame.setSequence(sent);
    QByteArray bytes = frame.getFrame();
    bytes[bytes.size() - 1] = char(bytes[bytes.size() - 1] ^ 0x01);
    QVERIFY(m_link->writeRaw(bytes));
    Frame::zm_cmd_error_code error;
    QVERIFY(!m_link->waitForResponseError(CMD_TYPE_GET_BOOTLOADER_VERSION, error, ReplyMs));
    QCOMPARE(error, Frame::CMD_ERROR_CRC);
    // The error reply was numbered like any answer, so the host has moved on past it.
    QCOMPARE(m_link->sequence(), uint8_t(sent + 1));

    // The rejected block changed nothing and the numbering stays in step: the next one is served.
    QVERIFY(m_link->ReadBootloaderVersion(ver, ReplyMs));
    QVERIFY(m_link->ReadBootloaderVersion(ver, ReplyMs));
}

void TestMotorSimulator::rejectsWrongSequence()
{
    startBootloader();
    QString ver;
    QVERIFY(m_link->ReadBootloaderVersion(ver, ReplyMs));
    QCOMPARE(m_link->sequence(), uint8_t(1));

    m_link->setSequence(5);
    uint8_t error = 0;
    QVERIFY(!exchange(CMD_TYPE_GET_BOOTLOADER_VERSION, {}, CMD_TYPE_GET_BOOTLOADER_VERSION, error));
    QCOMPARE(error, uint8_t(Frame::CMD_ERROR_SEQUENCE_FAILED));
    QCOMPARE(m_link->sequence(), uint8_t(6));

    // The bootloader kept its count: the host restarts it before its next block.
    QVERIFY(m_link->ReadBootloaderVersion(ver, ReplyMs));
    QCOMPARE(m_link->sequence(), uint8_t(2));
    const QVector<QByteArray> blocks = blocksOnBus(m_bus);
    QCOMPARE(blocks.size(), 4);
    QCOMPARE(commandField(blocks[2]), QByteArray::fromHex("82CABE"));
    QCOMPARE(int(quint8(blocks[2].at(1))), 0);
    QCOMPARE(int(quint8(blocks[3].at(1))), 1);
}

void TestMotorSimulator::pausedBlockPieces_data()
{
    QTest::addColumn<bool>("newBlock"); // what comes after the pause: a new block, or the rest
    // A host held up by its scheduler: the rest of the block is late, and still taken.
    QTest::newRow("the rest comes late") << false;
    // A piece lost on the way: the next block must not be glued to what came before it.
    QTest::newRow("a new block begins") << true;
}

void TestMotorSimulator::pausedBlockPieces()
{
    QFETCH(bool, newBlock);
    m_sim->setProductionInfo("before");
    startBootloader();
    m_sim->setReassemblyTimeout(20);
    Frame write(Frame::I_block, true);
    write.setCommand(Command(CMD_TYPE_SET_PRODUCTION_INFO, QByteArrayLiteral("A (01 Jan 2027) S1")));
    write.setSequence(0);
    const QByteArray bytes = write.getFrame();
    QVERIFY(m_link->writeRaw(bytes.left(8)));
    QTest::qWait(100); // well past the limit
    QString ver;
    if (newBlock) {
        QVERIFY(m_link->ReadBootloaderVersion(ver, ReplyMs));
        QCOMPARE(m_sim->productionInfo(), QByteArray("before"));
    } else {
        QVERIFY(m_link->writeRaw(bytes.mid(8)));
        QTRY_COMPARE(m_sim->productionInfo(), QByteArray("A (01 Jan 2027) S1"));
    }
}

void TestMotorSimulator::sequenceRules_data()
{
    // A bootloader that answered block 0 (a version read); the next block, raw, with a number
    // and content of the row's choosing.
    QTest::addColumn<bool>("strict");
    QTest::addColumn<bool>("powerCycled"); // the motor restarted before the block
    QTest::addColumn<int>("sequence");
    QTest::addColumn<bool>("sameBlock"); // the block answered before, else a production write
    QTest::addColumn<int>("replyType");
    QTest::addColumn<int>("replySequence");
    QTest::addColumn<bool>("executed"); // the production info was written

    const int Error = CMD_TYPE_ERROR, Version = CMD_TYPE_GET_BOOTLOADER_VERSION,
              Write = CMD_TYPE_SET_PRODUCTION_INFO, Switch = CMD_TYPE_SWITCH_TO_BOOTLOADER;
    QTest::newRow("strict: the next number") << true << false << 1 << false << Write << 2 << true;
    QTest::newRow("strict: the number answered, same block: the same reply again")
        << true << false << 0 << true << Version << 1 << false;
    QTest::newRow("strict: the number answered, another block: still the old reply")
        << true << false << 0 << false << Version << 1 << false;
    QTest::newRow("strict: a gap is refused") << true << false << 2 << false << Error << 3 << false;
    QTest::newRow("strict: the switch with 0 restarts the count")
        << true << false << 0 << false << Switch << 1 << false;
    QTest::newRow("strict, power cycled: 0 expected")
        << true << true << 0 << false << Write << 1 << true;
    QTest::newRow("strict, power cycled: 1 refused")
        << true << true << 1 << false << Error << 2 << false;
    QTest::newRow("lenient: the next number") << false << false << 1 << false << Write << 2 << true;
    QTest::newRow("lenient: the number answered, another block: taken as new")
        << false << false << 0 << false << Write << 1 << true;
    QTest::newRow("lenient: a gap is refused")
        << false << false << 2 << false << Error << 3 << false;
    QTest::newRow("lenient, power cycled: any first number")
        << false << true << 7 << false << Write << 8 << true;
}

void TestMotorSimulator::sequenceRules()
{
    QFETCH(bool, strict);
    QFETCH(bool, powerCycled);
    QFETCH(int, sequence);
    QFETCH(bool, sameBlock);
    QFETCH(int, replyType);
    QFETCH(int, replySequence);
    QFETCH(bool, executed);
    const bool switchRow = replyType == CMD_TYPE_SWITCH_TO_BOOTLOADER;

    m_sim->setStrictSequence(strict);
    startBootloader();
    m_sim->setProductionInfo("before");
    QString ver;
    QVERIFY(m_link->ReadBootloaderVersion(ver, ReplyMs));
    if (powerCycled) {
        m_sim->stop();
        m_sim->setStartInBootloader(true);
        QVERIFY(m_sim->start());
    }
    const QByteArray switchPayload = QByteArray::fromHex("CABE");
    Frame block(Frame::I_block, true);
    if (switchRow)
        block.setCommand(Command(CMD_TYPE_SWITCH_TO_BOOTLOADER, switchPayload));
    else if (sameBlock)
        block.setCommand(Command(CMD_TYPE_GET_BOOTLOADER_VERSION, QByteArray(1, '\0')));
    else
        block.setCommand(Command(CMD_TYPE_SET_PRODUCTION_INFO, "after"));
    block.setSequence(uint8_t(sequence));
    const int repliesBefore = blocksOnBus(m_bus, 0x101).size();
    QVERIFY(m_link->writeRaw(block.getFrame()));
    QTRY_COMPARE(blocksOnBus(m_bus, 0x101).size(), repliesBefore + 1);
    const QByteArray reply = blocksOnBus(m_bus, 0x101).last();
    QCOMPARE(int(quint8(reply.at(4))), replyType);
    QCOMPARE(int(quint8(reply.at(1))), replySequence);
    if (replyType == CMD_TYPE_ERROR)
        QCOMPARE(int(quint8(reply.at(5))), int(Frame::CMD_ERROR_SEQUENCE_FAILED));
    QCOMPARE(m_sim->productionInfo(), executed ? QByteArray("after") : QByteArray("before"));

    // A strict bootloader's refusal changed nothing: the number it expected is still taken. A
    // lenient one numbers on from its refusal, as the host does.
    if (replyType == CMD_TYPE_ERROR) {
        Frame next(Frame::I_block, true);
        next.setCommand(Command(CMD_TYPE_SET_PRODUCTION_INFO, "after"));
        next.setSequence(uint8_t(strict ? (powerCycled ? 0 : 1) : sequence + 1));
        QVERIFY(m_link->writeRaw(next.getFrame()));
        QTRY_COMPARE(blocksOnBus(m_bus, 0x101).size(), repliesBefore + 2);
        QCOMPARE(int(quint8(blocksOnBus(m_bus, 0x101).last().at(4))),
                 int(CMD_TYPE_SET_PRODUCTION_INFO));
        QCOMPARE(m_sim->productionInfo(), QByteArray("after"));
    }
}

void TestMotorSimulator::defaultTableIsTheSampleFile()
{
    // What the tool would write from the sample file is exactly what a fresh motor holds.
    ZelParams store(nullptr);
    QVERIFY(
        ZelParamFile::load(store, QStringLiteral(ZEL_EXAMPLES_DIR "/motor-parameters.zel"), true)
            .ok());
    const QByteArray image = store.GetParamsData(false);
    QVERIFY(image.size() > 0 && image.size() % 8 == 0);
    QMap<quint16, MotorSimulator::Parameter> fromFile;
    for (int i = 0; i < image.size(); i += 8) {
        MotorSimulator::Parameter p;
        p.type = qFromLittleEndian<quint16>(image.constData() + i + 2);
        p.value = image.mid(i + 4, 4);
        fromFile.insert(qFromLittleEndian<quint16>(image.constData() + i), p);
    }

    MotorSimulator fresh;
    m_sim->clearParameters();
    m_sim->setDefaultParameters();
    for (const MotorSimulator *sim : {&fresh, m_sim.get()}) {
        const auto table = sim->parameters();
        QCOMPARE(table.keys(), fromFile.keys());
        for (auto it = fromFile.cbegin(); it != fromFile.cend(); ++it) {
            const MotorSimulator::Parameter &held = table[it.key()];
            QVERIFY2(held.type == it->type && held.value == it->value && !held.empty,
                     qPrintable(QStringLiteral("index %1").arg(it.key())));
        }
    }
}

void TestMotorSimulator::parameterWriteAndRead()
{
    m_sim->clearParameters();
    m_sim->setParameterEmpty(3, 2);
    startBootloader();
    uint8_t code = 0;
    // ZM_UINT16 index 7 = 300; ZM_FLOAT index 9 = 1.5.
    const QByteArray image = QByteArray::fromHex("070001002C010000"
                                                 "090006000000C03F");
    QVERIFY(exchange(CMD_TYPE_PARAMETER_WRITE, image, CMD_TYPE_ACK, code));
    QCOMPARE(m_sim->parameter(7)->type, quint16(1));
    QCOMPARE(m_sim->parameter(7)->value, QByteArray::fromHex("2C010000"));

    QVERIFY(exchange(CMD_TYPE_PARAMETER_READ, QByteArray::fromHex("0009"), CMD_TYPE_PARAMETER_READ,
                     code));
    QCOMPARE(m_link->rxData(), QByteArray::fromHex("89"
                                                   "0009"
                                                   "0006"
                                                   "00"
                                                   "0000C03F"));

    QVERIFY(!exchange(CMD_TYPE_PARAMETER_READ, QByteArray::fromHex("0063"), CMD_TYPE_PARAMETER_READ,
                      code));
    QCOMPARE(code, uint8_t(Frame::CMD_ERROR_WRONG_PARAMETER_NDX));
    QVERIFY(!exchange(CMD_TYPE_PARAMETER_READ, QByteArray::fromHex("0003"), CMD_TYPE_PARAMETER_READ,
                      code));
    QCOMPARE(code, uint8_t(Frame::CMD_ERROR_PARAMETER_EMPTY));

    m_sim->setEmptyParameterAsInvalidId(true);
    QVERIFY(exchange(CMD_TYPE_PARAMETER_READ, QByteArray::fromHex("0003"), CMD_TYPE_PARAMETER_READ,
                     code));
    QCOMPARE(m_link->rxData().mid(0, 5), QByteArray::fromHex("89FFFF0002"));

    // A torn image is refused whole.
    QVERIFY(!exchange(CMD_TYPE_PARAMETER_WRITE, image.left(12), CMD_TYPE_ACK, code));
    QCOMPARE(code, uint8_t(Frame::CMD_ERROR_INVALID_FRAME));
}

void TestMotorSimulator::strictParameterTable()
{
    m_sim->clearParameters();
    m_sim->setParameter(7, 1, 5);
    m_sim->setStrictParameterTable(true);
    startBootloader();
    uint8_t code = 0;
    // The known record comes first: nothing of the image may be kept.
    QVERIFY(!exchange(CMD_TYPE_PARAMETER_WRITE,
                      QByteArray::fromHex("070001002C010000"
                                          "0800010001000000"),
                      CMD_TYPE_ACK, code));
    QCOMPARE(code, uint8_t(Frame::CMD_ERROR_WRONG_PARAMETER_NDX));
    QCOMPARE(m_sim->parameter(7)->value, QByteArray::fromHex("05000000"));
    QVERIFY(!exchange(CMD_TYPE_PARAMETER_WRITE, QByteArray::fromHex("070002002C010000"),
                      CMD_TYPE_ACK, code));
    QCOMPARE(code, uint8_t(Frame::CMD_ERROR_VERIFY_FAILED));
    QVERIFY(exchange(CMD_TYPE_PARAMETER_WRITE, QByteArray::fromHex("070001002C010000"),
                     CMD_TYPE_ACK, code));
    QCOMPARE(m_sim->parameter(7)->value, QByteArray::fromHex("2C010000"));
}

void TestMotorSimulator::secureCommand()
{
    // The documented key function, pinned so that demos can rely on it.
    QCOMPARE(MotorSimulator::unlockKey(0x12345678), 0x8A08DE04u);
    startBootloader();
    uint8_t code = 0;
    m_sim->setNextNonce(0x12345678);
    QVERIFY(exchange(CMD_TYPE_GET_NONCE, {}, CMD_TYPE_GET_NONCE, code));
    QCOMPARE(m_link->rxData(), QByteArray::fromHex("8D78563412"));

    const QByteArray command2 = QByteArray(1, 2) + le32(0x8A08DE04);
    QVERIFY(exchange(CMD_TYPE_SECURE_PERFORM, command2, CMD_TYPE_ACK, code));
    QCOMPARE(m_sim->performedSecureCommands(), QVector<quint8>{2});
    // A nonce unlocks once.
    QVERIFY(!exchange(CMD_TYPE_SECURE_PERFORM, command2, CMD_TYPE_ACK, code));
    QCOMPARE(code, uint8_t(Frame::CMD_ERROR_VERIFY_FAILED));

    // A fresh random nonce with a wrong key, then with the right one.
    QVERIFY(exchange(CMD_TYPE_GET_NONCE, {}, CMD_TYPE_GET_NONCE, code));
    const quint32 nonce = qFromLittleEndian<quint32>(m_link->rxData().constData() + 1);
    QVERIFY(!exchange(CMD_TYPE_SECURE_PERFORM,
                      QByteArray(1, 1) + le32(MotorSimulator::unlockKey(nonce) ^ 1), CMD_TYPE_ACK,
                      code));
    QCOMPARE(code, uint8_t(Frame::CMD_ERROR_VERIFY_FAILED));
    QVERIFY(exchange(CMD_TYPE_GET_NONCE, {}, CMD_TYPE_GET_NONCE, code));
    const quint32 next = qFromLittleEndian<quint32>(m_link->rxData().constData() + 1);
    QVERIFY(exchange(CMD_TYPE_SECURE_PERFORM,
                     QByteArray(1, 4) + le32(MotorSimulator::unlockKey(next)), CMD_TYPE_ACK, code));
    QCOMPARE(m_sim->performedSecureCommands(), (QVector<quint8>{2, 4}));

    // What each command does to the flash protection, from where it leaves the last.
    using P = MotorSimulator::FlashProtection;
    QCOMPARE(m_sim->flashProtection(), P::Unprotected); // erased by command 4
    const QPair<quint8, P> steps[] = {{3, P::Unprotected}, {1, P::Unprotected},
                                      {2, P::Protected},   {1, P::TemporarilyDisabled},
                                      {3, P::Protected},   {4, P::Unprotected}};
    for (const auto &step : steps) {
        m_sim->setNextNonce(0x1000 + step.first);
        QVERIFY(exchange(CMD_TYPE_GET_NONCE, {}, CMD_TYPE_GET_NONCE, code));
        QVERIFY(exchange(CMD_TYPE_SECURE_PERFORM,
                         QByteArray(1, char(step.first)) +
                             le32(MotorSimulator::unlockKey(0x1000 + step.first)),
                         CMD_TYPE_ACK, code));
        QCOMPARE(m_sim->flashProtection(), step.second);
    }
}

void TestMotorSimulator::faultModes_data()
{
    QTest::addColumn<MotorSimulator::Fault>("fault");
    QTest::addColumn<bool>("answered");
    QTest::newRow("NoReply") << MotorSimulator::Fault::NoReply << false;
    QTest::newRow("BadCrc") << MotorSimulator::Fault::BadCrc << false;
    QTest::newRow("WrongSequence") << MotorSimulator::Fault::WrongSequence << false;
    QTest::newRow("SlowReply") << MotorSimulator::Fault::SlowReply << false;
    QTest::newRow("SplitOdd") << MotorSimulator::Fault::SplitOdd << true;
    QTest::newRow("StrayBytes") << MotorSimulator::Fault::StrayBytes << true;
}

void TestMotorSimulator::faultModes()
{
    QFETCH(MotorSimulator::Fault, fault);
    QFETCH(bool, answered);
    // Later than the wait, even one moved on for a thread that woke late.
    m_sim->setSlowReplyLatency(3 * ShortMs + 100);
    startBootloader();
    m_sim->setFault(fault, CMD_TYPE_GET_BOOTLOADER_VERSION);

    // Other commands are not affected.
    QString text;
    QVERIFY(m_link->ReadApplicationVersion(text, ReplyMs));
    m_bus->clearRecords();

    QString ver = QStringLiteral("old");
    QCOMPARE(m_link->ReadBootloaderVersion(ver, ShortMs), answered);
    QCOMPARE(ver, answered ? QString::fromUtf8(m_sim->bootloaderVersion()) : QStringLiteral("old"));
    const auto replies = blocksOnBus(m_bus, 0x101);
    if (fault == MotorSimulator::Fault::NoReply || fault == MotorSimulator::Fault::SlowReply)
        QVERIFY(replies.isEmpty());
    if (fault == MotorSimulator::Fault::SplitOdd) {
        QVector<int> sizes;
        for (const auto &r : m_bus->records()) {
            if (r.frame.frameId() == 0x101)
                sizes.append(r.frame.payload().size());
        }
        QVERIFY(sizes.size() >= 4);
        QCOMPARE(sizes.mid(0, 4), (QVector<int>{1, 3, 5, 7}));
    }
    if (fault == MotorSimulator::Fault::StrayBytes) {
        QCOMPARE(replies.size(), 2);
        QCOMPARE(quint8(replies[0][1]), quint8(replies[1][1] - 1));
    }
}

void TestMotorSimulator::injectedCommandError()
{
    startBootloader();
    m_sim->setCommandError(CMD_TYPE_GET_PRODUCTION_INFO, Frame::CMD_ERROR_VERIFY_FAILED, 1);
    uint8_t code = 0;
    QVERIFY(!exchange(CMD_TYPE_GET_PRODUCTION_INFO, {}, CMD_TYPE_GET_PRODUCTION_INFO, code));
    QCOMPARE(code, uint8_t(Frame::CMD_ERROR_VERIFY_FAILED));
    QString info;
    QVERIFY(m_link->ReadProductionInfo(info, ReplyMs));
}

void TestMotorSimulator::stopDropsPendingReply()
{
    m_sim->setReplyLatency(50);
    startBootloader();
    QByteArray payload;
    m_link->prepareAndSendFrame(CMD_TYPE_BOOT, payload, false);
    QCOMPARE(blocksOnBus(m_bus).size(), 1);
    // Let the motor take the block in; its reply (and the restart it triggers) is then still due
    // when the motor stops.
    QTest::qWait(5);
    m_sim->stop();
    QSignalSpy modes(m_sim.get(), &MotorSimulator::modeChanged);
    QTest::qWait(150);
    QCOMPARE(m_sim->mode(), MotorSimulator::Mode::Off);
    QCOMPARE(modes.count(), 0);
    QVERIFY(blocksOnBus(m_bus, 0x101).isEmpty());
}

void TestMotorSimulator::restartDropsReplyFromBefore()
{
    constexpr int LatencyMs = 200;
    m_sim->setReplyLatency(LatencyMs);
    startBootloader();
    auto *motorDevice = m_sim->findChild<QCanBusDevice *>();
    QVERIFY(motorDevice);
    QSignalSpy motorReceived(motorDevice, &QCanBusDevice::framesReceived);
    QByteArray payload;
    m_link->prepareAndSendFrame(CMD_TYPE_BOOT, payload, false);
    QCOMPARE(blocksOnBus(m_bus).size(), 1);
    // The motor has taken the block in (its slot runs before the spy's): the reply, and the
    // restart into the application it triggers, are now due.
    QTRY_VERIFY(!motorReceived.isEmpty());

    m_sim->stop();
    QVERIFY(m_sim->start());
    QCOMPARE(m_sim->mode(), MotorSimulator::Mode::Bootloader);
    QSignalSpy modes(m_sim.get(), &MotorSimulator::modeChanged);
    QSignalSpy handled(m_sim.get(), &MotorSimulator::commandHandled);

    // The restarted motor answers a new request after the same latency, so by the time its
    // reply is in, the one from before the restart would have been out too.
    QString version;
    // (The reset went unanswered: the host restarts the count first.)
    ZelCommunication::Timing timing = m_link->timing();
    timing.oldSwitchMs = ReplyMs + LatencyMs;
    m_link->setTiming(timing);
    QVERIFY(m_link->ReadBootloaderVersion(version, ReplyMs + LatencyMs));
    QCOMPARE(version, QString::fromUtf8(m_sim->bootloaderVersion()));
    const auto replies = blocksOnBus(m_bus, 0x101);
    QCOMPARE(replies.size(), 2);
    QCOMPARE(quint8(commandField(replies[0]).at(0)), quint8(CMD_TYPE_SWITCH_TO_BOOTLOADER));
    QCOMPARE(quint8(commandField(replies[1]).at(0)), quint8(CMD_TYPE_GET_BOOTLOADER_VERSION));
    QCOMPARE(handled.count(), 2);
    QCOMPARE(handled[1][0].value<quint8>(), quint8(CMD_TYPE_GET_BOOTLOADER_VERSION));
    QCOMPARE(modes.count(), 0);
    QCOMPARE(m_sim->mode(), MotorSimulator::Mode::Bootloader);
}

void TestMotorSimulator::controlMessageShowsInTelemetry_data()
{
    QTest::addColumn<int>("value");
    QTest::addColumn<int>("modeSelection"); // "NORMAL", "BOOST", "REVERSE"
    QTest::addColumn<int>("swEnable");      // "OFF", "ON"
    QTest::addColumn<int>("controlMode");   // "DEFAULT", "TORQUE", "SPEED"
    // Byte 2 of message 0: bit 0 speed control, bits 2-3 motor mode, bit 5 enabled, bits 6-7
    // the state (1 Idle, 2 Run).
    QTest::addColumn<int>("modeByte");
    QTest::newRow("torque, normal, enabled") << 500 << 0 << 1 << 1 << 0xA0;
    QTest::newRow("speed, boost, enabled") << -300 << 1 << 1 << 2 << 0xA5;
    QTest::newRow("default, reverse, off") << 0 << 2 << 0 << 0 << 0x48;
}

void TestMotorSimulator::controlMessageShowsInTelemetry()
{
    QFETCH(int, value);
    QFETCH(int, modeSelection);
    QFETCH(int, swEnable);
    QFETCH(int, controlMode);
    QFETCH(int, modeByte);
    m_sim->setTelemetryPeriod(10);
    QVERIFY(m_sim->start());
    QVERIFY(m_link->OpenZelMotor(Rate));
    QVERIFY(m_link->SendMotorPoll(0x12, uint8_t(modeSelection), int16_t(value), uint8_t(swEnable),
                                  uint8_t(controlMode), 0, false));
    // Message 0 after the poll reached the motor.
    const auto answer = [this]() -> QByteArray {
        bool polled = false;
        for (const auto &r : m_bus->records()) {
            polled |= r.frame.frameId() == 0x12;
            if (polled && r.frame.frameId() == m_sim->txId())
                return r.frame.payload();
        }
        return {};
    };
    QTRY_VERIFY(!answer().isEmpty());
    const QByteArray m0 = answer();
    QCOMPARE(int(qFromLittleEndian<qint16>(m0.constData())), value);
    QCOMPARE(int(quint8(m0[2])), modeByte);
}

void TestMotorSimulator::fullLoadKeepsTheBusBusy()
{
    constexpr int BitRate = 1000000;
    m_bus->setBusTimeModel(true);
    m_sim->setBitRate(BitRate);
    m_sim->setAnnouncementPeriod(0);
    const QVector<QCanBusFrame> others{QCanBusFrame(0x300, QByteArray::fromHex("0102")),
                                       QCanBusFrame(0x301, QByteArray())};
    m_sim->setOtherTraffic(others);
    m_sim->setFullLoad(true);
    QVERIFY(m_sim->start());
    QTest::qWait(150);
    m_sim->setFullLoad(false);
    m_sim->setTelemetryPeriod(0);
    const quint64 sent = m_sim->framesSent();
    const qint64 stoppedAt = SimCanBus::nowNsecs();
    const auto records = m_bus->records();
    QCOMPARE(quint64(records.size()), sent);

    // Rounds of the nine messages and the other traffic, in order.
    for (int i = 0; i < 22; ++i) {
        const quint32 expected = i % 11 < 9 ? 0x64 + quint32(i % 11) : others[i % 11 - 9].frameId();
        QCOMPARE(records[i].frame.frameId(), expected);
    }
    // Back to back: each frame starts as the one before leaves the bus. The thread may be taken
    // from the motor for longer than its lead now and then; the bus then idles.
    int backToBack = 0;
    for (int i = 1; i < records.size(); ++i) {
        const SimCanBus::Record &before = records[i - 1];
        backToBack +=
            records[i].nsecs == before.nsecs + SimCanBus::frameDurationNs(before.frame, BitRate);
    }
    QVERIFY2(backToBack >= (records.size() - 1) * 9 / 10,
             qPrintable(QStringLiteral("%1 of %2").arg(backToBack).arg(records.size())));
    // Never more than its lead ahead of the bus (20 ms and the last frame).
    QVERIFY(records.last().nsecs <= stoppedAt + 21 * 1000 * 1000);
    QTest::qWait(30);
    QCOMPARE(m_sim->framesSent(), sent);
}

void TestMotorSimulator::coilTracesComeAtTheirRate()
{
    constexpr int Samples = 200;
    constexpr int PeriodUs = 500;
    m_sim->setCoilSamples(Samples);
    m_sim->setCoilSamplePeriodUs(PeriodUs);
    startBootloader();
    QVERIFY(m_link->StartCoilTest(0x0001, 1000));
    QCOMPARE(m_sim->coilTestMask(), quint16(0x0001));
    QCOMPARE(m_sim->coilSignalTime(), quint16(1000));
    const auto traces = [this] {
        QVector<qint64> at;
        for (const auto &r : m_bus->records()) {
            if (r.frame.frameId() == 0x41)
                at.append(r.nsecs);
        }
        return at;
    };
    const qint64 acknowledged = m_bus->records().last().nsecs;
    QTRY_COMPARE(traces().size(), Samples);
    const qint64 tookNs = traces().last() - acknowledged;
    // Never ahead of their time; and at this rate, not at the default 2 ms (400 ms in all).
    QVERIFY2(tookNs >= (Samples - 1) * PeriodUs * 1000LL, qPrintable(QString::number(tookNs)));
    QVERIFY2(tookNs < 300 * 1000 * 1000LL, qPrintable(QString::number(tookNs)));
    // Only set 1 was asked for.
    QTest::qWait(10);
    QCOMPARE(traces().size(), Samples);
}

QTEST_GUILESS_MAIN(TestMotorSimulator)
#include "tst_motorsimulator.moc"
