// Boot mode, identity, reset, auto-detect and motor-mode commands of the link, against the
// simulated motor on the stand-in adapter.
#include "debugon.h"
#include "logcapture.h"
#include "motoridentity.h"
#include "motorsimulator.h"
#include "simcanbus.h"
#include "simlinkfixture.h"
#include "simtestsupport.h"

#include <QElapsedTimer>
#include <QtEndian>
#include <QtTest>

#include <functional>
#include <memory>

namespace {
constexpr int Rate = 125000;
constexpr int ReadMs = 1000;
} // namespace

class TestBootCommands : public QObject, protected SimLinkFixture
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void bootModeRequest_data();
    void bootModeRequest();
    void bootRequestThenVersions();
    void versionText_data();
    void versionText();
    void productionInfoRoundTrip();
    void emptyProductionInfo();
    void resetReturnsToNormalMode();
    void oldSwitchCommandRestartsSequence();
    void oldSwitchFallbackForLegacyFirmware();
    void oldSwitchAfterAnyFailedProbe_data();
    void oldSwitchAfterAnyFailedProbe();
    void noOpenDevice_data();
    void noOpenDevice();
    void motorPoll_data();
    void motorPoll();
    void coilCommands();
    void autoDetect_data();
    void autoDetect();
    void autoDetectOnAnAsynchronousBackend_data();
    void autoDetectOnAnAsynchronousBackend();
    void plainDetectSendsNothing();
    void detectBootloader_data();
    void detectBootloader();
    void cancelEndsTheBootloaderProbe();

private:
    void startMotor(bool inBootloader);
    QByteArray lastSentField() const
    {
        const auto blocks = blocksOnBus(m_bus);
        return blocks.isEmpty() ? QByteArray() : commandField(blocks.last());
    }
};

void TestBootCommands::init()
{
    initSimLink(QStringLiteral("boot"), Rate);
    m_sim->setAnnouncementPeriod(50);
    m_sim->setTelemetryPeriod(50);
}

void TestBootCommands::cleanup()
{
    cleanupSimLink();
}

void TestBootCommands::startMotor(bool inBootloader)
{
    m_sim->setStartInBootloader(inBootloader);
    QVERIFY(m_sim->start());
    QVERIFY(m_link->OpenZelMotor(Rate));
}

void TestBootCommands::bootModeRequest_data()
{
    QTest::addColumn<int>("id");
    QTest::addColumn<bool>("exFrame");
    QTest::addColumn<bool>("extendedOnWire");
    QTest::newRow("0x123 11-bit") << 0x123 << false << false;
    QTest::newRow("0x123 isExFrame 29-bit") << 0x123 << true << true;
    QTest::newRow("0x800 always 29-bit") << 0x800 << false << true;
}

void TestBootCommands::bootModeRequest()
{
    QFETCH(int, id);
    QFETCH(bool, exFrame);
    QFETCH(bool, extendedOnWire);
    m_sim->setCanId(uint32_t(id));
    startMotor(false);
    m_link->setExtendedFrame(exFrame);

    QVERIFY(m_link->BootModeCtrlPck(uint16_t(id)));
    QVector<QCanBusFrame> sent;
    for (const auto &r : m_bus->records()) {
        if (r.frame.frameId() == uint32_t(id))
            sent.append(r.frame);
    }
    QCOMPARE(sent.size(), 1);
    QCOMPARE(sent[0].hasExtendedFrameFormat(), extendedOnWire);
    QCOMPARE(sent[0].payload(), QByteArray::fromHex("000040"));
    QTRY_COMPARE_WITH_TIMEOUT(m_sim->mode(), MotorSimulator::Mode::Bootloader, 1000);
}

void TestBootCommands::bootRequestThenVersions()
{
    m_sim->setBootloaderVersion(MotorSimulator::bootloaderVersionText(QStringLiteral("0.3")));
    m_sim->setApplicationVersion("ZelDriveA7 3.1.0");
    startMotor(false);

    QString ver = QStringLiteral("unchanged");
    // Still in the application: the block protocol is not answered.
    QVERIFY(!m_link->ReadBootloaderVersion(ver, 200));
    QCOMPARE(ver, QStringLiteral("unchanged"));
    QVERIFY(m_link->boot_version.isEmpty());

    QVERIFY(m_link->BootModeCtrlPck(0x12));
    QVERIFY(m_link->ReadApplicationVersion(ver, ReadMs));
    QCOMPARE(ver, QStringLiteral("ZelDriveA7 3.1.0"));
    QVERIFY(m_link->ReadBootloaderVersion(ver, ReadMs));
    QCOMPARE(ver, QStringLiteral("ZEL Motor Bootloader v0.3 sim"));
    QCOMPARE(m_link->boot_version, ver);
    QCOMPARE(m_link->boot_version.mid(22, 3), QStringLiteral("0.3"));
    QCOMPARE(commandField(blocksOnBus(m_bus).last()), QByteArray::fromHex("8700"));
}

