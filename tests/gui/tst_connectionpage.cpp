// The window from the operator's clicks down to the bytes on the bus: start-up state, the
// connection page, the action page's refresh and the page state machine, against the simulated
// motor on the stand-in adapter.
#include "connectionsettings.h"
#include "flashloader.h"
#include "modalanswerer.h"
#include "motorsimulator.h"
#include "simcanbus.h"
#include "ui_flashloader.h"
#include "zelcommunication.h"
#include "zelresources.h"

#include <QProgressDialog>
#include <QPushButton>
#include <QTabBar>
#include <QtTest>

#include <memory>

namespace {
const char AdminPassword[] = "Zel#Pro";
const QString CommError = QStringLiteral("N/A - Communication Error");
const QString PcanWarning = QStringLiteral(
    "Couldn't connect to PCAN adapter!\nPlease attach PCAN adapter or close any programs already "
    "using it and then try again.");
const QString CablesWarning = QStringLiteral("Communication Error! Please check cables and power!");

int indexOfRate(int bitRate)
{
    return bitRate == 125000 ? 0 : bitRate == 250000 ? 1 : bitRate == 500000 ? 2 : 3;
}
} // namespace

class TestConnectionPage : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void startsOnConnectionPage();
    void openConfigurationReadsVersions_data();
    void openConfigurationReadsVersions();
    void refreshRepeatsTheSequence();
    void wrongCanIdIsRefused();
    void adapterThatWillNotConnect();
    void missingPlugin();
    void openCoilTest_data();
    void openCoilTest();
    void wrongBitRate_data();
    void wrongBitRate();
    void oldBootloaderGetsTheSwitchCommand();
    void productionInfoShownToAdmins();
    void autoDetect_data();
    void autoDetect();
    void abortSkipsTheRemainingReads();
    void choicePageStopsAMotorPoll();
    void pagesStartClean_data();
    void pagesStartClean();
    void backFollowsTransitions_data();
    void backFollowsTransitions();
    void exitEndsTheApplication_data();
    void exitEndsTheApplication();
    void exitResetsOnlyAMotorPutIntoBootMode_data();
    void exitResetsOnlyAMotorPutIntoBootMode();

private:
    void createWindow(const QString &admin = QString());
    void startMotor(int bitRate);
    void openConfiguration();
    // Brings the window to a page the way an operator (or, for the unoffered control page, the
    // connection signal) would.
    void goToPage(int page);
    int currentPage() const { return m_ui->tabWidget->currentIndex(); }
    int bootRequests(uint32_t id) const;
    // Presses Exit inside the application's event loop and returns its exit code; 99 if the loop
    // did not end, so a broken Exit fails the test instead of hanging it.
    int exitByButton();
    enum LeaveBy { LeaveByExit, LeaveByClose, LeaveByCloseDuringExit };
    // Every box the page showed was an "Error" warning with a single Ok button.
    void verifyErrorWarnings() const;

    QString m_iface;
    SimCanBus *m_bus = nullptr;
    std::unique_ptr<MotorSimulator> m_motor;
    std::unique_ptr<FlashLoader> m_window;
    Ui_FlashLoader *m_ui = nullptr;
    std::unique_ptr<ModalAnswerer> m_modals;
};

void TestConnectionPage::initTestCase()
{
    zelInitResources();
    QCoreApplication::setOrganizationName(QStringLiteral("ZEL-test"));
    QCoreApplication::setApplicationName(QStringLiteral("flash-test"));
}

void TestConnectionPage::init()
{
    static int n = 0;
    m_iface = QStringLiteral("gui%1").arg(++n);
    qputenv("ZEL_CAN_PLUGIN", "simcan");
    qputenv("ZEL_CAN_INTERFACE", m_iface.toLatin1());
    SimCanBus::resetAll();
    m_bus = SimCanBus::bus(m_iface);
    m_modals = std::make_unique<ModalAnswerer>();
}

void TestConnectionPage::cleanup()
{
    m_window.reset();
    m_motor.reset();
    m_modals.reset();
    m_ui = nullptr;
}

