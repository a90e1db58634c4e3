#include "debugon.h"
#include "hangguard.h"
#include "logcapture.h"
#include "scriptedpeer.h"
#include "simcanbus.h"
#include "zelcommunication.h"

#include <QCanBus>
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QtTest>

#include <functional>
#include <memory>

Q_DECLARE_METATYPE(QList<int>)

namespace {
QByteArray hex(const char *text)
{
    return QByteArray::fromHex(text);
}

int g_busCounter = 0;
} // namespace

class TestZelCommunication : public QObject
{
    Q_OBJECT
private slots:
    // The link's diagnostic lines are part of what is checked.
    void initTestCase() { keepDebugOn("zel.link"); }
    void init();
    void cleanup();

    void defaultTimingIsTheProtocols_data();
    void defaultTimingIsTheProtocols();
    void nineBytesLeaveAsTwoPacedPieces();
    void everyFrameOfABlockIsPaced();
    void emptyPayloadSendsZeroByte();
    void replySplitOverCanFramesIsAssembled_data();
    void replySplitOverCanFramesIsAssembled();
    void invalidReplyIsDroppedAndGoodOneAccepted_data();
    void invalidReplyIsDroppedAndGoodOneAccepted();
    void errorReplyGivesCodeAndAdvancesSequence();
    void errorReplyWithoutCodeIsNoSuccess();
    void otherCommandTypeFailsAtOnce();
    void noReplyTimesOutKeepingSequence();
    void aStalledThreadTakesTheReplyThatCame();
    void strayLeadingByteBlocksUntilNextSend();
    void otherIdentifiersAreEmittedWhileWaiting();
    void errorFrameDuringWaitIsSkipped();
    void sequenceWrapsAt256();
    void transientWriteFailuresAreRetried();
    void persistentWriteFailureFailsAtOnce();
    void commandsWithoutDeviceFail();
    void openOnOpenLinkKeepsBitRate();
    void connectFailureLeavesLinkClosed();
    void missingPluginIsLogged();
    void filtersLetEveryDataFrameThrough();
    void callsDuringAWaitAreRefused_data();
    void callsDuringAWaitAreRefused();
    void cancelEndsTheWaitAndTheWorkflow();
    void cancelNeverCutsABlockShort();
    void lateReplyIsNeverTakenForTheNextBlock_data();
    void lateReplyIsNeverTakenForTheNextBlock();
    void coilCommandTakesNoRestartAndDropsALateReply();
    void lostAdapterEndsTheWaitAtOnce_data();
    void lostAdapterEndsTheWaitAtOnce();
    void onlyALostAdapterEndsTheWait_data();
    void onlyALostAdapterEndsTheWait();
    void closingOnPurposeIsNoLoss_data();
    void closingOnPurposeIsNoLoss();
    void quitRequestedEndsWaitsAtOnce();
    void motorPollWaitsForNothing();
    void motorPollWriteFailureIsReportedNotRetried();
    void motorPollDuringAnExchange_data();
    void motorPollDuringAnExchange();

private:
    QByteArray sentFrame(int index) const { return m_peer->requests.value(index); }

    QString m_iface;
    SimCanBus *m_bus = nullptr;
    std::unique_ptr<ScriptedPeer> m_peer;
    std::unique_ptr<ZelCommunication> m_link;
};

void TestZelCommunication::init()
{
    m_iface = QStringLiteral("link%1").arg(++g_busCounter);
    qputenv("ZEL_CAN_PLUGIN", "simcan");
    qputenv("ZEL_CAN_INTERFACE", m_iface.toLatin1());
    SimCanBus::resetAll();
    m_bus = SimCanBus::bus(m_iface);
    m_bus->setRecording(true);
    m_peer = std::make_unique<ScriptedPeer>(m_iface, 500000);
    m_link = std::make_unique<ZelCommunication>();
    QVERIFY(m_link->OpenZelMotor(500000));
}

void TestZelCommunication::cleanup()
{
    m_link.reset();
    m_peer.reset();
}

void TestZelCommunication::defaultTimingIsTheProtocols_data()
{
    // Owners may shorten every limit (the tests do); a link nobody configured keeps the
    // protocol's numbers.
    QTest::addColumn<int>("actual");
    QTest::addColumn<int>("protocol");
    const ZelCommunication::Timing t = ZelCommunication().timing();
    QTest::newRow("versions, production info, nonce, secure command, ms") << t.readMs << 1000;
    QTest::newRow("old switch command, ms") << t.oldSwitchMs << 1000;
    QTest::newRow("reset, ms") << t.resetMs << 500;
    QTest::newRow("coil commands, ms") << t.coilMs << 500;
    QTest::newRow("parameter read, each attempt, ms") << t.parameterReadMs << 3000;
    QTest::newRow("parameter write, ms") << t.parameterWriteMs << 10000;
    QTest::newRow("download acknowledgements, ms") << t.downloadAckMs << 15000;
    QTest::newRow("upgrade, ms") << t.upgradeMs << 1000;
    QTest::newRow("auto-detect listening per rate, ms") << t.detectListenMs << 1000;
    QTest::newRow("bootloader probe per rate, ms") << t.bootloaderProbeMs << 250;
    QTest::newRow("adapter taking a frame, ms") << t.writeWaitMs << 1000;
    QTest::newRow("connect, ms") << t.connectMs << 3000;
    QTest::newRow("pause after each CAN frame, us") << t.interFramePauseUs << 2000;
}

void TestZelCommunication::defaultTimingIsTheProtocols()
{
    QFETCH(int, actual);
    QFETCH(int, protocol);
    QCOMPARE(actual, protocol);
}

