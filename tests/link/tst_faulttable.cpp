// Every named fault of the simulated motor and of the stand-in adapter against every exchange the
// tool makes. Each row ends in bounded time with the result and the reason the link gives for
// it, never reports a write the motor did not take whole as success, and leaves a link that the
// next exchange can use.
#include "debugon.h"
#include "hangguard.h"
#include "logcapture.h"
#include "motoridentity.h"
#include "motorsimulator.h"
#include "simcanbus.h"
#include "simlinkfixture.h"
#include "simtestsupport.h"

#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

namespace {

constexpr int Rate = 500000;
// Every limit of the link's waits, and what the test passes where the caller chooses the limit:
// far beyond a prompt reply, well short of the protocol's seconds.
constexpr int WaitMs = 200;
// A slow reply: later than every limit, even one the link moved on for a thread that woke late
// (at most three times its length).
constexpr int SlowMs = 3 * WaitMs + 100;
constexpr int SlowInTimeMs = 20; // a slow reply that still comes in time
constexpr int AppSize = 600;     // three program-flash chunks
constexpr int Margin = 3000;     // beyond the link's own limits, for a loaded machine
constexpr quint32 Nonce = 0xCAFEBABE;
const QByteArray ParameterImage = QByteArray::fromHex("07000100 2c010000 09000300 f9ffffff");

enum class Exchange {
    BootloaderVersion,
    ApplicationVersion,
    ReadProductionInfo,
    WriteProductionInfo,
    ReadParameter,
    WriteParameters,
    Nonce,
    SecureCommand,
    ClearFlash,
    ProgramFlash,
    Upgrade,
    Reset,
    CoilEnable,
    CoilTest,
    Count
};

enum class Fault {
    None,
    NoReply,
    NoReplyOnce,
    BadCrc,
    WrongSequence,
    SplitOdd,
    StrayBytes,
    ErrorCode,
    SlowReply,
    SlowReplyInTime,
    WritesFailBriefly,  // fewer failed writes than the link tries
    WritesFail,         // every write fails
    WritesFailMidBlock, // the block's first CAN frame goes out, the rest fail
    ConnectFailure,
    MotorVanishes,    // the motor goes off the bus once the block reaches it
    AdapterUnplugged, // the adapter goes away under the link once the block is out
    NoApplication,    // the motor's application is erased (a download cut short before)
    PowerLoss,        // the motor loses power once the block reaches it, and powers up again
    Count
};

const char *const ExchangeNames[] = {"bootloader version",
                                     "application version",
                                     "read production info",
                                     "write production info",
                                     "read parameter",
                                     "write parameters",
                                     "nonce",
                                     "secure command",
                                     "clear flash",
                                     "program flash",
                                     "upgrade",
                                     "reset",
                                     "coil enable",
                                     "coil test"};
const char *const FaultNames[] = {"none",
                                  "no reply",
                                  "no reply once",
                                  "bad crc",
                                  "wrong sequence",
                                  "odd splits",
                                  "stray bytes",
                                  "error code",
                                  "slow reply",
                                  "slow reply in time",
                                  "writes fail briefly",
                                  "writes fail",
                                  "writes fail mid-block",
                                  "connect failure",
                                  "motor vanishes",
                                  "adapter unplugged",
                                  "no application",
                                  "power loss"};

// The command that carries the exchange's fault: the second chunk for the download, so that a
// part of the application is already programmed when it strikes.
CmdType faultedCommand(Exchange e)
{
    switch (e) {
    case Exchange::BootloaderVersion:
        return CMD_TYPE_GET_BOOTLOADER_VERSION;
    case Exchange::ApplicationVersion:
        return CMD_TYPE_GET_APPLICATION_VERSION;
    case Exchange::ReadProductionInfo:
        return CMD_TYPE_GET_PRODUCTION_INFO;
    case Exchange::WriteProductionInfo:
        return CMD_TYPE_SET_PRODUCTION_INFO;
    case Exchange::ReadParameter:
        return CMD_TYPE_PARAMETER_READ;
    case Exchange::WriteParameters:
        return CMD_TYPE_PARAMETER_WRITE;
    case Exchange::Nonce:
        return CMD_TYPE_GET_NONCE;
    case Exchange::SecureCommand:
        return CMD_TYPE_SECURE_PERFORM;
    case Exchange::ClearFlash:
        return CMD_TYPE_CLEAR_FLASH;
    case Exchange::ProgramFlash:
        return CMD_TYPE_PROGRAM_FLASH;
    case Exchange::Upgrade:
        return CMD_TYPE_UPGRADE_APPLICATION;
    case Exchange::Reset:
        return CMD_TYPE_BOOT;
    case Exchange::CoilEnable:
        return CMD_TYPE_COIL_ENABLE;
    case Exchange::CoilTest:
        return CMD_TYPE_COIL_TEST;
    case Exchange::Count:
        break;
    }
    return CMD_TYPE_NONE;
}

int faultSkip(Exchange e)
{
    return e == Exchange::ProgramFlash ? 1 : 0;
}

// The limit of one reply wait: the caller's, or the link's for the commands it times itself.
int limitMs(Exchange)
{
    return WaitMs;
}

// The exchanges of one part of the table: each part runs as a test of its own, side by side.
enum class Part { Reads, Writes, Flash, ResetAndCoil };

Part partOf(Exchange e)
{
    switch (e) {
    case Exchange::BootloaderVersion:
    case Exchange::ApplicationVersion:
    case Exchange::ReadProductionInfo:
    case Exchange::ReadParameter:
    case Exchange::Nonce:
        return Part::Reads;
    case Exchange::WriteProductionInfo:
    case Exchange::WriteParameters:
    case Exchange::SecureCommand:
        return Part::Writes;
    case Exchange::ClearFlash:
    case Exchange::ProgramFlash:
    case Exchange::Upgrade:
        return Part::Flash;
    default:
        return Part::ResetAndCoil;
    }
}

// Reply waits of the whole exchange: the download waits for the clear and for every chunk.
int waits(Exchange e)
{
    return e == Exchange::ProgramFlash ? 1 + (AppSize + 255) / 256 : 1;
}

// Blocks of one CAN frame: a fault after the first frame finds the block already out.
bool singleFrameBlock(Exchange e)
{
    switch (e) {
    case Exchange::BootloaderVersion:
    case Exchange::ApplicationVersion:
    case Exchange::ReadProductionInfo:
    case Exchange::Nonce:
    case Exchange::ClearFlash:
    case Exchange::Reset:
        return true;
    default:
        return false;
    }
}

// A reply that never came, a motor that will not answer again, and a write that could not go out:
// the reasons the link gives.
const QString NoReply = QStringLiteral("^no reply within %1 ms$");
const QString NotSent = QStringLiteral("^the command could not be sent$");
const QString AdapterLost = QStringLiteral("^the CAN adapter is lost \\(.+\\)$");
constexpr int PowerOffMs = 50;

QString noReply(Exchange e)
{
    return NoReply.arg(limitMs(e));
}

// A reset or upgrade restarts the motor into its application even when its reply is lost; the
// application then answers no block, so a repeat goes unanswered.
bool restartsMotor(Exchange e)
{
    return e == Exchange::Reset || e == Exchange::Upgrade;
}

// What a bootloader without an application refuses: to name its version, to start it, and to
// apply an image it has not received.
bool needsApplication(Exchange e)
{
    return e == Exchange::ApplicationVersion || e == Exchange::Reset || e == Exchange::Upgrade;
}

} // namespace