void TestConnectionPage::createWindow(const QString &admin)
{
    m_window = std::make_unique<FlashLoader>(admin);
    m_ui = m_window->form();
    m_window->show();
    QTRY_COMPARE(m_ui->tabWidget->currentIndex(), int(FlashLoader::PageConnection));
}

void TestConnectionPage::startMotor(int bitRate)
{
    m_motor = std::make_unique<MotorSimulator>();
    m_motor->setPlugin(QStringLiteral("simcan"));
    m_motor->setInterface(m_iface);
    m_motor->setBitRate(bitRate);
    m_motor->setAnnouncementPeriod(100);
    m_motor->setApplicationVersion("ZelDriveA7 1.4.2");
    m_motor->setBootloaderVersion(MotorSimulator::bootloaderVersionText(QStringLiteral("0.5")));
    m_motor->setProductionInfo("ZelDriveA7;2026-12-01;42");
    QVERIFY(m_motor->start());
}

void TestConnectionPage::openConfiguration()
{
    QTest::mouseClick(m_ui->pushButton_openConfiguration, Qt::LeftButton);
}

int TestConnectionPage::bootRequests(uint32_t id) const
{
    int count = 0;
    for (const auto &r : m_bus->records()) {
        if (r.frame.frameId() == id && r.frame.payload() == QByteArray::fromHex("000040"))
            ++count;
    }
    return count;
}

int TestConnectionPage::exitByButton()
{
    QTimer guard;
    guard.setSingleShot(true);
    connect(&guard, &QTimer::timeout, this, [] { QCoreApplication::exit(99); });
    guard.start(10000);
    QTimer::singleShot(0, m_ui->pushButton_Exit,
                       [this] { QTest::mouseClick(m_ui->pushButton_Exit, Qt::LeftButton); });
    return QCoreApplication::exec();
}