void TestBootCommands::versionText_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<QString>("text");
    QTest::newRow("blank and CR LF trimmed") << QByteArray(" 1.2\r\n") << QStringLiteral("1.2");
    QTest::newRow("cut at zero byte") << QByteArray("1.2\0xyz", 7) << QStringLiteral("1.2");
    QTest::newRow("tab, zero terminator")
        << QByteArray("\tZel 2.0 \0", 10) << QStringLiteral("Zel 2.0");
    QTest::newRow("zero first") << QByteArray("\0"
                                              "abc",
                                              4)
                                << QString();
    QTest::newRow("utf-8") << QByteArray("Motor \xc2\xb5V") << QStringLiteral("Motor \u00b5V");
}

void TestBootCommands::versionText()
{
    QFETCH(QByteArray, reply);
    QFETCH(QString, text);
    m_sim->setApplicationVersion(reply);
    startMotor(true);
    QString ver = QStringLiteral("old");
    QVERIFY(m_link->ReadApplicationVersion(ver, ReadMs));
    QCOMPARE(ver, text);
}

void TestBootCommands::productionInfoRoundTrip()
{
    startMotor(true);
    QString info = QStringLiteral("A (01 Jan 2027) S00000007");
    QVERIFY(m_link->WriteProductionInfo(info, ReadMs));
    QCOMPARE(info, QStringLiteral("A (01 Jan 2027) S00000007"));
    QCOMPARE(m_sim->productionInfo(), QByteArray("A (01 Jan 2027) S00000007"));
    QCOMPARE(lastSentField(), QByteArray("\x8c"
                                         "A (01 Jan 2027) S00000007"));

    QString read;
    QVERIFY(m_link->ReadProductionInfo(read, ReadMs));
    QCOMPARE(read, info);

    // The echo reports what the device kept, not what was sent.
    m_sim->setProductionInfoCapacity(8);
    info = QStringLiteral("ABCDEFGHIJ");
    QVERIFY(m_link->WriteProductionInfo(info, ReadMs));
    QCOMPARE(info, QStringLiteral("ABCDEFGH"));
    QVERIFY(m_link->ReadProductionInfo(read, ReadMs));
    QCOMPARE(read, QStringLiteral("ABCDEFGH"));
}

void TestBootCommands::emptyProductionInfo()
{
    m_sim->setProductionInfo(QByteArray());
    startMotor(true);
    QString info = QStringLiteral("previous");
    QVERIFY(m_link->ReadProductionInfo(info, ReadMs));
    QVERIFY(info.isEmpty());

    m_sim->setProductionInfo("set");
    QString empty;
    QVERIFY(m_link->WriteProductionInfo(empty, ReadMs));
    QCOMPARE(lastSentField(), QByteArray::fromHex("8c00"));
    QVERIFY(empty.isEmpty());
    QVERIFY(m_link->ReadProductionInfo(info, ReadMs));
    QVERIFY(info.isEmpty());
}

void TestBootCommands::resetReturnsToNormalMode()
{
    startMotor(false);
    QVERIFY(m_link->BootModeCtrlPck(0x12));
    QString ver;
    QVERIFY(m_link->ReadBootloaderVersion(ver, ReadMs));
    QCOMPARE(m_sim->mode(), MotorSimulator::Mode::Bootloader);

    bool announced = false;
    connect(m_link.get(), &ZelCommunication::on_canResponse, this,
            [&announced](uint16_t id, QByteArray &) { announced = announced || id == 0xFFFF; });
    QVERIFY(m_link->ResetDevice());
    QCOMPARE(lastSentField(), QByteArray::fromHex("8a00"));
    QTRY_COMPARE_WITH_TIMEOUT(m_sim->mode(), MotorSimulator::Mode::Application, 1000);
    // The application announces itself again and no longer answers the block protocol.
    QTRY_VERIFY_WITH_TIMEOUT(announced, 1000);
    QVERIFY(!m_link->ReadBootloaderVersion(ver, 200));
}