void TestZelCommunication::nineBytesLeaveAsTwoPacedPieces()
{
    QByteArray payload = hex("CABE");
    m_link->prepareAndSendFrame(CMD_TYPE_SWITCH_TO_BOOTLOADER, payload, false);

    const auto records = m_bus->records();
    QCOMPARE(records.size(), 2);
    QByteArray wire;
    for (const auto &r : records) {
        QCOMPARE(r.frame.frameId(), quint32(0x100));
        QVERIFY(!r.frame.hasExtendedFrameFormat());
        QVERIFY(!r.frame.hasFlexibleDataRateFormat());
        QCOMPARE(r.frame.frameType(), QCanBusFrame::DataFrame);
        wire += r.frame.payload();
    }
    QCOMPARE(records[0].frame.payload().size(), 8);
    QCOMPARE(records[1].frame.payload().size(), 1);
    QCOMPARE(wire.toHex(' '), hex("A200030082CABEF534").toHex(' '));
    // The bootloader needs at least 2 ms between CAN frames.
    QVERIFY2(records[1].nsecs - records[0].nsecs >= 2000000,
             qPrintable(QString::number(records[1].nsecs - records[0].nsecs)));
}

void TestZelCommunication::everyFrameOfABlockIsPaced()
{
    // A program-flash block: 34 CAN frames, each at least 2 ms after the one before it went on
    // the bus, however the adapter takes them.
    QByteArray payload = ZelCommunication::programPayload(QByteArray(256, '\x5A'), 0);
    m_link->prepareAndSendFrame(CMD_TYPE_PROGRAM_FLASH, payload, true);

    const auto records = m_bus->records();
    QCOMPARE(records.size(), 34);
    for (int i = 1; i < records.size(); ++i) {
        const qint64 gap = records[i].nsecs - records[i - 1].nsecs;
        QVERIFY2(gap >= 2000000, qPrintable(QStringLiteral("frame %1: %2 ns after the one before")
                                                .arg(i)
                                                .arg(gap)));
    }
}

void TestZelCommunication::emptyPayloadSendsZeroByte()
{
    QByteArray payload;
    m_link->prepareAndSendFrame(CMD_TYPE_GET_BOOTLOADER_VERSION, payload, false);
    QCOMPARE(payload, hex("00"));
    QTRY_COMPARE(m_peer->requests.size(), 1);
    QCOMPARE(sentFrame(0), hex("A20002008700A987"));
}

void TestZelCommunication::replySplitOverCanFramesIsAssembled_data()
{
    QTest::addColumn<QList<int>>("sizes");
    QTest::newRow("three frames 8+8+rest") << QList<int>{8, 8, 8};
    QTest::newRow("odd sizes 3+1+8") << QList<int>{3, 1, 8};
    QTest::newRow("byte by byte") << QList<int>{1};
}

void TestZelCommunication::replySplitOverCanFramesIsAssembled()
{
    QFETCH(QList<int>, sizes);
    const QByteArray text = "ZEL bootloader v0.5";
    m_peer->script = [&](const Frame &request) {
        return cut(rBlock(request.getSequence() + 1, CMD_TYPE_GET_BOOTLOADER_VERSION, text), sizes);
    };
    QByteArray payload;
    m_link->prepareAndSendFrame(CMD_TYPE_GET_BOOTLOADER_VERSION, payload, false);
    QVERIFY(m_link->waitForResponse(CMD_TYPE_GET_BOOTLOADER_VERSION, 2000));
    QCOMPARE(m_link->rxData(), char(CMD_TYPE_GET_BOOTLOADER_VERSION) + text);

    // The next command carries the next sequence number.
    m_link->prepareAndSendFrame(CMD_TYPE_GET_BOOTLOADER_VERSION, payload, false);
    QVERIFY(m_link->waitForResponse(CMD_TYPE_GET_BOOTLOADER_VERSION, 2000));
    QCOMPARE(int(uint8_t(sentFrame(1).at(1))), 1);
}

void TestZelCommunication::invalidReplyIsDroppedAndGoodOneAccepted_data()
{
    QTest::addColumn<QByteArray>("invalid");
    QTest::addColumn<QString>("logLine");

    const QByteArray good = rBlock(1, CMD_TYPE_ACK, hex("00"));
    QByteArray badCrc = good;
    badCrc[badCrc.size() - 1] = char(badCrc.back() ^ 0x5A);
    QByteArray iBlock = good;
    iBlock[0] = char(0xA2);

    QTest::newRow("same sequence")
        << rBlock(0, CMD_TYPE_ACK, hex("00")) << "Frame check Error: Same frame received!";
    QTest::newRow("wrong sequence")
        << rBlock(7, CMD_TYPE_ACK, hex("00")) << "Frame check Error: Wrong sequence!";
    QTest::newRow("bad crc") << badCrc << "Frame check Error: Wrong crc!";
    QTest::newRow("not an R-block") << iBlock << "Frame check Error: Not an R_block frame";
}

void TestZelCommunication::invalidReplyIsDroppedAndGoodOneAccepted()
{
    QFETCH(QByteArray, invalid);
    QFETCH(QString, logLine);
    LogCapture log;

    QByteArray payload = hex("0100");
    m_link->prepareAndSendFrame(CMD_TYPE_COIL_ENABLE, payload, false);
    m_peer->send(cut(invalid));
    m_peer->send(cut(rBlock(1, CMD_TYPE_ACK, hex("00"))));
    QVERIFY(m_link->waitForResponse(CMD_TYPE_ACK, 2000));
    QCOMPARE(m_link->rxData(), hex("8400"));
    QVERIFY2(log.contains(logLine), qPrintable(log.lines().join('\n')));
    QVERIFY(log.contains(QStringLiteral("waitForResponse !isFrameValid")));
    QCOMPARE(log.matching({QStringLiteral("before: ")}).size(), 1);
}

void TestZelCommunication::errorReplyGivesCodeAndAdvancesSequence()
{
    LogCapture log;
    QByteArray payload = hex("00");
    m_link->prepareAndSendFrame(CMD_TYPE_GET_BOOTLOADER_VERSION, payload, false);
    m_peer->send(cut(hex("520102008504DA39")));
    Frame::zm_cmd_error_code error = Frame::CMD_ERROR_NONE;
    QVERIFY(!m_link->waitForResponseError(CMD_TYPE_GET_BOOTLOADER_VERSION, error, 2000));
    QCOMPARE(error, Frame::CMD_ERROR_CRC);
    QVERIFY(log.contains(QStringLiteral("Rx Frame Error Code = ")));
    QVERIFY(log.contains(QStringLiteral("CMD_ERROR_CRC")));

    m_link->prepareAndSendFrame(CMD_TYPE_GET_BOOTLOADER_VERSION, payload, false);
    QTRY_COMPARE(m_peer->requests.size(), 2);
    QCOMPARE(sentFrame(1), hex("A20102008700") + sentFrame(1).right(2));
    QCOMPARE(int(uint8_t(sentFrame(1).at(1))), 1);
}