class TestFaultTable : public QObject, protected SimLinkFixture
{
    Q_OBJECT
private slots:
    void initTestCase() { keepDebugOn("zel.link"); }
    void init();
    void cleanup();

    void everyFaultAgainstTheReads_data() { addRows(Part::Reads); }
    void everyFaultAgainstTheReads() { runRow(); }
    void everyFaultAgainstTheWrites_data() { addRows(Part::Writes); }
    void everyFaultAgainstTheWrites() { runRow(); }
    void everyFaultAgainstTheDownload_data() { addRows(Part::Flash); }
    void everyFaultAgainstTheDownload() { runRow(); }
    void everyFaultAgainstResetAndCoil_data() { addRows(Part::ResetAndCoil); }
    void everyFaultAgainstResetAndCoil() { runRow(); }

private:
    void addRows(Part part);
    void runRow();
    void prepare(Exchange e);
    bool run(Exchange e);
    // For a success: the motor took the write whole, or the value read is the motor's.
    void checkSuccess(Exchange e);
    void applyFault(Fault f, Exchange e);

    QTemporaryDir m_dir;
    QByteArray m_app;
    QString m_text;
    uint32_t m_nonce = 0;
    ZelCommunication::zm_parameter_read_status m_status = ZelCommunication::CommError;
    ZelCommunication::zm_flash_data_parameter_t m_param;
    int m_blockStarts = 0;
};