void TestConnectionPage::verifyErrorWarnings() const
{
    for (const ModalAnswerer::Seen &box : m_modals->seen()) {
        QCOMPARE(box.title, QStringLiteral("Error"));
        QCOMPARE(box.icon, QMessageBox::Warning);
        QCOMPARE(box.buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
    }
}

void TestConnectionPage::goToPage(int page)
{
    switch (page) {
    case FlashLoader::PageConnection:
        return;
    case FlashLoader::PageMotorControl:
        emit m_window->deviceConnectionOpened_control();
        break;
    case FlashLoader::PageCoilTest:
        emit m_window->deviceConnectionOpened_coil_test();
        break;
    default:
        openConfiguration();
        QTRY_COMPARE_WITH_TIMEOUT(m_ui->lineEditAppVersion->text(),
                                  QStringLiteral("ZelDriveA7 1.4.2"), 5000);
        if (page == FlashLoader::PageProduction)
            m_ui->button_production->click();
        else if (page == FlashLoader::PageFlashing)
            m_ui->button_flashing->click();
        else if (page == FlashLoader::PageParameters)
            m_ui->button_parameters->click();
        break;
    }
    QTRY_COMPARE(currentPage(), page);
}

void TestConnectionPage::startsOnConnectionPage()
{
    createWindow();
    QCOMPARE(currentPage(), int(FlashLoader::PageConnection));
    QVERIFY(!m_ui->pushButton_Back->isVisible());
    QVERIFY(!m_ui->tabWidget->tabBar()->isVisible());
    QVERIFY(m_ui->pushButton_Exit->isVisible());
    QVERIFY(!m_ui->groupBox_control->isVisible());
    QVERIFY(!m_ui->frame_coil_test->isVisible());
    QVERIFY(!m_ui->label_LOGO->pixmap(Qt::ReturnByValue).isNull());
    QVERIFY(!m_window->bootCommSent());
    QVERIFY(m_bus->records().isEmpty());
}

void TestConnectionPage::openConfigurationReadsVersions_data()
{
    QTest::addColumn<QString>("canIdText");
    QTest::addColumn<bool>("extended");
    QTest::addColumn<int>("bitRate");
    QTest::newRow("form default 0x12") << "0x12" << false << 125000;
    QTest::newRow("12 without prefix") << "12" << false << 125000;
    QTest::newRow("extended frame at 500k") << "0x12" << true << 500000;
    QTest::newRow("last item: 1M") << "0x12" << false << 1000000;
}

void TestConnectionPage::openConfigurationReadsVersions()
{
    QFETCH(QString, canIdText);
    QFETCH(bool, extended);
    QFETCH(int, bitRate);
    startMotor(bitRate);
    createWindow();
    m_ui->lineEdit_motor_CANID->setText(canIdText);
    m_ui->checkBox_Extended->setChecked(extended);
    m_ui->comboBox_baud->setCurrentIndex(indexOfRate(bitRate));

    openConfiguration();
    QTRY_COMPARE(currentPage(), int(FlashLoader::PageAction));
    QTRY_COMPARE_WITH_TIMEOUT(m_ui->lineEditAppVersion->text(), QStringLiteral("ZelDriveA7 1.4.2"),
                              5000);
    QCOMPARE(m_ui->lineEditBootVersion->text(),
             QString::fromLatin1(MotorSimulator::bootloaderVersionText(QStringLiteral("0.5"))));
    QVERIFY(m_modals->seen().isEmpty());
    QCOMPARE(m_motor->mode(), MotorSimulator::Mode::Bootloader);
    QVERIFY(m_window->bootCommSent());

    // The request went out once, on the typed identifier, in the chosen format.
    QCOMPARE(bootRequests(0x12), 1);
    for (const auto &r : m_bus->records()) {
        if (r.frame.frameId() == 0x12)
            QCOMPARE(r.frame.hasExtendedFrameFormat(), extended);
    }

    // The action page after a refresh: parameters offered, the hidden choices stay hidden.
    QVERIFY(m_ui->pushButton_Back->isVisible());
    QVERIFY(m_ui->button_parameters->isEnabled());
    QCOMPARE(m_ui->button_parameters->text(), QStringLiteral("Show parameters"));
    QVERIFY(!m_ui->button_flashing->isVisible());
    QVERIFY(!m_ui->button_motorcontrol->isVisible());
    QVERIFY(!m_ui->button_production->isVisible());
    QVERIFY(!m_ui->lineEditBootVersion->isVisible());
    QCOMPARE(m_ui->lineEditProductionInfo->text(), QString()); // hidden: not read
}

void TestConnectionPage::refreshRepeatsTheSequence()
{
    startMotor(125000);
    createWindow();
    goToPage(FlashLoader::PageAction);
    QCOMPARE(bootRequests(0x12), 1);

    m_motor->setApplicationVersion("ZelDriveA7 1.5.0");
    QTest::mouseClick(m_ui->refresh_btn, Qt::LeftButton);
    QCOMPARE(m_ui->lineEditAppVersion->text(), QStringLiteral("ZelDriveA7 1.5.0"));
    QCOMPARE(bootRequests(0x12), 2);
    QVERIFY(m_window->bootCommSent());
    QVERIFY(m_modals->seen().isEmpty());
}

void TestConnectionPage::wrongCanIdIsRefused()
{
    startMotor(125000);
    createWindow();
    m_ui->lineEdit_motor_CANID->setText(QStringLiteral("0xZZ"));
    openConfiguration();
    QTRY_COMPARE(m_modals->seen().size(), 1);
    QCOMPARE(m_modals->seen()[0].title, QStringLiteral("Error"));
    QCOMPARE(m_modals->seen()[0].text, QStringLiteral("Wrong CANID"));
    verifyErrorWarnings();
    QCoreApplication::processEvents();
    QCOMPARE(currentPage(), int(FlashLoader::PageConnection));
    QVERIFY(!m_window->link()->isOpen());
}

void TestConnectionPage::adapterThatWillNotConnect()
{
    startMotor(125000);
    createWindow();
    m_bus->setConnectFailure(125000);
    openConfiguration();
    QTRY_COMPARE(m_modals->texts(), QStringList{PcanWarning});
    verifyErrorWarnings();
    QCoreApplication::processEvents();
    QCOMPARE(currentPage(), int(FlashLoader::PageConnection));
    QVERIFY(!m_window->link()->isOpen());
}

void TestConnectionPage::missingPlugin()
{
    createWindow();
    qputenv("ZEL_CAN_PLUGIN", "peakcan-missing");
    openConfiguration();
    QCOMPARE(m_ui->connection_label->text(), QStringLiteral("QCanBus plugin unavailable"));
    QTest::mouseClick(m_ui->pushButton_open_coil_test, Qt::LeftButton);
    QCoreApplication::processEvents();
    QVERIFY(m_modals->seen().isEmpty());
    QCOMPARE(currentPage(), int(FlashLoader::PageConnection));
    QVERIFY(!m_window->link()->isOpen());
}

void TestConnectionPage::openCoilTest_data()
{
    QTest::addColumn<QString>("canIdText");
    QTest::addColumn<bool>("identified");
    QTest::newRow("motor identified") << "0x12" << true;
    // The open ignores the field; the refresh then has no identifier to send the request on.
    QTest::newRow("identifier not hexadecimal") << "0xZZ" << false;
}

void TestConnectionPage::openCoilTest()
{
    QFETCH(QString, canIdText);
    QFETCH(bool, identified);
    startMotor(1000000);
    createWindow();
    m_ui->comboBox_baud->setCurrentIndex(0); // not looked at: coil tests run at 1 Mbit/s
    m_ui->lineEdit_motor_CANID->setText(canIdText);

    QTest::mouseClick(m_ui->pushButton_open_coil_test, Qt::LeftButton);
    QTRY_COMPARE(currentPage(), int(FlashLoader::PageCoilTest));
    QVERIFY(m_ui->pushButton_Back->isVisible());
    QVERIFY(m_window->link()->isOpen());
    QCOMPARE(bootRequests(0x12), identified ? 1 : 0);
    QCOMPARE(m_window->bootCommSent(), identified);
    if (identified) {
        QTRY_COMPARE(m_ui->lineEditAppVersion->text(), QStringLiteral("ZelDriveA7 1.4.2"));
        QCOMPARE(m_motor->mode(), MotorSimulator::Mode::Bootloader);
        QVERIFY(m_modals->seen().isEmpty());
    } else {
        QTRY_COMPARE(m_modals->texts(), QStringList{CablesWarning});
        verifyErrorWarnings();
        QCOMPARE(m_motor->mode(), MotorSimulator::Mode::Application);
    }
}

void TestConnectionPage::wrongBitRate_data()
{
    QTest::addColumn<QString>("admin");
    QTest::newRow("operator") << QString();
    QTest::newRow("admin") << QString::fromLatin1(AdminPassword);
}

void TestConnectionPage::wrongBitRate()
{
    QFETCH(QString, admin);
    startMotor(250000);
    createWindow(admin);
    const Qt::Alignment plainAlignment = m_ui->lineEditAppVersion->alignment();
    m_ui->comboBox_baud->setCurrentIndex(0);
    openConfiguration();
    QTRY_COMPARE(currentPage(), int(FlashLoader::PageAction));
    QTRY_VERIFY_WITH_TIMEOUT(!m_ui->lineEditAppVersion->text().isEmpty(), 15000);
    QCOMPARE(m_ui->lineEditBootVersion->text(), QString()); // its read was skipped
    QVERIFY(!m_window->bootCommSent());

    if (admin.isEmpty()) {
        QCOMPARE(m_ui->lineEditAppVersion->text(), CommError);
        QTRY_COMPARE(m_modals->texts(), QStringList{CablesWarning});
        verifyErrorWarnings();
        QVERIFY(!m_window->adminOffline());
        QVERIFY(!m_ui->button_parameters->isEnabled());
    } else {
        QCOMPARE(m_ui->lineEditAppVersion->text(),
                 QStringLiteral(" !! ADMIN MODE - COMMUNICATION OFFLINE !! "));
        QCOMPARE(m_ui->lineEditAppVersion->styleSheet(),
                 QStringLiteral("color: red;  background-color: white"));
        QCOMPARE(m_ui->lineEditAppVersion->alignment(), Qt::AlignCenter);
        QVERIFY(!m_ui->labelApp->isVisible());
        QVERIFY(m_window->adminOffline());
        for (QWidget *w : {static_cast<QWidget *>(m_ui->button_flashing),
                           static_cast<QWidget *>(m_ui->groupProduction),
                           static_cast<QWidget *>(m_ui->button_production),
                           static_cast<QWidget *>(m_ui->button_motorcontrol),
                           static_cast<QWidget *>(m_ui->labelBoot),
                           static_cast<QWidget *>(m_ui->lineEditBootVersion)})
            QVERIFY2(!w->isVisible(), qPrintable(w->objectName()));
        QVERIFY(m_ui->button_parameters->isEnabled()); // admins may still work offline
        QVERIFY(m_modals->seen().isEmpty());
    }

    // Back to the connection page and on at the motor's rate: the motor is identified as usual,
    // with no trace of the failed attempt in the version field.
    m_modals->clear();
    QTest::mouseClick(m_ui->pushButton_Back, Qt::LeftButton);
    QTRY_COMPARE(currentPage(), int(FlashLoader::PageConnection));
    m_ui->comboBox_baud->setCurrentIndex(1);
    openConfiguration();
    QTRY_COMPARE_WITH_TIMEOUT(m_ui->lineEditAppVersion->text(), QStringLiteral("ZelDriveA7 1.4.2"),
                              5000);
    QVERIFY(m_window->bootCommSent());
    QVERIFY(m_modals->seen().isEmpty());
    QVERIFY(m_ui->labelApp->isVisible());
    QCOMPARE(m_ui->lineEditAppVersion->styleSheet(), QString());
    QCOMPARE(m_ui->lineEditAppVersion->alignment(), plainAlignment);
    // Offline admin mode, once entered, lasts for the run.
    QCOMPARE(m_window->adminOffline(), !admin.isEmpty());
    if (!admin.isEmpty())
        QVERIFY(m_ui->lineEditBootVersion->isVisible());
}

void TestConnectionPage::oldBootloaderGetsTheSwitchCommand()
{
    startMotor(125000);
    m_motor->setLegacyFirmware(true);
    createWindow();
    goToPage(FlashLoader::PageAction);
    QCOMPARE(m_motor->mode(), MotorSimulator::Mode::Bootloader);
    // The switch command restarts the block sequence at 0.
    bool sawSwitch = false;
    QByteArray wire;
    for (const auto &r : m_bus->records()) {
        if (r.frame.frameId() == ZelCommunication::BootloaderRxId)
            wire += r.frame.payload();
    }
    sawSwitch = wire.contains(QByteArray::fromHex("A200030082CABEF534"));
    QVERIFY(sawSwitch);
}

void TestConnectionPage::productionInfoShownToAdmins()
{
    startMotor(125000);
    createWindow(QString::fromLatin1(AdminPassword));
    goToPage(FlashLoader::PageAction);
    QVERIFY(m_ui->groupProduction->isVisible());
    QVERIFY(m_ui->lineEditBootVersion->isVisible());
    QVERIFY(!m_ui->frame_locked->isHidden()); // on the parameters page
    QCOMPARE(m_ui->lineEditProductionInfo->text(), QStringLiteral("ZelDriveA7;2026-12-01;42"));

    m_motor->setProductionInfo(QByteArray());
    QTest::mouseClick(m_ui->refresh_btn, Qt::LeftButton);
    QCOMPARE(m_ui->lineEditProductionInfo->text(), QStringLiteral("No production info set!"));

    m_motor->setCommandError(CMD_TYPE_GET_PRODUCTION_INFO, Frame::CMD_ERROR_INVALID_FRAME);
    QTest::mouseClick(m_ui->refresh_btn, Qt::LeftButton);
    QCOMPARE(m_ui->lineEditProductionInfo->text(), CommError);
    QVERIFY(m_window->bootCommSent()); // a failed production read is not a lost motor
    QVERIFY(m_modals->seen().isEmpty());
}

void TestConnectionPage::autoDetect_data()
{
    QTest::addColumn<int>("motorRate"); // 0: no motor
    QTest::addColumn<QString>("idText");
    QTest::addColumn<int>("comboIndex");
    QTest::addColumn<QString>("warning");
    QTest::newRow("motor at 250k") << 250000 << "0x00000012" << 1 << QString();
    QTest::newRow("motor at 1M is not probed")
        << 1000000 << "0x12" << 3 << QStringLiteral("Failed to auto detect");
    QTest::newRow("no motor") << 0 << "0x12" << 3 << QStringLiteral("Failed to auto detect");
}

void TestConnectionPage::autoDetect()
{
    QFETCH(int, motorRate);
    QFETCH(QString, idText);
    QFETCH(int, comboIndex);
    QFETCH(QString, warning);
    if (motorRate)
        startMotor(motorRate);
    createWindow();
    m_ui->comboBox_baud->setCurrentIndex(3);
    QTest::mouseClick(m_ui->pushButton_autoDetect, Qt::LeftButton);
    QCOMPARE(m_ui->lineEdit_motor_CANID->text(), idText);
    QCOMPARE(m_ui->comboBox_baud->currentIndex(), comboIndex);
    QTRY_COMPARE(m_modals->texts(), warning.isEmpty() ? QStringList() : QStringList{warning});
    verifyErrorWarnings();
    QVERIFY(!m_window->link()->isOpen());
    QCOMPARE(currentPage(), int(FlashLoader::PageConnection));
}

void TestConnectionPage::abortSkipsTheRemainingReads()
{
    startMotor(125000);
    m_motor->setReplyLatency(150);
    createWindow();
    // Press "Abort" while the first version read is under way.
    // The dialog lives on the refresh's stack: never touch it once the refresh is over.
    bool aborted = false;
    QTimer poll;
    connect(&poll, &QTimer::timeout, this, [&] {
        QProgressDialog *busy = m_window->findChild<QProgressDialog *>();
        if (busy && busy->isVisible() && !busy->wasCanceled()) {
            QCOMPARE(busy->labelText(), QStringLiteral("Communicating with motor"));
            QCOMPARE(busy->windowModality(), Qt::WindowModal);
            const auto buttons = busy->findChildren<QPushButton *>();
            QCOMPARE(buttons.size(), 1);
            QCOMPARE(buttons[0]->text(), QStringLiteral("Abort"));
            buttons[0]->click();
            aborted = busy->wasCanceled();
            poll.stop();
        }
    });
    poll.start(5);
    openConfiguration();
    QTRY_COMPARE(currentPage(), int(FlashLoader::PageAction));
    QTRY_VERIFY_WITH_TIMEOUT(aborted, 5000);
    QTRY_VERIFY(!m_window->findChild<QProgressDialog *>()); // gone with the refresh
    // Abort came while the motor was being identified: the version reads after it are skipped,
    // and an aborted refresh is neither a communication error nor a lost motor.
    QCOMPARE(m_ui->lineEditAppVersion->text(), QString());
    QCOMPARE(m_ui->lineEditBootVersion->text(), QString());
    QVERIFY(m_window->bootCommSent());
    QVERIFY(m_modals->seen().isEmpty());
    QCOMPARE(m_motor->mode(), MotorSimulator::Mode::Bootloader);
}

void TestConnectionPage::choicePageStopsAMotorPoll()
{
    startMotor(125000);
    createWindow();
    // A poll left running on the control page shows on its button.
    m_ui->pushButton_start->setText(QStringLiteral("STOP"));
    goToPage(FlashLoader::PageAction);
    QCOMPARE(m_ui->pushButton_start->text(), QStringLiteral("START"));
}

void TestConnectionPage::pagesStartClean_data()
{
    QTest::addColumn<int>("page");
    QTest::addColumn<QVariant>("serial"); // the stored setting "serial"; invalid: none
    QTest::newRow("flashing") << int(FlashLoader::PageFlashing) << QVariant();
    QTest::newRow("parameters") << int(FlashLoader::PageParameters) << QVariant();
    QTest::newRow("production, serial stored")
        << int(FlashLoader::PageProduction) << QVariant(4711);
    QTest::newRow("production, no serial") << int(FlashLoader::PageProduction) << QVariant();
}

void TestConnectionPage::pagesStartClean()
{
    QFETCH(int, page);
    QFETCH(QVariant, serial);
    QSettings settings;
    settings.remove(QStringLiteral("serial"));
    if (serial.isValid())
        settings.setValue(QStringLiteral("serial"), serial);
    settings.sync();
    startMotor(125000);
    createWindow();
    goToPage(page);

    // Whatever a visit leaves behind...
    m_ui->flashButton->show();
    m_ui->upgradeButton->show();
    m_ui->lineEditFilePath->setText(QStringLiteral("/tmp/old.zff"));
    m_ui->memo_flash_progress->setText(QStringLiteral("old progress"));
    m_ui->progressBar->setValue(70);
    m_ui->progressBar->setEnabled(false);
    m_ui->SendParametersButton->show();
    m_ui->lineEditParamsFilePath->setText(QStringLiteral("/tmp/old.zfs"));
    m_ui->spinBoxProdInfoSerial->setValue(99);
    m_ui->dateEditProdInfoDate->setDate(QDate(2001, 1, 1));
    m_ui->lineEditProdInfoAppName->setText(QStringLiteral("old name"));
    // ... is gone on the next visit.
    QTest::mouseClick(m_ui->pushButton_Back, Qt::LeftButton);
    QTRY_COMPARE(currentPage(), int(FlashLoader::PageAction));
    const QDate dayBefore = QDate::currentDate();
    goToPage(page);

    switch (page) {
    case FlashLoader::PageFlashing:
        QVERIFY(!m_ui->flashButton->isVisible());
        QVERIFY(!m_ui->upgradeButton->isVisible());
        QCOMPARE(m_ui->lineEditFilePath->text(), QString());
        QCOMPARE(m_ui->memo_flash_progress->toPlainText(), QString());
        QCOMPARE(m_ui->progressBar->value(), 0);
        QVERIFY(m_ui->progressBar->isEnabled());
        break;
    case FlashLoader::PageParameters:
        QVERIFY(!m_ui->SendParametersButton->isVisible());
        QCOMPARE(m_ui->lineEditParamsFilePath->text(), QString());
        break;
    case FlashLoader::PageProduction:
        QCOMPARE(m_ui->spinBoxProdInfoSerial->value(), serial.isValid() ? serial.toInt() : 0);
        QVERIFY(m_ui->dateEditProdInfoDate->date() >= dayBefore); // today, even past midnight
        QVERIFY(m_ui->dateEditProdInfoDate->date() <= QDate::currentDate());
        QCOMPARE(m_ui->lineEditProdInfoAppName->text(), QStringLiteral("ZelDriveA7 1.4.2"));
        break;
    }
    settings.remove(QStringLiteral("serial"));
}

void TestConnectionPage::backFollowsTransitions_data()
{
    QTest::addColumn<int>("page");
    QTest::addColumn<int>("backTo");
    QTest::newRow("action -> connection")
        << int(FlashLoader::PageAction) << int(FlashLoader::PageConnection);
    QTest::newRow("motor control -> connection")
        << int(FlashLoader::PageMotorControl) << int(FlashLoader::PageConnection);
    QTest::newRow("production -> action")
        << int(FlashLoader::PageProduction) << int(FlashLoader::PageAction);
    QTest::newRow("flashing -> action")
        << int(FlashLoader::PageFlashing) << int(FlashLoader::PageAction);
    QTest::newRow("parameters -> action")
        << int(FlashLoader::PageParameters) << int(FlashLoader::PageAction);
    QTest::newRow("coil test -> connection")
        << int(FlashLoader::PageCoilTest) << int(FlashLoader::PageConnection);
}

void TestConnectionPage::backFollowsTransitions()
{
    QFETCH(int, page);
    QFETCH(int, backTo);
    startMotor(125000);
    createWindow();
    goToPage(page);
    QVERIFY(m_ui->pushButton_Back->isVisible());
    m_modals->clear();
    const int requestsBefore = bootRequests(0x12);

    QTest::mouseClick(m_ui->pushButton_Back, Qt::LeftButton);
    QTRY_COMPARE(currentPage(), backTo);
    QCOMPARE(m_ui->pushButton_Back->isVisible(), backTo != FlashLoader::PageConnection);
    // Returning to the choice page identifies the motor again.
    QCOMPARE(bootRequests(0x12), requestsBefore + (backTo == FlashLoader::PageAction ? 1 : 0));
    if (backTo == FlashLoader::PageAction)
        QCOMPARE(m_ui->lineEditAppVersion->text(), QStringLiteral("ZelDriveA7 1.4.2"));
}

void TestConnectionPage::exitEndsTheApplication_data()
{
    QTest::addColumn<int>("page");
    for (int page = FlashLoader::PageConnection; page <= FlashLoader::PageCoilTest; ++page)
        QTest::addRow("page %d", page) << page;
}

void TestConnectionPage::exitEndsTheApplication()
{
    QFETCH(int, page);
    startMotor(125000);
    createWindow();
    goToPage(page);

    QCOMPARE(exitByButton(), 0);
}

void TestConnectionPage::exitResetsOnlyAMotorPutIntoBootMode_data()
{
    QTest::addColumn<int>("leaveBy");
    QTest::newRow("Exit button") << int(LeaveByExit);
    QTest::newRow("window closed") << int(LeaveByClose);
    QTest::newRow("window closed while Exit resets") << int(LeaveByCloseDuringExit);
}

void TestConnectionPage::exitResetsOnlyAMotorPutIntoBootMode()
{
    QFETCH(int, leaveBy);
    const auto leave = [this, leaveBy] {
        if (leaveBy == LeaveByClose) {
            QVERIFY(m_window->close());
            return;
        }
        if (leaveBy == LeaveByCloseDuringExit) {
            // The motor answers the reset late; the operator closes the window meanwhile.
            m_motor->setReplyLatency(400);
            QTimer::singleShot(150, m_window.get(), [this] { m_window->close(); });
        }
        QCOMPARE(exitByButton(), 0);
    };
    const auto resetsSent = [this] {
        const auto records = m_bus->records();
        return std::count_if(records.begin(), records.end(), [](const SimCanBus::Record &r) {
            const QByteArray payload = r.frame.payload();
            return r.frame.frameId() == ZelCommunication::BootloaderRxId && payload.size() > 4 &&
                   quint8(payload[4]) == CMD_TYPE_BOOT;
        });
    };

    startMotor(125000);
    createWindow();
    // From the connection page nothing was put into boot mode: nothing is sent.
    leave();
    const auto records = m_bus->records();
    QVERIFY(std::none_of(records.begin(), records.end(), [](const SimCanBus::Record &r) {
        return r.frame.frameId() == ZelCommunication::BootloaderRxId || r.frame.frameId() == 0x12;
    }));

    // After a refresh the motor sits in its bootloader; leaving sends it back to its application,
    // with one reset however the operator leaves.
    m_window.reset();
    createWindow();
    goToPage(FlashLoader::PageAction);
    QCOMPARE(m_motor->mode(), MotorSimulator::Mode::Bootloader);
    leave();
    QTRY_COMPARE(m_motor->mode(), MotorSimulator::Mode::Application);
    QCOMPARE(resetsSent(), 1);
}

QTEST_MAIN(TestConnectionPage)
#include "tst_connectionpage.moc"