void TestZelCommunication::errorReplyWithoutCodeIsNoSuccess()
{
    // An error reply whose command field is the command byte alone carries no code.
    QByteArray payload = hex("00");
    m_link->prepareAndSendFrame(CMD_TYPE_GET_BOOTLOADER_VERSION, payload, false);
    m_peer->send(cut(rBlock(1, CMD_TYPE_ERROR, QByteArray())));
    Frame::zm_cmd_error_code error = Frame::CMD_ERROR_NONE;
    QVERIFY(!m_link->waitForResponseError(CMD_TYPE_GET_BOOTLOADER_VERSION, error, 2000));
    QCOMPARE(error, Frame::CMD_ERROR_INVALID_FRAME);

    // It was still a valid answer to the block: the numbering moves on.
    m_link->prepareAndSendFrame(CMD_TYPE_GET_BOOTLOADER_VERSION, payload, false);
    QTRY_COMPARE(m_peer->requests.size(), 2);
    QCOMPARE(int(uint8_t(sentFrame(1).at(1))), 1);
}

void TestZelCommunication::otherCommandTypeFailsAtOnce()
{
    LogCapture log;
    QByteArray payload = hex("00");
    m_link->prepareAndSendFrame(CMD_TYPE_GET_APPLICATION_VERSION, payload, false);
    m_peer->send(cut(rBlock(1, CMD_TYPE_GET_BOOTLOADER_VERSION, "x")));
    QElapsedTimer clock;
    clock.start();
    QVERIFY(!m_link->waitForResponse(CMD_TYPE_GET_APPLICATION_VERSION, 20000));
    QVERIFY(clock.elapsed() < 10000);
    QVERIFY(log.contains(QStringLiteral("Rx Frame Error: Unknown response")));
}

void TestZelCommunication::noReplyTimesOutKeepingSequence()
{
    LogCapture log;
    QByteArray payload = hex("00");
    m_link->prepareAndSendFrame(CMD_TYPE_GET_NONCE, payload, false);
    Frame::zm_cmd_error_code error = Frame::CMD_ERROR_NONE;
    QElapsedTimer clock;
    clock.start();
    QVERIFY(!m_link->waitForResponseError(CMD_TYPE_GET_NONCE, error, 150));
    QVERIFY(clock.elapsed() >= 150);
    QCOMPARE(error, Frame::CMD_ERROR_INVALID_FRAME);
    QVERIFY(log.contains(QStringLiteral("waitForResponse END")));

    m_link->prepareAndSendFrame(CMD_TYPE_GET_NONCE, payload, false);
    QTRY_COMPARE(m_peer->requests.size(), 2);
    QCOMPARE(sentFrame(1), sentFrame(0));
}

// A busy PC can hold the whole process up for longer than a reply's limit: the motor answered in
// time, and the reply must not be lost to the deadline that came due during the stall.
void TestZelCommunication::aStalledThreadTakesTheReplyThatCame()
{
    const QByteArray text = "ZEL bootloader v0.5";
    // The process stalls as the request arrives; the motor, in it, answers once it runs again.
    m_peer->script = [&](const Frame &request) {
        const QList<QByteArray> reply =
            cut(rBlock(request.getSequence() + 1, CMD_TYPE_GET_BOOTLOADER_VERSION, text));
        QTimer::singleShot(0, m_peer.get(), [this, reply] {
            QThread::msleep(1500);
            QTimer::singleShot(5, m_peer.get(), [this, reply] { m_peer->send(reply); });
        });
        return QList<QByteArray>();
    };
    LogCapture log;
    QByteArray payload;
    m_link->prepareAndSendFrame(CMD_TYPE_GET_BOOTLOADER_VERSION, payload, false);
    QVERIFY2(m_link->waitForResponse(CMD_TYPE_GET_BOOTLOADER_VERSION, 1000),
             qPrintable(log.lines().join('\n')));
    QCOMPARE(m_link->rxData(), char(CMD_TYPE_GET_BOOTLOADER_VERSION) + text);
}

void TestZelCommunication::strayLeadingByteBlocksUntilNextSend()
{
    // A stray byte shifts the header: its would-be Length (0x0201) is never reached.
    QByteArray payload = hex("00");
    m_link->prepareAndSendFrame(CMD_TYPE_GET_APPLICATION_VERSION, payload, false);
    m_peer->send({hex("FF")});
    m_peer->send(cut(rBlock(1, CMD_TYPE_GET_APPLICATION_VERSION, "1.2.3")));
    QVERIFY(!m_link->waitForResponse(CMD_TYPE_GET_APPLICATION_VERSION, 200));

    m_link->prepareAndSendFrame(CMD_TYPE_GET_APPLICATION_VERSION, payload, false);
    m_peer->send(cut(rBlock(1, CMD_TYPE_GET_APPLICATION_VERSION, "1.2.3")));
    QVERIFY(m_link->waitForResponse(CMD_TYPE_GET_APPLICATION_VERSION, 2000));
    QCOMPARE(m_link->rxData(), QByteArray("\x86"
                                          "1.2.3"));
}