void TestFaultTable::init()
{
    initSimLink(QStringLiteral("faults"), Rate);
    m_sim->setStartInBootloader(true);
    m_sim->setBootloaderVersion(MotorSimulator::bootloaderVersionText(QStringLiteral("0.3")));
    m_sim->setApplicationVersion("1.2.3");
    m_sim->setProductionInfo("SN-0001");
    m_sim->setParameter(5, 2, 0x11223344);
    m_sim->setNextNonce(Nonce);
    m_sim->setSlowReplyLatency(SlowMs);
    QVERIFY(m_sim->start());
    // The limits the link chooses itself (reset, coil commands) are the test's too.
    ZelCommunication::Timing timing;
    timing.resetMs = WaitMs;
    timing.coilMs = WaitMs;
    // The pause between frames is the link's own test's; here it would only slow the blocks.
    timing.interFramePauseUs = 0;
    m_link->setTiming(timing);
    QVERIFY(m_link->OpenZelMotor(Rate));
    QString version;
    QVERIFY(m_link->ReadBootloaderVersion(version, 2000));
    m_blockStarts = 0;
}

void TestFaultTable::cleanup()
{
    cleanupSimLink();
}

void TestFaultTable::prepare(Exchange e)
{
    switch (e) {
    case Exchange::SecureCommand:
        QVERIFY(m_link->GetNonce(m_nonce, 2000));
        break;
    case Exchange::ProgramFlash:
    case Exchange::Upgrade: {
        m_app = QByteArray(AppSize, '\0');
        for (int i = 0; i < AppSize; ++i)
            m_app[i] = char(i * 13 + 7);
        const QString path = m_dir.filePath(QStringLiteral("fw.bin"));
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(MotorSimulator::defaultBootArea() + m_app);
        f.close();
        QVERIFY(m_link->InitDownload(f));
        if (e == Exchange::Upgrade)
            QVERIFY(m_link->DownloadApplication({}, 2000));
        break;
    }
    default:
        break;
    }
}

bool TestFaultTable::run(Exchange e)
{
    m_text.clear();
    switch (e) {
    case Exchange::BootloaderVersion:
        return m_link->ReadBootloaderVersion(m_text, WaitMs);
    case Exchange::ApplicationVersion:
        return m_link->ReadApplicationVersion(m_text, WaitMs);
    case Exchange::ReadProductionInfo:
        return m_link->ReadProductionInfo(m_text, WaitMs);
    case Exchange::WriteProductionInfo:
        m_text = QStringLiteral("SN-0042");
        return m_link->WriteProductionInfo(m_text, WaitMs);
    case Exchange::ReadParameter:
        m_param = {};
        m_status = m_link->ReadParameter(5, m_param, WaitMs);
        return m_status == ZelCommunication::Ok;
    case Exchange::WriteParameters:
        return m_link->WriteParameterImage(ParameterImage, WaitMs);
    case Exchange::Nonce:
        return m_link->GetNonce(m_nonce, WaitMs);
    case Exchange::SecureCommand:
        return m_link->ExecuteSecureCmd(MotorSimulator::unlockKey(m_nonce), 2, WaitMs);
    case Exchange::ClearFlash: {
        // The clear command alone: the link downloads nothing without a file loaded.
        uint8_t code = 0;
        return exchange(CMD_TYPE_CLEAR_FLASH, QByteArray(), CMD_TYPE_ACK, code, false, WaitMs);
    }
    case Exchange::ProgramFlash:
        return m_link->DownloadApplication({}, WaitMs);
    case Exchange::Upgrade:
        return m_link->UpgradeApplication(WaitMs);
    case Exchange::Reset:
        return m_link->ResetDevice();
    case Exchange::CoilEnable:
        return m_link->SetCoilEnable(0x0123);
    case Exchange::CoilTest:
        return m_link->StartCoilTest(0x0001, 100);
    case Exchange::Count:
        break;
    }
    return false;
}