void TestBootCommands::oldSwitchCommandRestartsSequence()
{
    startMotor(true);
    QString ver;
    QVERIFY(m_link->ReadBootloaderVersion(ver, ReadMs));
    QVERIFY(m_link->ReadApplicationVersion(ver, ReadMs));
    QCOMPARE(m_link->sequence(), uint8_t(2));

    QVERIFY(m_link->BootModeCommandOld());
    QCOMPARE(blocksOnBus(m_bus).last(), QByteArray::fromHex("A200030082CABEF534"));
    QCOMPARE(m_link->sequence(), uint8_t(1));
    // The next command goes out with sequence 1 and is answered.
    QVERIFY(m_link->ReadBootloaderVersion(ver, ReadMs));
    QCOMPARE(quint8(blocksOnBus(m_bus).last()[1]), quint8(1));
}

void TestBootCommands::oldSwitchFallbackForLegacyFirmware()
{
    // The fallback of the connection refresh: the probe fails, the old command switches.
    m_sim->setLegacyFirmware(true);
    startMotor(false);
    QVERIFY(m_link->BootModeCtrlPck(0x12));
    QString ver;
    QVERIFY(!m_link->ReadApplicationVersion(ver, 200));
    QCOMPARE(m_sim->mode(), MotorSimulator::Mode::Application);
    QVERIFY(m_link->BootModeCommandOld());
    QCOMPARE(m_sim->mode(), MotorSimulator::Mode::Bootloader);
    QVERIFY(m_link->ReadApplicationVersion(ver, ReadMs));
    QCOMPARE(ver, QString::fromUtf8(m_sim->applicationVersion()));
}

void TestBootCommands::oldSwitchAfterAnyFailedProbe_data()
{
    // How the probe after the boot-mode request ends, and whether the old switch command follows:
    // it is also the only restart of the block numbers, which a bootloader that refused the probe
    // may need. Only the bootloader's word that it holds no application needs nothing more.
    QTest::addColumn<QString>("probe");
    QTest::addColumn<int>("switches");
    QTest::newRow("answered") << "answered" << 0;
    QTest::newRow("unanswered: an application that ignores the request") << "legacy" << 1;
    QTest::newRow("refused: the number, by a bootloader started afresh") << "number" << 1;
    QTest::newRow("refused: another error") << "error" << 1;
    QTest::newRow("no application") << "no application" << 0;
}

void TestBootCommands::oldSwitchAfterAnyFailedProbe()
{
    QFETCH(QString, probe);
    QFETCH(int, switches);
    if (probe == QLatin1String("legacy"))
        m_sim->setLegacyFirmware(true);
    if (probe == QLatin1String("no application"))
        m_sim->eraseApplication();
    if (probe == QLatin1String("error"))
        m_sim->setCommandError(CMD_TYPE_GET_APPLICATION_VERSION, Frame::CMD_ERROR_VERIFY_FAILED, 1);
    startMotor(false);
    // The link's count goes on from an earlier session; the bootloader starts at 0.
    if (probe == QLatin1String("number"))
        m_link->setSequence(3);
    ZelCommunication::Timing timing;
    timing.readMs = 200;
    m_link->setTiming(timing);

    QVERIFY(MotorIdentity::enterBootloader(*m_link, uint16_t(m_sim->canId()), false));
    int sent = 0;
    for (const QByteArray &block : blocksOnBus(m_bus))
        sent += quint8(block.at(4)) == CMD_TYPE_SWITCH_TO_BOOTLOADER;
    QCOMPARE(sent, switches);
    QCOMPARE(m_sim->mode(), MotorSimulator::Mode::Bootloader);
    QString ver;
    QVERIFY2(m_link->ReadBootloaderVersion(ver, ReadMs), qPrintable(m_link->failureReason()));
}

void TestBootCommands::noOpenDevice_data()
{
    QTest::addColumn<int>("op");
    const char *names[] = {"BootModeCtrlPck",       "BootModeCommandOld",
                           "ReadBootloaderVersion", "ReadApplicationVersion",
                           "ReadProductionInfo",    "WriteProductionInfo",
                           "ResetDevice",           "SendMotorPoll",
                           "SetCoilEnable",         "StartCoilTest"};
    for (int i = 0; i < int(sizeof(names) / sizeof(names[0])); ++i)
        QTest::newRow(names[i]) << i;
}