void TestZelCommunication::otherIdentifiersAreEmittedWhileWaiting()
{
    QList<QPair<int, QByteArray>> seen;
    connect(m_link.get(), &ZelCommunication::on_canResponse, this,
            [&](uint16_t id, QByteArray &data) {
                seen.append({id, data});
            });

    QByteArray payload = hex("00");
    m_link->prepareAndSendFrame(CMD_TYPE_GET_APPLICATION_VERSION, payload, false);
    m_peer->send({hex("0102030405060708")}, 0x181);
    m_peer->send({hex("00810205")}, 0x1FFFFFFF);
    QTimer::singleShot(50, this, [&] {
        m_peer->send({hex("11")}, 0x182);
        m_peer->send(cut(rBlock(1, CMD_TYPE_GET_APPLICATION_VERSION, "app")));
    });
    QVERIFY(m_link->waitForResponse(CMD_TYPE_GET_APPLICATION_VERSION, 2000));
    QCOMPARE(m_link->rxData(), QByteArray("\x86"
                                          "app"));
    QCOMPARE(seen.size(), 3);
    QCOMPARE(seen[0].first, 0x181);
    QCOMPARE(seen[0].second, hex("0102030405060708"));
    QCOMPARE(seen[1].first, 0xFFFF); // low 16 bits of the 29-bit identifier
    QCOMPARE(seen[1].second, hex("00810205"));
    QCOMPARE(seen[2].first, 0x182);
}

void TestZelCommunication::errorFrameDuringWaitIsSkipped()
{
    LogCapture log;
    QByteArray payload = hex("00");
    m_link->prepareAndSendFrame(CMD_TYPE_GET_APPLICATION_VERSION, payload, false);
    m_bus->injectErrorFrame(QCanBusFrame::ProtocolViolationError);
    m_peer->send(cut(rBlock(1, CMD_TYPE_GET_APPLICATION_VERSION, "v")));
    QVERIFY(m_link->waitForResponse(CMD_TYPE_GET_APPLICATION_VERSION, 2000));
    QCOMPARE(m_link->rxData(), QByteArray("\x86"
                                          "v"));
    QVERIFY(log.contains(QStringLiteral("protocol violation")));
}

void TestZelCommunication::sequenceWrapsAt256()
{
    m_peer->script = [](const Frame &request) {
        return cut(rBlock(uint8_t(request.getSequence() + 1), CMD_TYPE_ACK, hex("00")));
    };
    for (int i = 0; i < 257; ++i) {
        QByteArray payload = hex("00");
        m_link->prepareAndSendFrame(CMD_TYPE_COIL_ENABLE, payload, false);
        QVERIFY2(m_link->waitForResponse(CMD_TYPE_ACK, 2000), qPrintable(QString::number(i)));
    }
    QCOMPARE(int(uint8_t(sentFrame(255).at(1))), 255);
    QCOMPARE(int(uint8_t(sentFrame(256).at(1))), 0);
}

void TestZelCommunication::transientWriteFailuresAreRetried()
{
    m_peer->script = [](const Frame &request) {
        return cut(rBlock(uint8_t(request.getSequence() + 1), CMD_TYPE_ACK, hex("00")));
    };
    m_bus->failNextWrites(3, ZelCommunication::BootloaderRxId);
    QByteArray payload = hex("0300F401");
    m_link->prepareAndSendFrame(CMD_TYPE_COIL_TEST, payload, false);
    QVERIFY(m_link->waitForResponse(CMD_TYPE_ACK, 2000));
    QCOMPARE(sentFrame(0).mid(4, 5), hex("900300F401"));
}

void TestZelCommunication::persistentWriteFailureFailsAtOnce()
{
    LogCapture log;
    m_bus->failNextWrites(1000000, ZelCommunication::BootloaderRxId);
    QByteArray payload = hex("00");
    m_link->prepareAndSendFrame(CMD_TYPE_GET_APPLICATION_VERSION, payload, false);
    QVERIFY(log.contains(QStringLiteral("Tx aborted after")));
    QElapsedTimer clock;
    clock.start();
    QVERIFY(!m_link->waitForResponse(CMD_TYPE_GET_APPLICATION_VERSION, 10000));
    QVERIFY(clock.elapsed() < 5000);
    QCOMPARE(m_peer->requests.size(), 0);
}

void TestZelCommunication::commandsWithoutDeviceFail()
{
    m_link->CloseZelMotor();
    QVERIFY(!m_link->isOpen());
    QByteArray payload = hex("00");
    m_link->prepareAndSendFrame(CMD_TYPE_GET_APPLICATION_VERSION, payload, false);
    Frame::zm_cmd_error_code error = Frame::CMD_ERROR_NONE;
    QElapsedTimer clock;
    clock.start();
    QVERIFY(!m_link->waitForResponseError(CMD_TYPE_GET_APPLICATION_VERSION, error, 10000));
    QVERIFY(clock.elapsed() < 5000);
    QCOMPARE(error, Frame::CMD_ERROR_INVALID_FRAME);
    QVERIFY(m_bus->records().isEmpty());
    m_link->CloseZelMotor(); // closing twice is harmless
}

void TestZelCommunication::openOnOpenLinkKeepsBitRate()
{
    QVERIFY(m_link->OpenZelMotor(250000));
    QVector<int> rates = m_bus->openBitRates();
    std::sort(rates.begin(), rates.end());
    QCOMPARE(rates, (QVector<int>{500000, 500000}));

    // Closing and reopening is how a new rate takes effect.
    m_link->CloseZelMotor();
    QVERIFY(m_link->OpenZelMotor(250000));
    rates = m_bus->openBitRates();
    std::sort(rates.begin(), rates.end());
    QCOMPARE(rates, (QVector<int>{250000, 500000}));
}

void TestZelCommunication::connectFailureLeavesLinkClosed()
{
    m_link->CloseZelMotor();
    m_bus->setConnectFailure(250000);
    QVERIFY(!m_link->OpenZelMotor(250000));
    QVERIFY(!m_link->isOpen());
    QCOMPARE(m_bus->openDeviceCount(), 1); // the peer only
    QVERIFY(m_link->OpenZelMotor(125000));
    QVERIFY(m_link->isOpen());
}

void TestZelCommunication::missingPluginIsLogged()
{
    m_link->CloseZelMotor();
    qputenv("ZEL_CAN_PLUGIN", "nosuchplugin");
    LogCapture log;
    QVERIFY(!m_link->OpenZelMotor(500000));
    QVERIFY(!m_link->isOpen());
    QVERIFY(log.contains(QStringLiteral("Error conneting: ")));
    QVERIFY(log.contains(QStringLiteral("nosuchplugin")));
}