void TestFaultTable::checkSuccess(Exchange e)
{
    switch (e) {
    case Exchange::BootloaderVersion:
        QCOMPARE(m_text, QString::fromLatin1(m_sim->bootloaderVersion()));
        break;
    case Exchange::ApplicationVersion:
        QCOMPARE(m_text, QStringLiteral("1.2.3"));
        break;
    case Exchange::ReadProductionInfo:
        QCOMPARE(m_text, QStringLiteral("SN-0001"));
        break;
    case Exchange::WriteProductionInfo:
        QCOMPARE(m_sim->productionInfo(), QByteArray("SN-0042"));
        QCOMPARE(m_text, QStringLiteral("SN-0042"));
        break;
    case Exchange::ReadParameter:
        QCOMPARE(int(m_param.id), 5);
        QCOMPARE(int(m_param.type), 2);
        QCOMPARE(m_param.value.toHex(), QByteArray("44332211"));
        break;
    case Exchange::WriteParameters:
        QVERIFY(m_sim->parameter(7));
        QCOMPARE(m_sim->parameter(7)->value.toHex(), QByteArray("2c010000"));
        QVERIFY(m_sim->parameter(9));
        QCOMPARE(m_sim->parameter(9)->value.toHex(), QByteArray("f9ffffff"));
        break;
    case Exchange::Nonce:
        QCOMPARE(m_nonce, Nonce);
        break;
    case Exchange::SecureCommand:
        QCOMPARE(m_sim->performedSecureCommands(), QVector<quint8>{2});
        break;
    case Exchange::ClearFlash:
        QVERIFY(!m_sim->hasApplication());
        QVERIFY(m_sim->receivedApplication().isEmpty());
        break;
    case Exchange::ProgramFlash:
        QCOMPARE(m_sim->receivedApplication().left(AppSize), m_app);
        break;
    case Exchange::Upgrade:
        QCOMPARE(m_sim->applicationImage(), m_app);
        break;
    case Exchange::Reset:
        QCOMPARE(m_sim->mode(), MotorSimulator::Mode::Application);
        break;
    case Exchange::CoilEnable:
        QCOMPARE(int(m_sim->coilEnableMask()), 0x0123);
        break;
    case Exchange::CoilTest:
    case Exchange::Count:
        break;
    }
}

