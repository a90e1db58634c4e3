// Demo mode: the tool started against the stand-in adapter brings its own motor, which the
// connection page reaches as a real one would be reached on the bench.
#include "flashingpage.h"
#include "demomode.h"
#include "flashloader.h"
#include "modalanswerer.h"
#include "motorsimulator.h"
#include "samplefirmware.h"
#include "simcanbus.h"
#include "startup.h"
#include "ui_flashloader.h"
#include "zelresources.h"

#include <QApplication>
#include <QSettings>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

class TestDemoMode : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanup();
    void demoMotor_data();
    void demoMotor();
    void sampleFirmwareFlashes_data();
    void sampleFirmwareFlashes();

private:
    QTemporaryDir m_settings;
};

void TestDemoMode::initTestCase()
{
    zelInitResources();
    // The tool names its settings store itself: keep the test's out of the user's.
    QVERIFY(m_settings.isValid());
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, m_settings.path());
    // The unit records too: a record file of the test's own.
    qputenv("XDG_DATA_HOME", QFile::encodeName(m_settings.filePath(QStringLiteral("data"))));
}

void TestDemoMode::cleanup()
{
    qunsetenv("ZEL_CAN_PLUGIN");
    qunsetenv("ZEL_CAN_INTERFACE");
    qunsetenv("ZEL_SIM_BITRATE");
    SimCanBus::resetAll();
    // The window remembers what the last row opened: each row starts from the form's defaults.
    QSettings().remove(QStringLiteral("connection"));
}

void TestDemoMode::demoMotor_data()
{
    QTest::addColumn<QByteArray>("plugin");
    QTest::addColumn<QByteArray>("simBitRate"); // ZEL_SIM_BITRATE; empty: unset
    QTest::addColumn<bool>("busRefuses");       // the bus refuses the motor's bit rate
    QTest::addColumn<int>("motorRate");         // 0: no demo motor
    QTest::newRow("defaults") << QByteArray("simcan") << QByteArray() << false << 125000;
    QTest::newRow("ZEL_SIM_BITRATE")
        << QByteArray("simcan") << QByteArray("500000") << false << 500000;
    QTest::newRow("ZEL_SIM_BITRATE not a number")
        << QByteArray("simcan") << QByteArray("fast") << false << 125000;
    QTest::newRow("motor cannot join the bus") << QByteArray("simcan") << QByteArray() << true << 0;
    QTest::newRow("another adapter") << QByteArray("peakcan") << QByteArray() << false << 0;
}