void TestZelCommunication::filtersLetEveryDataFrameThrough()
{
    QList<int> ids;
    connect(m_link.get(), &ZelCommunication::on_canResponse, this,
            [&](uint16_t id, QByteArray &) { ids.append(id); });
    m_peer->send({hex("01")}, 0x7FF);
    m_peer->send({hex("02")}, 0x12345);
    QTRY_COMPARE(ids.size(), 2);
    QCOMPARE(ids, (QList<int>{0x7FF, 0x2345}));
}

void TestZelCommunication::callsDuringAWaitAreRefused_data()
{
    // What a click or a timer could ask of the link while a version read waits for its reply.
    QTest::addColumn<QString>("call");
    QTest::newRow("send") << "send";
    QTest::newRow("wait") << "wait";
    QTest::newRow("read") << "read";
    QTest::newRow("old switch command") << "switch";
    QTest::newRow("boot-mode request") << "boot request";
    QTest::newRow("open at another rate") << "open";
    QTest::newRow("close") << "close";
    QTest::newRow("auto-detect") << "detect";
}

void TestZelCommunication::callsDuringAWaitAreRefused()
{
    QFETCH(QString, call);
    LogCapture log;
    QByteArray payload;
    m_link->prepareAndSendFrame(CMD_TYPE_GET_APPLICATION_VERSION, payload, false);
    const auto hostFrames = [this] {
        const auto records = m_bus->records();
        return std::count_if(records.begin(), records.end(), [](const SimCanBus::Record &r) {
            return r.frame.frameId() == ZelCommunication::BootloaderRxId ||
                   r.frame.frameId() == 0x12;
        });
    };
    const auto framesBefore = hostFrames();

    bool refused = false;
    QTimer::singleShot(50, this, [&] {
        QVERIFY(m_link->busy());
        QByteArray other = hex("00");
        QString text;
        if (call == QLatin1String("send")) {
            m_link->prepareAndSendFrame(CMD_TYPE_GET_BOOTLOADER_VERSION, other, false);
            refused = other == hex("00"); // not even padded: nothing was touched
        } else if (call == QLatin1String("wait")) {
            refused = !m_link->waitForResponse(CMD_TYPE_GET_APPLICATION_VERSION, 2000);
        } else if (call == QLatin1String("read")) {
            refused = !m_link->ReadBootloaderVersion(text, 2000);
        } else if (call == QLatin1String("switch")) {
            refused = !m_link->BootModeCommandOld();
        } else if (call == QLatin1String("boot request")) {
            refused = !m_link->BootModeCtrlPck(0x12);
        } else if (call == QLatin1String("open")) {
            m_link->CloseZelMotor(); // would delete the device the wait uses
            refused = !m_link->OpenZelMotor(125000);
        } else if (call == QLatin1String("close")) {
            m_link->CloseZelMotor();
            refused = m_link->isOpen();
        } else {
            refused = !m_link->AutoDetect();
        }
        // The reply comes after the refused call: it belongs to the exchange that waits.
        m_peer->send(cut(rBlock(1, CMD_TYPE_GET_APPLICATION_VERSION, "2.4.1")));
    });
    QVERIFY(m_link->waitForResponse(CMD_TYPE_GET_APPLICATION_VERSION, 2000));
    QVERIFY(refused);
    QCOMPARE(m_link->rxData(), QByteArray("\x86"
                                          "2.4.1"));
    QVERIFY(!m_link->busy());
    QCOMPARE(m_link->bitRate(), 500000u);
    QCOMPARE(hostFrames(), framesBefore); // the refused call sent nothing
    QVERIFY2(!log.matching({QStringLiteral("refused: the link waits for")}).isEmpty(),
             qPrintable(log.lines().join('\n')));

    // The numbering moved on once, for the exchange that got its reply.
    m_link->prepareAndSendFrame(CMD_TYPE_GET_APPLICATION_VERSION, payload, false);
    QTRY_COMPARE(m_peer->requests.size(), 2);
    QCOMPARE(int(uint8_t(sentFrame(1).at(1))), 1);
}

void TestZelCommunication::cancelEndsTheWaitAndTheWorkflow()
{
    QByteArray payload;
    m_link->prepareAndSendFrame(CMD_TYPE_GET_APPLICATION_VERSION, payload, false);
    QTimer::singleShot(100, this, [this] { m_link->cancel(); });
    QElapsedTimer clock;
    clock.start();
    QVERIFY(!m_link->waitForResponse(CMD_TYPE_GET_APPLICATION_VERSION, 10000));
    QVERIFY2(clock.elapsed() < 2000, qPrintable(QString::number(clock.elapsed())));
    QVERIFY(m_link->cancelled());

    // The rest of the cancelled workflow fails at once, without touching the bus.
    QString text;
    clock.restart();
    QVERIFY(!m_link->ReadBootloaderVersion(text, 10000));
    QVERIFY(clock.elapsed() < 2000);
    QCOMPARE(m_peer->requests.size(), 1);

    // The next workflow runs again. Its block follows the protocol's restart: the motor may
    // have taken the cancelled one, or not.
    m_peer->script = [](const Frame &request) {
        return cut(rBlock(uint8_t(request.getSequence() + 1), request.getCommandType(),
                          request.getCommandType() == CMD_TYPE_SWITCH_TO_BOOTLOADER
                              ? hex("CABE")
                              : QByteArray("boot")));
    };
    m_link->clearCancel();
    QVERIFY(m_link->ReadBootloaderVersion(text, 2000));
    QCOMPARE(text, QStringLiteral("boot"));
    QCOMPARE(sentFrame(1), hex("A2 00 03 00 82 CA BE").append(sentFrame(1).right(2)));
    QCOMPARE(quint8(sentFrame(2).at(4)), quint8(CMD_TYPE_GET_BOOTLOADER_VERSION));
    QCOMPARE(int(uint8_t(sentFrame(2).at(1))), 1);
}

void TestZelCommunication::lateReplyIsNeverTakenForTheNextBlock_data()
{
    QTest::addColumn<bool>("cancelled"); // the first wait cancelled, else timed out
    QTest::newRow("after a cancel") << true;
    QTest::newRow("after a timeout") << false;
}