void TestFaultTable::applyFault(Fault f, Exchange e)
{
    const CmdType command = faultedCommand(e);
    const int skip = faultSkip(e);
    switch (f) {
    case Fault::None:
        break;
    case Fault::NoReply:
        m_sim->setFault(MotorSimulator::Fault::NoReply, command, skip);
        break;
    case Fault::NoReplyOnce:
        m_sim->setFault(MotorSimulator::Fault::NoReplyOnce, command, skip);
        break;
    case Fault::BadCrc:
        m_sim->setFault(MotorSimulator::Fault::BadCrc, command, skip);
        break;
    case Fault::WrongSequence:
        m_sim->setFault(MotorSimulator::Fault::WrongSequence, command, skip);
        break;
    case Fault::SplitOdd:
        m_sim->setFault(MotorSimulator::Fault::SplitOdd, command, skip);
        break;
    case Fault::StrayBytes:
        m_sim->setFault(MotorSimulator::Fault::StrayBytes, command, skip);
        break;
    case Fault::ErrorCode:
        m_sim->setCommandError(command, Frame::CMD_ERROR_VERIFY_FAILED, 1, skip);
        break;
    case Fault::SlowReply:
        m_sim->setFault(MotorSimulator::Fault::SlowReply, command, skip);
        break;
    case Fault::SlowReplyInTime:
        m_sim->setSlowReplyLatency(SlowInTimeMs);
        m_sim->setFault(MotorSimulator::Fault::SlowReply, command, skip);
        break;
    case Fault::WritesFailBriefly:
        m_bus->failNextWrites(3, ZelCommunication::BootloaderRxId);
        break;
    case Fault::WritesFail:
        m_bus->failNextWrites(1000000, ZelCommunication::BootloaderRxId);
        break;
    case Fault::ConnectFailure:
        m_link->CloseZelMotor();
        m_bus->setConnectFailure(Rate);
        QVERIFY(!m_link->OpenZelMotor(Rate));
        QVERIFY(!m_link->openError().isEmpty());
        break;
    case Fault::NoApplication:
        m_sim->eraseApplication();
        break;
    case Fault::PowerLoss:
        // Powered up, the motor's own flash decides where it starts.
        m_sim->setStartInBootloader(false);
        Q_FALLTHROUGH();
    case Fault::WritesFailMidBlock:
    case Fault::MotorVanishes:
    case Fault::AdapterUnplugged:
        // Struck from the first CAN frame of the faulted command's block (the second such block
        // for the download).
        connect(m_bus, &SimCanBus::frameOnBus, this,
                [this, f, command, skip](const QCanBusFrame &fr) {
                    const QByteArray p = fr.payload();
                    if (fr.frameId() != ZelCommunication::BootloaderRxId || p.size() < 5 ||
                        (quint8(p[0]) & Frame::PCB_TYPE_MASK) != Frame::I_block ||
                        quint8(p[4]) != command || m_blockStarts++ != skip)
                        return;
                    if (f == Fault::WritesFailMidBlock)
                        m_bus->failNextWrites(1000000, ZelCommunication::BootloaderRxId);
                    else if (f == Fault::MotorVanishes)
                        QTimer::singleShot(0, m_sim.get(), [this] { m_sim->stop(); });
                    else if (f == Fault::PowerLoss)
                        QTimer::singleShot(0, m_sim.get(), [this] {
                            m_sim->stop();
                            QTimer::singleShot(PowerOffMs, m_sim.get(),
                                               [this] { QVERIFY(m_sim->start()); });
                        });
                    else
                        QTimer::singleShot(0, this, [this] { m_link->unplugAdapter(); });
                });
        break;
    case Fault::Count:
        break;
    }
}

void TestFaultTable::addRows(Part part)
{
    QTest::addColumn<int>("exchange");
    QTest::addColumn<int>("fault");
    QTest::addColumn<bool>("succeeds");
    QTest::addColumn<QString>("reason"); // what failureReason() says, as a pattern; empty: not read
    QTest::addColumn<int>("retry");      // a second attempt right after: -1 none, else its result

    for (int ei = 0; ei < int(Exchange::Count); ++ei) {
        const Exchange e = Exchange(ei);
        if (partOf(e) != part)
            continue;
        for (int fi = 0; fi < int(Fault::Count); ++fi) {
            const Fault f = Fault(fi);
            bool succeeds = false;
            QString reason;
            int retry = -1;
            switch (f) {
            case Fault::None:
            case Fault::SplitOdd:
            case Fault::StrayBytes:
            case Fault::SlowReplyInTime:
            case Fault::WritesFailBriefly:
                succeeds = true;
                break;
            case Fault::NoReply:
            case Fault::BadCrc:
            case Fault::WrongSequence:
            case Fault::SlowReply:
            case Fault::MotorVanishes:
            case Fault::PowerLoss:
                reason = noReply(e);
                break;
            case Fault::NoApplication:
                // An answer, not silence: the bootloader says what it lacks.
                succeeds = !needsApplication(e);
                reason = succeeds
                             ? QString()
                             : QStringLiteral("^the motor refused: no application on the motor$");
                break;
            case Fault::NoReplyOnce:
                reason = noReply(e);
                retry = restartsMotor(e) ? 0 : 1;
                break;
            case Fault::ErrorCode:
                reason = QStringLiteral("^the motor refused: verification failed$");
                break;
            case Fault::WritesFail:
                reason = NotSent;
                break;
            case Fault::WritesFailMidBlock:
                succeeds = singleFrameBlock(e);
                reason = succeeds ? QString() : NotSent;
                break;
            case Fault::ConnectFailure:
                // Nothing is sent; the reason of an earlier exchange may still stand.
                break;
            case Fault::AdapterUnplugged:
                // Gone while the block is still going out, or once it is out: either way the wait
                // ends with the adapter named, not with the limit.
                reason = AdapterLost;
                break;
            case Fault::Count:
                break;
            }
            QTest::addRow("%s, %s", ExchangeNames[ei], FaultNames[fi])
                << ei << fi << succeeds << reason << retry;
        }
    }
}

