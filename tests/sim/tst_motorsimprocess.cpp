// zel-motor-sim as a process of its own, reached over Qt's virtualcan backend.
#include "simtestsupport.h"

#include <QCanBus>
#include <QProcess>
#include <QTcpServer>
#include <QtTest>

class TestMotorSimProcess : public QObject
{
    Q_OBJECT
private slots:
    void versionsAcrossProcesses();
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