void TestBootCommands::noOpenDevice()
{
    QFETCH(int, op);
    ZelCommunication link;
    QString text = QStringLiteral("keep");
    const int longTimeout = 10000;
    QElapsedTimer clock;
    clock.start();
    bool result = true;
    switch (op) {
    case 0:
        result = link.BootModeCtrlPck(0x12);
        break;
    case 1:
        result = link.BootModeCommandOld();
        break;
    case 2:
        result = link.ReadBootloaderVersion(text, longTimeout);
        break;
    case 3:
        result = link.ReadApplicationVersion(text, longTimeout);
        break;
    case 4:
        result = link.ReadProductionInfo(text, longTimeout);
        break;
    case 5:
        result = link.WriteProductionInfo(text, longTimeout);
        break;
    case 6:
        result = link.ResetDevice();
        break;
    case 7:
        result = link.SendMotorPoll(0x200, 1, -2, 0, 3, 1, false);
        break;
    case 8:
        result = link.SetCoilEnable(0x0A05);
        break;
    case 9:
        result = link.StartCoilTest(3, 500);
        break;
    }
    QVERIFY(!result);
    QCOMPARE(text, QStringLiteral("keep"));
    QVERIFY(link.boot_version.isEmpty());
    QVERIFY2(clock.elapsed() < longTimeout / 2, "must fail at once, not wait");
}

void TestBootCommands::motorPoll_data()
{
    QTest::addColumn<int>("id");
    QTest::addColumn<bool>("extended");
    QTest::addColumn<bool>("extendedOnWire");
    QTest::newRow("0x200 11-bit") << 0x200 << false << false;
    QTest::newRow("0x200 29-bit") << 0x200 << true << true;
    QTest::newRow("0x900 needs 29-bit") << 0x900 << false << true;
}

void TestBootCommands::motorPoll()
{
    QFETCH(int, id);
    QFETCH(bool, extended);
    QFETCH(bool, extendedOnWire);
    m_sim->setCanId(uint32_t(id));
    startMotor(false);
    QVERIFY(m_link->SendMotorPoll(uint16_t(id), 1, -2, 0, 3, 1, extended));
    // The poll does not wait for the adapter to put its frame on the bus.
    QVector<SimCanBus::Record> records;
    const auto polled = [&] {
        records = m_bus->records();
        return std::find_if(records.cbegin(), records.cend(),
                            [id](const auto &r) { return r.frame.frameId() == uint32_t(id); });
    };
    QTRY_VERIFY(polled() != records.cend());
    const auto it = polled();
    QCOMPARE(it->frame.hasExtendedFrameFormat(), extendedOnWire);
    QCOMPARE(it->frame.payload(), QByteArray::fromHex("FEFF87"));
    QTRY_COMPARE_WITH_TIMEOUT(m_sim->lastControlMessage(), QByteArray::fromHex("FEFF87"), 1000);
    // A control message is not the boot-mode request.
    QCOMPARE(m_sim->mode(), MotorSimulator::Mode::Application);
    // The boot-mode request is the same message with only sw_enable = 2.
    QCOMPARE(ZelCommunication::motorPollPayload(0, 0, 2, 0, 0), QByteArray::fromHex("000040"));
}

void TestBootCommands::coilCommands()
{
    m_sim->setCoilSamples(30);
    startMotor(true);
    QVERIFY(m_link->SetCoilEnable(0x0A05));
    QCOMPARE(lastSentField(), QByteArray::fromHex("8F050A"));
    QCOMPARE(m_sim->coilEnableMask(), quint16(0x0A05));

    QVector<QPair<uint16_t, QByteArray>> traces;
    connect(m_link.get(), &ZelCommunication::on_canResponse, this,
            [&traces](uint16_t id, QByteArray &data) {
                traces.append({id, data});
            });
    QVERIFY(m_link->StartCoilTest(0x0003, 500));
    QCOMPARE(lastSentField(), QByteArray::fromHex("900300F401"));
    QTRY_COMPARE_WITH_TIMEOUT(traces.size(), 30, 2000);
    for (const auto &args : qAsConst(traces)) {
        // Coils 1A and 1B only: all samples belong to set 1 (0x41).
        QCOMPARE(args.first, uint16_t(0x41));
        const QByteArray &data = args.second;
        QCOMPARE(data.size(), 8);
        float a, c;
        const quint32 ra = qFromLittleEndian<quint32>(data.constData());
        const quint32 rc = qFromLittleEndian<quint32>(data.constData() + 4);
        memcpy(&a, &ra, 4);
        memcpy(&c, &rc, 4);
        // A and B carry the same current, so C (returning both) is -2 times A.
        QVERIFY(qAbs(c + 2 * a) < 1e-4f);
    }
    // The current has risen by the last sample.
    const quint32 lastA = qFromLittleEndian<quint32>(traces.last().second.constData());
    float a;
    memcpy(&a, &lastA, 4);
    QVERIFY(a > 0.5f);
}

