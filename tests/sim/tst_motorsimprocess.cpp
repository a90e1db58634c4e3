// zel-motor-sim as a process of its own, reached over Qt's virtualcan backend.
#include "debugon.h"
#include "hangguard.h"
#include "logcapture.h"
#include "simtestsupport.h"

#include <QCanBus>
#include <QProcess>
#include <QTcpServer>
#include <QtTest>

namespace {
// A virtualcan bus at a free port of this machine, as the first device to open it finds it.
QString freeVirtualCanInterface()
{
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost, 0))
        return QString();
    return QStringLiteral("tcp://127.0.0.1:%1/can0").arg(probe.serverPort());
}
} // namespace

class TestMotorSimProcess : public QObject
{
    Q_OBJECT
private slots:
    void versionsAcrossProcesses();
    void detectFindsItAtItsRate_data();
    void detectFindsItAtItsRate();
    void unlockKeyForDemos();
};

void TestMotorSimProcess::versionsAcrossProcesses()
{
    if (!QCanBus::instance()->plugins().contains(QStringLiteral("virtualcan")))
        QSKIP("Qt's virtualcan plugin is not installed");
    // The first device that opens the address starts the virtualcan server there.
    QTcpServer probe;
    QVERIFY(probe.listen(QHostAddress::LocalHost, 0));
    const quint16 port = probe.serverPort();
    probe.close();
    const QString iface = QStringLiteral("tcp://127.0.0.1:%1/can0").arg(port);

    QProcess motor;
    motor.setProgram(QStringLiteral(ZEL_MOTOR_SIM_PATH));
    motor.setArguments({"--plugin", "virtualcan", "--interface", iface, "--bitrate", "250000",
                        "--canid", "0x12", "--boot-version", "0.3", "--app-version",
                        "ZelDriveA7 9.9"});
    motor.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    motor.start();
    QVERIFY2(motor.waitForStarted(5000), qPrintable(motor.errorString()));
    QByteArray out;
    QTRY_VERIFY_WITH_TIMEOUT((out += motor.readAllStandardOutput()).contains("running"), 10000);

    qputenv("ZEL_CAN_PLUGIN", "virtualcan");
    qputenv("ZEL_CAN_INTERFACE", iface.toLatin1());
    TestLink link;
    QVERIFY(link.OpenZelMotor(250000));
    QTRY_VERIFY_WITH_TIMEOUT(link.connected(), 5000);

    QVERIFY(link.BootModeCtrlPck(0x12));
    QString ver;
    QVERIFY(link.ReadBootloaderVersion(ver, 2000));
    QCOMPARE(ver, QStringLiteral("ZEL Motor Bootloader v0.3 sim"));
    QVERIFY(link.ReadApplicationVersion(ver, 2000));
    QCOMPARE(ver, QStringLiteral("ZelDriveA7 9.9"));

    link.CloseZelMotor();
    motor.terminate();
    if (!motor.waitForFinished(5000))
        motor.kill();
}

void TestMotorSimProcess::detectFindsItAtItsRate_data()
{
    QTest::addColumn<int>("motorRate");
    QTest::addColumn<QList<int>>("listenedAt");
    QTest::newRow("250 kbit/s") << 250000 << QList<int>{125000, 250000};
    QTest::newRow("500 kbit/s") << 500000 << QList<int>{125000, 250000, 500000};
}

void TestMotorSimProcess::detectFindsItAtItsRate()
{
    // virtualcan disconnects some time after it is asked to, and refuses to connect the device
    // again until then: auto-detect must still listen at every rate.
    if (!QCanBus::instance()->plugins().contains(QStringLiteral("virtualcan")))
        QSKIP("Qt's virtualcan plugin is not installed");
    QFETCH(int, motorRate);
    QFETCH(QList<int>, listenedAt);
    // This process hosts the bus: it opens it first. virtualcan keeps its server for the life of
    // the process, on the address it was first started at, so every row uses that one.
    static const QString iface = freeVirtualCanInterface();
    QVERIFY(!iface.isEmpty());
    qputenv("ZEL_CAN_PLUGIN", "virtualcan");
    qputenv("ZEL_CAN_INTERFACE", iface.toLatin1());

    TestLink link;
    ZelCommunication::Timing timing;
    // The motor's process is started within the window at its rate and must announce itself in
    // it: long enough for a process start on a loaded machine.
    timing.detectListenMs = 3000;
    link.setTiming(timing);
    // virtualcan carries every frame whatever rate its devices were opened at, where a real bus
    // lets a node hear the motor only at the motor's rate. So the motor comes on the bus once the
    // link listens at that rate, and the rates before are listened to without it.
    QProcess motor;
    motor.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // virtualcan takes no bit rate: the link's log line names the rate it listens at.
    keepDebugOn("zel.link");
    LogCapture log(true);
    const auto listeningAt = [&]() -> int {
        const QStringList lines = log.matching({QStringLiteral("Detecting in baudrate")});
        return link.connected() && !lines.isEmpty() ? lines.last().section(' ', -1).toInt() : 0;
    };
    QList<int> listened;
    QTimer watch;
    watch.setInterval(5);
    connect(&watch, &QTimer::timeout, this, [&] {
        const int rate = listeningAt();
        if (rate != 0 && !listened.contains(rate))
            listened.append(rate);
        if (rate == motorRate && motor.state() == QProcess::NotRunning)
            motor.start(QStringLiteral(ZEL_MOTOR_SIM_PATH),
                        {"--plugin", "virtualcan", "--interface", iface, "--bitrate",
                         QString::number(motorRate), "--canid", "0x21", "--txid", "0x120",
                         "--announce-ms", "50", "--telemetry-ms", "0"});
    });
    watch.start();
    HangGuard hang(120, "auto-detect over virtualcan");
    const bool found = link.AutoDetect();
    watch.stop();
    motor.terminate();
    if (!motor.waitForFinished(5000))
        motor.kill();

    QVERIFY2(found, qPrintable(link.autoDetectReport()));
    QCOMPARE(link.detected_baudrate, quint32(motorRate));
    QCOMPARE(link.detected_rx, 0x21u);
    QCOMPARE(link.detected_tx, 0x120u);
    QCOMPARE(listened, listenedAt);
    QVERIFY(!link.isOpen());
}

void TestMotorSimProcess::unlockKeyForDemos()
{
    // What an operator runs to get the key for the nonce the tool shows.
    QProcess tool;
    tool.start(QStringLiteral(ZEL_MOTOR_SIM_PATH), {"--unlock-key", "00001234"});
    QVERIFY(tool.waitForFinished(10000));
    QCOMPARE(tool.exitCode(), 0);
    // The documented key: rotl32(nonce * 0x9E3779B1 mod 2^32, 13) XOR 0x5A17C0DE.
    const quint32 mixed = 0x1234u * 0x9E3779B1u;
    const quint32 key = ((mixed << 13) | (mixed >> 19)) ^ 0x5A17C0DEu;
    QCOMPARE(tool.readAllStandardOutput().trimmed(),
             QString::number(key, 16).rightJustified(8, QLatin1Char('0')).toLatin1());
    tool.start(QStringLiteral(ZEL_MOTOR_SIM_PATH), {"--unlock-key", "nonce"});
    QVERIFY(tool.waitForFinished(10000));
    QCOMPARE(tool.exitCode(), 2);
}

QTEST_GUILESS_MAIN(TestMotorSimProcess)
#include "tst_motorsimprocess.moc"