void TestZelCommunication::lateReplyIsNeverTakenForTheNextBlock()
{
    // The first chunk of a download (number 0) is cut short; the motor acknowledges it late. The
    // reset that follows goes after the restart, whose echo carries the same number 1 as that
    // late acknowledgement: the late one comes first, so the restart goes once more. The reset
    // then gets its own answer, an error.
    QByteArray chunk(260, '\x33');
    m_link->prepareAndSendFrame(CMD_TYPE_PROGRAM_FLASH, chunk, true);
    QFETCH(bool, cancelled);
    if (cancelled)
        QTimer::singleShot(50, this, [this] { m_link->cancel(); });
    QVERIFY(!m_link->waitForResponse(CMD_TYPE_ACK, cancelled ? 10000 : 100));
    QTRY_COMPARE(m_peer->requests.size(), 1);
    QCOMPARE(int(uint8_t(sentFrame(0).at(1))), 0);

    bool lateSent = false;
    m_peer->script = [&lateSent](const Frame &request) {
        const uint8_t next = uint8_t(request.getSequence() + 1);
        if (request.getCommandType() == CMD_TYPE_SWITCH_TO_BOOTLOADER) {
            if (!lateSent) {
                lateSent = true;
                return cut(rBlock(1, CMD_TYPE_ACK, hex("00"))); // the chunk's, late
            }
            return cut(rBlock(next, CMD_TYPE_SWITCH_TO_BOOTLOADER, hex("CABE")));
        }
        return cut(rBlock(next, CMD_TYPE_ERROR, hex("06"))); // CMD_ERROR_APPLICATION_NOT_FOUND
    };
    m_link->clearCancel();
    QVERIFY(!m_link->ResetDevice());
    QCOMPARE(m_link->lastOutcome(), ZelCommunication::Outcome::ErrorReply);
    QCOMPARE(m_link->lastErrorCode(), Frame::CMD_ERROR_APPLICATION_NOT_FOUND);
    QCOMPARE(m_peer->requests.size(), 4);
    const QByteArray restart = Frame(sentFrame(1)).getDataCmdData();
    QCOMPARE(restart, hex("82CABE"));
    QCOMPARE(sentFrame(2), sentFrame(1));
    QCOMPARE(int(uint8_t(sentFrame(1).at(1))), 0);
    QCOMPARE(quint8(sentFrame(3).at(4)), quint8(CMD_TYPE_BOOT));
    QCOMPARE(int(uint8_t(sentFrame(3).at(1))), 1);

    // A repeat of a block keeps its number: the motor answers it as it answered the first.
    QByteArray payload;
    m_peer->script = {};
    m_link->prepareAndSendFrame(CMD_TYPE_GET_NONCE, payload, false);
    QVERIFY(!m_link->waitForResponse(CMD_TYPE_GET_NONCE, 50));
    m_link->prepareAndSendFrame(CMD_TYPE_GET_NONCE, payload, false);
    QTRY_COMPARE(m_peer->requests.size(), 6);
    QCOMPARE(sentFrame(5), sentFrame(4));
}

void TestZelCommunication::coilCommandTakesNoRestartAndDropsALateReply()
{
    // The coil-test firmware is an application: after an unanswered block no switch command goes
    // to it. The late reply to that block, of another command, is told apart and dropped.
    LogCapture log;
    QByteArray payload;
    m_link->prepareAndSendFrame(CMD_TYPE_GET_APPLICATION_VERSION, payload, false);
    QVERIFY(!m_link->waitForResponse(CMD_TYPE_GET_APPLICATION_VERSION, 50));
    m_peer->script = [this](const Frame &request) {
        // Apart, so that each is taken on its own (two blocks in one buffer fail the first's
        // CRC check and drop it anyway).
        m_peer->send(cut(rBlock(1, CMD_TYPE_GET_APPLICATION_VERSION, "2.4.1")));
        const QList<QByteArray> ack =
            cut(rBlock(uint8_t(request.getSequence() + 1), CMD_TYPE_ACK, hex("00")));
        QTimer::singleShot(30, this, [this, ack] { m_peer->send(ack); });
        return QList<QByteArray>();
    };
    QVERIFY(m_link->SetCoilEnable(0x0005));
    QTRY_COMPARE(m_peer->requests.size(), 2);
    QCOMPARE(quint8(sentFrame(1).at(4)), quint8(CMD_TYPE_COIL_ENABLE));
    QCOMPARE(int(uint8_t(sentFrame(1).at(1))), 0);
    QVERIFY(log.contains(QStringLiteral("late reply dropped")));
}

void TestZelCommunication::lostAdapterEndsTheWaitAtOnce_data()
{
    QTest::addColumn<bool>("byError"); // the adapter reports an error, else it disconnects
    QTest::newRow("adapter disconnects") << false;
    QTest::newRow("adapter reports a connection error") << true;
}

void TestZelCommunication::lostAdapterEndsTheWaitAtOnce()
{
    QFETCH(bool, byError);
    QSignalSpy lost(m_link.get(), &ZelCommunication::adapterLost);
    QByteArray payload;
    m_link->prepareAndSendFrame(CMD_TYPE_GET_BOOTLOADER_VERSION, payload, false);
    QTimer::singleShot(50, this, [this, byError] {
        if (byError)
            m_bus->unplugAdapters(m_peer->device.get());
        else
            m_bus->disconnectAdapters(m_peer->device.get());
    });
    QElapsedTimer clock;
    clock.start();
    QVERIFY(!m_link->waitForResponse(CMD_TYPE_GET_BOOTLOADER_VERSION, 10000));
    QVERIFY2(clock.elapsed() < 2000, qPrintable(QString::number(clock.elapsed())));
    QCOMPARE(m_link->lastOutcome(), ZelCommunication::Outcome::AdapterLost);
    QVERIFY2(m_link->failureReason().startsWith(QLatin1String("the CAN adapter is lost")),
             qPrintable(m_link->failureReason()));
    QCOMPARE(lost.size(), 1);
    QVERIFY(!m_link->adapterProblem().isEmpty());

    // The next command fails at once and says why; a new open recovers.
    clock.restart();
    QString text;
    QVERIFY(!m_link->ReadBootloaderVersion(text, 10000));
    QVERIFY(clock.elapsed() < 2000);
    QCOMPARE(m_link->lastOutcome(), ZelCommunication::Outcome::AdapterLost);
    m_link->CloseZelMotor();
    QVERIFY(m_link->OpenZelMotor(500000));
    QVERIFY(m_link->adapterProblem().isEmpty());
    m_peer->script = [](const Frame &request) {
        return cut(rBlock(uint8_t(request.getSequence() + 1), CMD_TYPE_GET_BOOTLOADER_VERSION,
                          "boot"));
    };
    QVERIFY(m_link->ReadBootloaderVersion(text, 2000));
    QCOMPARE(lost.size(), 1);
}