void TestBootCommands::autoDetect_data()
{
    QTest::addColumn<int>("motorRate");
    QTest::addColumn<bool>("failAt125k");
    QTest::addColumn<bool>("extendedTelemetry");
    QTest::addColumn<bool>("found");
    QTest::addColumn<QStringList>("ratesLogged");
    // Rates whose window passed without a data frame: each logs "CANID: 0".
    QTest::addColumn<int>("quietWindows");
    QTest::newRow("found at 250000")
        << 250000 << false << false << true << QStringList{"125000", "250000"} << 1;
    QTest::newRow("1000000 not probed")
        << 1000000 << false << false << false << QStringList{"125000", "250000", "500000"} << 3;
    // A rate that does not connect is not listened on.
    QTest::newRow("connect fails at 125000")
        << 250000 << true << false << true << QStringList{"125000", "250000"} << 0;
    QTest::newRow("other 29-bit traffic first")
        << 125000 << false << true << true << QStringList{"125000"} << 0;
}

void TestBootCommands::autoDetect()
{
    QFETCH(int, motorRate);
    QFETCH(bool, failAt125k);
    QFETCH(bool, extendedTelemetry);
    QFETCH(bool, found);
    QFETCH(QStringList, ratesLogged);
    QFETCH(int, quietWindows);

    m_sim->setBitRate(motorRate);
    m_sim->setCanId(0x181);
    m_sim->setTxId(0x205);
    m_sim->setExtendedFrames(extendedTelemetry);
    // Telemetry comes far more often than the announcement.
    m_sim->setTelemetryPeriod(10);
    m_sim->setAnnouncementPeriod(200);
    // The announcement the motor sends on starting leaves with its adapter's next turn: let it
    // go first, so that the next one comes after telemetry.
    bool announced = false;
    const QMetaObject::Connection watch =
        connect(m_bus, &SimCanBus::frameOnBus, this, [&announced](const QCanBusFrame &frame) {
            announced |= frame.frameId() == MotorSimulator::AnnouncementId;
        });
    QVERIFY(m_sim->start());
    QTRY_VERIFY(announced);
    disconnect(watch);
    if (failAt125k)
        m_bus->setConnectFailure(125000);
    // Whatever was open is torn down.
    QVERIFY(m_link->OpenZelMotor(500000));
    // Listening a little longer than the announcement's period, not the protocol's second.
    ZelCommunication::Timing timing;
    timing.detectListenMs = 400;
    m_link->setTiming(timing);
    m_bus->clearRecords();

    // The "Detecting in baudrate" and "CANID:" lines are part of what is checked.
    keepDebugOn("zel.link");
    LogCapture log(true);
    const bool result = m_link->AutoDetect();

    QCOMPARE(result, found);
    QVERIFY(!m_link->isOpen());
    QCOMPARE(m_bus->openDeviceCount(), 1); // only the motor
    if (found) {
        QCOMPARE(m_link->detected_rx, 0x0181u);
        QCOMPARE(m_link->detected_tx, 0x0205u);
        QCOMPARE(m_link->detected_baudrate, quint32(motorRate));
    } else {
        QCOMPARE(m_link->detected_rx, 0u);
        QCOMPARE(m_link->detected_tx, 0u);
        QCOMPARE(m_link->detected_baudrate, 0u);
    }
    QStringList rates;
    bool otherTraffic = false;
    int quiet = 0;
    QStringList detectLog;
    for (const QString &line : log.lines()) {
        if (line.startsWith(QLatin1String("Detecting in baudrate")) ||
            line.startsWith(QLatin1String("CANID:")))
            detectLog.append(line.simplified());
    }
    for (const QString &line : qAsConst(detectLog)) {
        if (line.startsWith(QLatin1String("Detecting")))
            rates.append(line.section(' ', -1));
        else if (line == QLatin1String("CANID: 0"))
            ++quiet;
        else if (line != QLatin1String("CANID: 536870911"))
            otherTraffic = true;
    }
    QCOMPARE(rates, ratesLogged);
    QCOMPARE(quiet, quietWindows);
    // The case must really have seen other 29-bit frames before the announcement.
    QCOMPARE(otherTraffic, extendedTelemetry);
    // It only listened: everything on the wire went out at the motor's rate, from the motor.
    for (const SimCanBus::Record &r : m_bus->records())
        QCOMPARE(r.bitRate, motorRate);
}