void TestDemoMode::demoMotor()
{
    QFETCH(QByteArray, plugin);
    QFETCH(QByteArray, simBitRate);
    QFETCH(bool, busRefuses);
    QFETCH(int, motorRate);

    static int n = 0;
    const QString iface = QStringLiteral("demo%1").arg(++n);
    qputenv("ZEL_CAN_PLUGIN", plugin);
    qputenv("ZEL_CAN_INTERFACE", iface.toLatin1());
    if (simBitRate.isEmpty())
        qunsetenv("ZEL_SIM_BITRATE");
    else
        qputenv("ZEL_SIM_BITRATE", simBitRate);
    if (busRefuses)
        SimCanBus::bus(iface)->setConnectFailure(125000);

    QByteArray program("zel-flash");
    char *argv[] = {program.data(), nullptr};
    auto *app = qobject_cast<QApplication *>(QCoreApplication::instance());
    std::unique_ptr<FlashLoader> window = Startup::createMainWindow(*app, 1, argv);
    std::unique_ptr<MotorSimulator> motor = startDemoMotor(*window);
    const QString status = window->statusBar()->currentMessage();

    if (!motorRate) {
        QVERIFY(!motor);
        // A demo motor that could not start says so; a real adapter gets no demo message.
        QCOMPARE(status.startsWith(QStringLiteral("Demo mode")), busRefuses);
        return;
    }
    QVERIFY(motor);
    QCOMPARE(motor->bitRate(), motorRate);
    QVERIFY2(status.startsWith(QStringLiteral("Demo mode")), qPrintable(status));
    QVERIFY2(status.contains(QStringLiteral("%1 kbit/s").arg(motorRate / 1000)),
             qPrintable(status));
    // A detail shown for a while gives the line back when it goes.
    window->statusBar()->showMessage(QStringLiteral("a detail"), 50);
    QTRY_COMPARE(window->statusBar()->currentMessage(), status);

    ModalAnswerer modals;
    window->show();
    Ui_FlashLoader *ui = window->form();
    QTRY_COMPARE(ui->tabWidget->currentIndex(), int(FlashLoader::PageConnection)); // machine runs
    if (motorRate != 125000) {
        // Off the page's default rate the operator lets auto-detect find the motor.
        QTest::mouseClick(ui->pushButton_autoDetect, Qt::LeftButton);
        QCOMPARE(ui->comboBox_baud->currentText(),
                 QStringLiteral("%1 kbit/s").arg(motorRate / 1000));
        QCOMPARE(ui->lineEdit_motor_CANID->text(), QStringLiteral("0x00000012"));
    }
    // At 125 kbit/s the page's own defaults reach the demo motor.
    QTest::mouseClick(ui->pushButton_openConfiguration, Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(ui->lineEditAppVersion->text(),
                              QString::fromLatin1(motor->applicationVersion()), 5000);
    QVERIFY(window->bootCommSent());
    QCOMPARE(motor->mode(), MotorSimulator::Mode::Bootloader);
    QVERIFY(modals.seen().isEmpty());
    // Demo mode runs for hours: its bus keeps no record of the traffic.
    QVERIFY(SimCanBus::bus(iface)->records().isEmpty());
    window.reset(); // the window leaves the bus before its motor, as in main()
}

void TestDemoMode::sampleFirmwareFlashes_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QByteArray>("admin");
    QTest::newRow("encrypted file")
        << QStringLiteral(ZEL_EXAMPLES_DIR "/sample-firmware.zff") << QByteArray();
    // Plain images are offered to admins.
    QTest::newRow("plain image") << QStringLiteral(ZEL_EXAMPLES_DIR "/sample-firmware.bin")
                                 << QByteArray("Zel#Pro");
}

void TestDemoMode::sampleFirmwareFlashes()
{
    QFETCH(QString, file);
    QFETCH(QByteArray, admin);
    static int n = 0;
    qputenv("ZEL_CAN_PLUGIN", "simcan");
    qputenv("ZEL_CAN_INTERFACE", QStringLiteral("demoflash%1").arg(++n).toLatin1());
    QByteArray program("zel-flash");
    char *argv[] = {program.data(), admin.data(), nullptr};
    auto *app = qobject_cast<QApplication *>(QCoreApplication::instance());
    std::unique_ptr<FlashLoader> window =
        Startup::createMainWindow(*app, admin.isEmpty() ? 1 : 2, argv);
    std::unique_ptr<MotorSimulator> motor = startDemoMotor(*window);
    QVERIFY(motor);
    ModalAnswerer modals;
    window->show();
    Ui_FlashLoader *ui = window->form();
    QTRY_COMPARE(ui->tabWidget->currentIndex(), int(FlashLoader::PageConnection));

    // What a newcomer does: open, update the firmware with the sample file, wait.
    QTest::mouseClick(ui->pushButton_openConfiguration, Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(ui->lineEditAppVersion->text(),
                              QString::fromLatin1(motor->applicationVersion()), 5000);
    QTest::mouseClick(ui->button_flashing, Qt::LeftButton);
    QTRY_COMPARE(ui->tabWidget->currentIndex(), int(FlashLoader::PageFlashing));
    modals.queueFiles({file});
    QTest::mouseClick(ui->browseButton, Qt::LeftButton);
    QVERIFY2(ui->memo_flash_progress->toPlainText().contains(
                 QStringLiteral("Upgrade application has been sent")),
             qPrintable(ui->memo_flash_progress->toPlainText()));
    QVERIFY(window->flashingPage()->countdownTimer()->isActive());
    window->flashingPage()->countdownTimer()->setInterval(10); // the motor restarts at once
    QTRY_COMPARE_WITH_TIMEOUT(ui->tabWidget->currentIndex(), int(FlashLoader::PageAction), 5000);
    QTRY_COMPARE_WITH_TIMEOUT(ui->lineEditAppVersion->text(),
                              QString::fromLatin1(SampleFirmware::Version), 5000);
    QCOMPARE(modals.seen().size(), 1); // the file dialog alone: no error on the way
    window.reset();
}

QTEST_MAIN(TestDemoMode)
#include "tst_demomode.moc"