void TestZelCommunication::onlyALostAdapterEndsTheWait_data()
{
    // What the adapter reports while an exchange waits for its reply, which comes 100 ms later.
    QTest::addColumn<QString>("trouble");
    QTest::addColumn<bool>("lost");
    // A driver's passing read status: a download must not end on it.
    QTest::newRow("read error") << "read error" << false;
    QTest::newRow("connection error") << "connection error" << true;
    QTest::newRow("adapter disconnects under the link") << "disconnect" << true;
}

void TestZelCommunication::onlyALostAdapterEndsTheWait()
{
    QFETCH(QString, trouble);
    QFETCH(bool, lost);
    LogCapture log;
    QSignalSpy lostSpy(m_link.get(), &ZelCommunication::adapterLost);
    QByteArray payload;
    m_link->prepareAndSendFrame(CMD_TYPE_GET_BOOTLOADER_VERSION, payload, false);
    // Timers of this row end with it: a reply left over must not reach the next row's wait.
    QObject row;
    QTimer::singleShot(50, &row, [&] {
        const QObject *peer = m_peer->device.get();
        if (trouble == QLatin1String("read error"))
            m_bus->reportReadError(peer);
        else if (trouble == QLatin1String("connection error"))
            m_bus->unplugAdapters(peer);
        else
            m_bus->disconnectAdapters(peer);
    });
    QTimer::singleShot(100, &row, [this] {
        m_peer->send(cut(rBlock(1, CMD_TYPE_GET_BOOTLOADER_VERSION, "boot")));
    });
    QElapsedTimer clock;
    clock.start();
    const bool answered = m_link->waitForResponse(CMD_TYPE_GET_BOOTLOADER_VERSION, 10000);
    // Either way far below the limit: a loss ends the wait at once, the reply comes soon after.
    QVERIFY2(clock.elapsed() < 5000, qPrintable(QString::number(clock.elapsed())));
    QCOMPARE(answered, !lost);
    QCOMPARE(lostSpy.size(), lost ? 1 : 0);
    QCOMPARE(m_link->adapterProblem().isEmpty(), !lost);
    if (lost) {
        QCOMPARE(m_link->lastOutcome(), ZelCommunication::Outcome::AdapterLost);
        return;
    }
    QCOMPARE(m_link->lastOutcome(), ZelCommunication::Outcome::Answered);
    QCOMPARE(m_link->rxData(), QByteArray("\x87"
                                          "boot"));
    QVERIFY2(log.contains(QStringLiteral("adapter read error:")),
             qPrintable(log.lines().join('\n')));
}

void TestZelCommunication::closingOnPurposeIsNoLoss_data()
{
    // The link itself takes the open adapter off the bus: that is never a lost adapter.
    QTest::addColumn<QString>("action");
    QTest::addColumn<int>("disconnectDelay"); // ms a disconnect takes, as on a network backend
    QTest::newRow("auto-detect") << "detect" << 0;
    QTest::newRow("auto-detect, adapter that disconnects late") << "detect" << 150;
    QTest::newRow("bootloader probe") << "probe" << 0;
    QTest::newRow("close") << "close" << 0;
    QTest::newRow("reopen at another rate") << "reopen" << 0;
    QTest::newRow("reopen, adapter that disconnects late") << "reopen" << 150;
}

void TestZelCommunication::closingOnPurposeIsNoLoss()
{
    QFETCH(QString, action);
    QFETCH(int, disconnectDelay);
    m_bus->setDisconnectDelay(disconnectDelay);
    ZelCommunication::Timing timing;
    timing.detectListenMs = 50;
    timing.bootloaderProbeMs = 50;
    m_link->setTiming(timing);
    QSignalSpy lost(m_link.get(), &ZelCommunication::adapterLost);
    QVERIFY(m_link->isOpen());

    if (action == QLatin1String("detect")) {
        QVERIFY(!m_link->AutoDetect());
        QVERIFY(m_link->autoDetectOpenedAdapter());
    } else if (action == QLatin1String("probe")) {
        QVERIFY(!m_link->DetectBootloader());
        QVERIFY(m_link->autoDetectOpenedAdapter());
    } else if (action == QLatin1String("close")) {
        m_link->CloseZelMotor();
    } else {
        m_link->CloseZelMotor();
        QVERIFY(m_link->OpenZelMotor(250000));
        m_link->CloseZelMotor();
        QVERIFY(m_link->OpenZelMotor(500000));
    }
    // Each disconnect was waited for or its device deleted: nothing of it can come later.
    QCOMPARE(lost.size(), 0);
    QVERIFY(m_link->adapterProblem().isEmpty());
}

void TestZelCommunication::cancelNeverCutsABlockShort()
{
    // A program-flash block is 34 CAN frames; the cancel comes while the third one goes out.
    QObject watch;
    connect(m_bus, &SimCanBus::frameOnBus, &watch, [this](const QCanBusFrame &) {
        if (m_bus->records().size() == 3)
            m_link->cancel();
    });
    QByteArray payload(260, '\x5a');
    m_link->prepareAndSendFrame(CMD_TYPE_PROGRAM_FLASH, payload, true);
    QElapsedTimer clock;
    clock.start();
    QVERIFY(!m_link->waitForResponse(CMD_TYPE_ACK, 10000));
    QVERIFY(clock.elapsed() < 2000);
    // The bootloader got the whole block: the next command's bytes cannot join a half one.
    QTRY_COMPARE(m_peer->requests.size(), 1);
    QCOMPARE(m_peer->requests[0].size(), 4 + 1 + 260 + 2);
    QCOMPARE(m_bus->records().size(), 34);
}