void TestBootCommands::autoDetectOnAnAsynchronousBackend_data()
{
    // Network backends connect and disconnect some time after they are asked to, and Qt refuses to
    // connect a device again before it is unconnected: each rate must still be listened to.
    QTest::addColumn<int>("connectDelay");
    QTest::addColumn<int>("disconnectDelay");
    // Longer than the listening window: a window that started before the adapter was on the bus
    // would hear nothing.
    QTest::newRow("connects after the window's length") << 500 << 0;
    QTest::newRow("disconnects late") << 0 << 150;
    QTest::newRow("both") << 500 << 150;
}

void TestBootCommands::autoDetectOnAnAsynchronousBackend()
{
    QFETCH(int, connectDelay);
    QFETCH(int, disconnectDelay);
    m_sim->setBitRate(500000);
    m_sim->setCanId(0x181);
    m_sim->setTelemetryPeriod(0);
    QVERIFY(m_sim->start());
    m_bus->setConnectDelay(connectDelay);
    m_bus->setDisconnectDelay(disconnectDelay);
    ZelCommunication::Timing timing;
    timing.detectListenMs = 300;
    m_link->setTiming(timing);
    keepDebugOn("zel.link");
    LogCapture log;

    QVERIFY2(m_link->AutoDetect(), qPrintable(m_link->autoDetectReport()));
    QCOMPARE(m_link->detected_baudrate, 500000u);
    QCOMPARE(m_link->detected_rx, 0x0181u);
    QCOMPARE(log.matching({QStringLiteral("Detecting in baudrate")}).size(), 3);
    // 125 and 250 kbit/s were listened to for their whole windows.
    int quiet = 0;
    for (const QString &line : log.lines())
        quiet += line.simplified() == QLatin1String("CANID: 0");
    QCOMPARE(quiet, 2);
    QVERIFY(!m_link->isOpen());
}

void TestBootCommands::plainDetectSendsNothing()
{
    // A motor without an application waits in its bootloader and says nothing. Other nodes may
    // share the bus: a plain detect must not put a single frame on it, at any rate.
    m_sim->setBitRate(250000);
    m_sim->eraseApplication();
    QVERIFY(m_sim->start());
    QCOMPARE(m_sim->mode(), MotorSimulator::Mode::Bootloader);
    ZelCommunication::Timing timing;
    timing.detectListenMs = 100;
    timing.bootloaderProbeMs = 100;
    m_link->setTiming(timing);

    QVERIFY(!m_link->AutoDetect());
    QVERIFY(m_link->autoDetectOpenedAdapter());
    QVERIFY(!m_link->detectedInBootloader());
    QCOMPARE(m_link->detected_baudrate, 0u);
    QVERIFY(!m_link->isOpen());
    QCOMPARE(m_bus->records().size(), 0);

    // Asked for, the probe finds it: the check above would have seen its frames.
    QVERIFY(m_link->DetectBootloader());
    QVERIFY(m_link->detectedInBootloader());
    QCOMPARE(m_link->detected_baudrate, 250000u);
    QVERIFY(m_bus->records().size() > 0);
}