void TestFaultTable::runRow()
{
    QFETCH(int, exchange);
    QFETCH(int, fault);
    QFETCH(bool, succeeds);
    QFETCH(QString, reason);
    QFETCH(int, retry);
    const Exchange e = Exchange(exchange);
    const Fault f = Fault(fault);
    const HangGuard guard(60, QTest::currentDataTag());

    prepare(e);
    applyFault(f, e);
    if (QTest::currentTestFailed())
        return;
    const int before = m_bus->records().size();
    int lateReplies = 0;
    connect(m_sim.get(), &MotorSimulator::commandHandled, this,
            [&lateReplies, command = faultedCommand(e)](quint8 c) { lateReplies += c == command; });

    QElapsedTimer clock;
    clock.start();
    const bool ok = run(e);
    const qint64 elapsed = clock.elapsed();

    QCOMPARE(ok, succeeds);
    if (ok)
        checkSuccess(e);
    QVERIFY2(elapsed <= qint64(waits(e)) * limitMs(e) + Margin,
             qPrintable(QStringLiteral("took %1 ms").arg(elapsed)));
    if (!reason.isEmpty())
        QVERIFY2(QRegularExpression(reason).match(m_link->failureReason()).hasMatch(),
                 qPrintable(m_link->failureReason()));
    if (f == Fault::ConnectFailure)
        QCOMPARE(m_bus->records().size(), before);
    if (e == Exchange::ReadParameter && f == Fault::ErrorCode)
        QCOMPARE(m_status, ZelCommunication::CommError);
    if (f == Fault::NoApplication && !ok)
        QCOMPARE(m_link->lastOutcome(), ZelCommunication::Outcome::ErrorReply);

    if (retry >= 0) {
        const bool again = run(e);
        QCOMPARE(int(again), retry);
        if (again)
            checkSuccess(e);
    }

    // The link serves the next exchange: once a late reply is out, after a new connection where
    // the adapter went, and once a motor that restarted or lost half a block is back in its
    // bootloader.
    m_sim->setFault(MotorSimulator::Fault::None);
    m_sim->clearCommandErrors();
    m_bus->failNextWrites(0);
    m_bus->setConnectFailure(Rate, false);
    disconnect(m_bus, &SimCanBus::frameOnBus, this, nullptr);
    if (f == Fault::SlowReply)
        QTRY_VERIFY_WITH_TIMEOUT(lateReplies > 0, SlowMs + Margin);
    if (f == Fault::ConnectFailure || f == Fault::AdapterUnplugged) {
        m_link->CloseZelMotor();
        QVERIFY(m_link->OpenZelMotor(Rate));
    }
    if (f == Fault::MotorVanishes)
        QVERIFY(m_sim->start());
    if (f == Fault::PowerLoss) {
        QTRY_VERIFY(m_sim->isRunning());
        // Powered up without an application (the download erased it), the motor waits in its
        // bootloader by itself, silent, for the next exchange; with one it runs it.
        QCOMPARE(m_sim->mode(), m_sim->hasApplication() ? MotorSimulator::Mode::Application
                                                        : MotorSimulator::Mode::Bootloader);
    }
    // What went out before the fault reaches the motor first, also where writes go out at once.
    QCoreApplication::processEvents();
    bool restarted = f == Fault::PowerLoss;
    if (f == Fault::MotorVanishes || f == Fault::WritesFailMidBlock ||
        f == Fault::AdapterUnplugged || m_sim->mode() != MotorSimulator::Mode::Bootloader) {
        m_sim->enterBootloader();
        restarted = true;
    }
    // A bootloader started afresh counts from 0, wherever the link's count stands: the tool
    // comes back to such a motor as it always does, with the boot-mode request and the probe
    // that restarts the count where the motor refuses it.
    if (restarted)
        QVERIFY(MotorIdentity::enterBootloader(*m_link, uint16_t(m_sim->canId()), false));
    QString version;
    QVERIFY2(m_link->ReadBootloaderVersion(version, 2000), qPrintable(m_link->failureReason()));
}

QTEST_GUILESS_MAIN(TestFaultTable)
#include "tst_faulttable.moc"