void TestZelCommunication::quitRequestedEndsWaitsAtOnce()
{
    // Once the application is asked to quit, nested event loops return at once. A wait that
    // looped on them would spin for ever, with nothing left to stop it.
    HangGuard hang(30, "a wait after the quit request");
    bool first = true;
    bool second = true;
    qint64 waitedMs = -1;
    QTimer::singleShot(0, this, [&] {
        QTimer::singleShot(100, this, [] { QCoreApplication::exit(7); });
        QElapsedTimer clock;
        clock.start();
        QByteArray payload;
        m_link->prepareAndSendFrame(CMD_TYPE_GET_APPLICATION_VERSION, payload, false);
        first = m_link->waitForResponse(CMD_TYPE_GET_APPLICATION_VERSION, 10000);
        // A whole exchange started after the request ends at once as well, even one allowed to
        // run: a queueing adapter makes its send wait too.
        m_link->clearCancel();
        QString text;
        second = m_link->ReadBootloaderVersion(text, 10000);
        waitedMs = clock.elapsed();
    });
    QCOMPARE(QCoreApplication::exec(), 7);
    QVERIFY(!first);
    QVERIFY(!second);
    QVERIFY2(waitedMs >= 0 && waitedMs < 2000, qPrintable(QString::number(waitedMs)));
}

void TestZelCommunication::motorPollWaitsForNothing()
{
    m_bus->setWriteQueue(true);
    QVERIFY(m_link->SendMotorPoll(0x200, 1, -2, 0, 3, 1, false));
    // Returned while the adapter still holds the frame: neither the bus nor a pause was waited
    // for.
    QVERIFY(m_bus->records().isEmpty());
    QTRY_COMPARE(m_bus->records().size(), 1);
    QCOMPARE(m_bus->records()[0].frame.frameId(), quint32(0x200));
    QCOMPARE(m_bus->records()[0].frame.payload(), hex("FEFF87"));
}

void TestZelCommunication::motorPollWriteFailureIsReportedNotRetried()
{
    // The adapter refuses the frame at once: the result says so, and the frame is not tried
    // again (the next tick sends a fresh one).
    m_bus->setWriteQueue(false);
    m_bus->failNextWrites(1, 0x200);
    QVERIFY(!m_link->SendMotorPoll(0x200, 0, 100, 1, 2, 0, false));
    QVERIFY(m_link->SendMotorPoll(0x200, 0, 100, 1, 2, 0, false));
    QTRY_COMPARE(m_bus->records().size(), 1);
    QTest::qWait(20);
    QCOMPARE(m_bus->records().size(), 1);
}

void TestZelCommunication::motorPollDuringAnExchange_data()
{
    // When the poll's timer fires: while the link waits for the bootloader's reply, or while
    // it waits for the adapter to take a piece of its block (queueing adapters only).
    QTest::addColumn<QString>("during");
    QTest::newRow("reply wait") << "reply";
    QTest::newRow("piece going out") << "write";
}

void TestZelCommunication::motorPollDuringAnExchange()
{
    QFETCH(QString, during);
    m_bus->setWriteQueue(true);
    m_peer->script = [](const Frame &request) {
        return cut(
            rBlock(uint8_t(request.getSequence() + 1), CMD_TYPE_GET_APPLICATION_VERSION, "2.4.1"));
    };
    int polls = 0;
    int pollsSent = 0;
    QString pollWaitedFor;
    const auto poll = [&] {
        ++polls;
        pollWaitedFor = m_link->busyWith();
        // A failed poll during the piece's wait would look like a failed piece.
        m_bus->failNextWrites(1, 0x200);
        pollsSent += m_link->SendMotorPoll(0x200, 1, -2, 0, 3, 1, false) ? 1 : 0;
    };
    QObject context;
    if (during == QLatin1String("write")) {
        connect(m_bus, &SimCanBus::frameOnBus, &context, [&](const QCanBusFrame &frame) {
            if (frame.frameId() == ZelCommunication::BootloaderRxId && polls == 0)
                poll();
        });
    } else {
        auto *timer = new QTimer(&context);
        connect(timer, &QTimer::timeout, &context, [&, timer] {
            if (m_link->busyWith() == QLatin1String("reply")) {
                timer->stop();
                poll();
            }
        });
        timer->start(1);
        m_peer->script = [this, script = m_peer->script](const Frame &request) {
            // The reply comes late enough for the poll to find the link waiting for it.
            const QList<QByteArray> reply = script(request);
            QTimer::singleShot(50, m_peer.get(), [this, reply] { m_peer->send(reply); });
            return QList<QByteArray>();
        };
    }

    QString text;
    QVERIFY(m_link->ReadApplicationVersion(text, 2000));
    QCOMPARE(text, QStringLiteral("2.4.1"));
    QCOMPARE(polls, 1);
    QCOMPARE(pollWaitedFor, during);
    // During the reply wait the poll goes out; while a piece goes out it is held back, so no
    // failure of the poll can be taken for the piece's.
    QCOMPARE(pollsSent, during == QLatin1String("reply") ? 1 : 0);
    // The bootloader got its block once, whole; the numbering moved on once.
    QCOMPARE(m_peer->requests.size(), 1);
    QCOMPARE(m_peer->requests[0].size(), 8);
    QCOMPARE(m_peer->requests[0].mid(4, 2), hex("8600"));
    QVERIFY(!m_link->busy());
    QVERIFY(m_link->ReadApplicationVersion(text, 2000));
    QCOMPARE(int(uint8_t(sentFrame(1).at(1))), 1);
}

QTEST_GUILESS_MAIN(TestZelCommunication)
#include "tst_zelcommunication.moc"