void TestBootCommands::detectBootloader_data()
{
    QTest::addColumn<int>("motorRate");
    QTest::addColumn<bool>("inBootloader");
    QTest::addColumn<bool>("errorReply"); // the bootloader refuses the version read
    QTest::addColumn<bool>("failAt125k"); // the adapter does not open at 125 kbit/s
    QTest::addColumn<bool>("found");
    QTest::addColumn<QList<int>>("askedAt"); // rates a version read went out at, in order
    QTest::newRow("waiting at 250k")
        << 250000 << true << false << false << true << QList<int>{125000, 250000};
    QTest::newRow("waiting at 500k")
        << 500000 << true << false << false << true << QList<int>{125000, 250000, 500000};
    // Only a bootloader answers on its identifier, whatever it says.
    QTest::newRow("an error reply counts")
        << 125000 << true << true << false << true << QList<int>{125000};
    QTest::newRow("adapter does not open at 125k")
        << 250000 << true << false << true << true << QList<int>{250000};
    QTest::newRow("application does not answer")
        << 125000 << false << false << false << false << QList<int>{125000, 250000, 500000};
    QTest::newRow("1000k is not asked")
        << 1000000 << true << false << false << false << QList<int>{125000, 250000, 500000};
}

void TestBootCommands::detectBootloader()
{
    QFETCH(int, motorRate);
    QFETCH(bool, inBootloader);
    QFETCH(bool, errorReply);
    QFETCH(bool, failAt125k);
    QFETCH(bool, found);
    QFETCH(QList<int>, askedAt);
    m_sim->setBitRate(motorRate);
    m_sim->setTelemetryPeriod(0);
    m_sim->setAnnouncementPeriod(0);
    if (inBootloader)
        m_sim->eraseApplication();
    if (errorReply)
        m_sim->setCommandError(CMD_TYPE_GET_BOOTLOADER_VERSION, Frame::CMD_ERROR_INVALID_FRAME);
    QVERIFY(m_sim->start());
    if (failAt125k)
        m_bus->setConnectFailure(125000);
    m_link->detected_rx = 0x12;
    ZelCommunication::Timing timing;
    timing.bootloaderProbeMs = 150;
    m_link->setTiming(timing);
    m_bus->clearRecords();

    QCOMPARE(m_link->DetectBootloader(), found);
    QCOMPARE(m_link->detectedInBootloader(), found);
    QCOMPARE(m_link->detected_baudrate, found ? quint32(motorRate) : 0u);
    // A bootloader does not tell the motor's CAN id: what was known stays.
    QCOMPARE(m_link->detected_rx, 0x12u);
    QVERIFY(!m_link->isOpen());
    QList<int> asked;
    for (const SimCanBus::Record &r : m_bus->records()) {
        if (r.frame.frameId() == ZelCommunication::BootloaderRxId &&
            (asked.isEmpty() || asked.last() != r.bitRate))
            asked.append(r.bitRate);
    }
    QCOMPARE(asked, askedAt);
    const QString report = m_link->autoDetectReport();
    QVERIFY2(report.contains(
                 found
                     ? QStringLiteral("waits in its bootloader at %1 kbit/s").arg(motorRate / 1000)
                     : QStringLiteral("No bootloader answered")),
             qPrintable(report));
}

void TestBootCommands::cancelEndsTheBootloaderProbe()
{
    // Nothing answers, and each read may wait long: only the cancel can end the probe soon.
    m_sim->setBitRate(1000000);
    QVERIFY(m_sim->start());
    ZelCommunication::Timing timing;
    timing.bootloaderProbeMs = 10000;
    m_link->setTiming(timing);
    m_bus->clearRecords();
    QElapsedTimer sinceCancel;
    bool asked = false;
    QObject watch;
    connect(m_bus, &SimCanBus::frameOnBus, &watch, [&](const QCanBusFrame &frame) {
        if (frame.frameId() != ZelCommunication::BootloaderRxId || asked)
            return;
        asked = true;
        QTimer::singleShot(50, &watch, [&] {
            sinceCancel.start();
            m_link->cancel();
        });
    });

    QVERIFY(!m_link->DetectBootloader());
    QVERIFY(sinceCancel.isValid());
    // Well below one read's limit, however loaded the machine.
    QVERIFY2(sinceCancel.elapsed() < 5000, qPrintable(QString::number(sinceCancel.elapsed())));
    QCOMPARE(m_link->autoDetectReport(), QStringLiteral("Cancelled."));
    QVERIFY(!m_link->detectedInBootloader());
    QVERIFY(!m_link->isOpen());
    // The rates after the cancel were not asked.
    for (const SimCanBus::Record &r : m_bus->records()) {
        if (r.frame.frameId() == ZelCommunication::BootloaderRxId)
            QCOMPARE(r.bitRate, 125000);
    }
}

QTEST_GUILESS_MAIN(TestBootCommands)
#include "tst_bootcommands.moc"
