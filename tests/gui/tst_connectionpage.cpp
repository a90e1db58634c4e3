// The window from the operator's clicks down to the bytes on the bus: start-up state, the
// connection page, the action page's refresh and the page state machine, against the simulated
// motor on the stand-in adapter.
#include "busydialog.h"
#include "connectionpage.h"
#include "connectionsettings.h"
#include "windowfixture.h"
#include "workgate.h"
#include "zelcommunication.h"

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QMessageBox>
#include <QProgressDialog>
#include <QPushButton>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QStatusBar>
#include <QTabBar>
#include <QtTest>

#include <memory>

namespace {
const char *const AdminPassword = WindowFixture::AdminPassword;
const QString &CommError = WindowFixture::CommError;
const QString &PcanWarning = WindowFixture::PcanWarning;
const QString &CablesWarning = WindowFixture::CablesWarning;
const QString DetectFailed = QStringLiteral("Failed to auto detect");
const QString ProbeQuestion = QStringLiteral(
    "No motor announced itself. Ask for a motor waiting in its bootloader at each bit rate? Do "
    "this only with the motor alone on the bus: frames at a wrong bit rate disturb other devices.");

// The question whether to ask for a motor in its bootloader, while it is up.
QMessageBox *probeQuestion()
{
    auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
    return box && box->isVisible() && box->text() == ProbeQuestion ? box : nullptr;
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
    void abortEndsTheBootloaderProbe();
    void choicePageStopsAMotorPoll();
    void pagesStartClean_data();
    void pagesStartClean();
    void backFollowsTransitions_data();
    void backFollowsTransitions();
    void exitEndsTheApplication_data();
    void exitEndsTheApplication();
    void exitResetsOnlyAMotorPutIntoBootMode_data();
    void exitResetsOnlyAMotorPutIntoBootMode();

    void adapterChosenInTheWindow();
    void adapterSetByTheEnvironment();

private:
    void createWindow(const QString &admin = QString()) { f.createWindow(admin); }
    void startMotor(int bitRate) { f.startMotor(bitRate); }
    void openConfiguration() { f.openConfiguration(); }
    // Brings the window to a page the way an operator (or, for the unoffered control page, the
    // connection signal) would.
    void goToPage(int page);
    int currentPage() const { return f.currentPage(); }
    int bootRequests(uint32_t id) const { return f.bootRequests(id); }
    // Presses Exit inside the application's event loop and returns its exit code; 99 if the loop
    // did not end, so a broken Exit fails the test instead of hanging it.
    int exitByButton();
    enum LeaveBy { LeaveByExit, LeaveByClose, LeaveByCloseDuringExit };
    // Every box the page showed was an "Error" warning with a single Ok button, but the question
    // whether to ask for a motor in its bootloader.
    void verifyErrorWarnings() const;
    // Frames the window put on the bootloader's identifier.
    int bootloaderFrames() const;

    WindowFixture f;
};

void TestConnectionPage::initTestCase()
{
    WindowFixture::initTestCase();
}

void TestConnectionPage::init()
{
    f.init(QStringLiteral("gui"));
}

void TestConnectionPage::cleanup()
{
    f.cleanup();
}

int TestConnectionPage::exitByButton()
{
    QTimer::singleShot(0, f.ui->pushButton_Exit,
                       [this] { QTest::mouseClick(f.ui->pushButton_Exit, Qt::LeftButton); });
    return WindowFixture::runEventLoop();
}

void TestConnectionPage::verifyErrorWarnings() const
{
    for (const ModalAnswerer::Seen &box : f.modals->seen()) {
        if (box.text == ProbeQuestion) {
            QCOMPARE(box.title, QStringLiteral("Detect connection parameters"));
            QCOMPARE(box.icon, QMessageBox::Question);
            QCOMPARE(box.buttons, QMessageBox::Yes | QMessageBox::No);
            // Enter must not send anything.
            QCOMPARE(box.defaultButton, QMessageBox::No);
            continue;
        }
        QCOMPARE(box.title, QStringLiteral("Error"));
        QCOMPARE(box.icon, QMessageBox::Warning);
        QCOMPARE(box.buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
    }
}

int TestConnectionPage::bootloaderFrames() const
{
    int count = 0;
    for (const SimCanBus::Record &r : f.bus->records())
        count += r.frame.frameId() == ZelCommunication::BootloaderRxId;
    return count;
}

void TestConnectionPage::goToPage(int page)
{
    switch (page) {
    case FlashLoader::PageConnection:
        return;
    case FlashLoader::PageMotorControl:
        emit f.window->deviceConnectionOpened_control();
        break;
    case FlashLoader::PageCoilTest:
        emit f.window->deviceConnectionOpened_coil_test();
        break;
    default:
        openConfiguration();
        QTRY_COMPARE_WITH_TIMEOUT(f.ui->lineEditAppVersion->text(),
                                  QStringLiteral("ZelDriveA7 1.4.2"), 5000);
        if (page == FlashLoader::PageProduction)
            f.ui->button_production->click();
        else if (page == FlashLoader::PageFlashing)
            f.ui->button_flashing->click();
        else if (page == FlashLoader::PageParameters)
            f.ui->button_parameters->click();
        break;
    }
    QTRY_COMPARE(currentPage(), page);
}

void TestConnectionPage::startsOnConnectionPage()
{
    createWindow();
    QCOMPARE(currentPage(), int(FlashLoader::PageConnection));
    QVERIFY(!f.ui->pushButton_Back->isVisible());
    QVERIFY(!f.ui->tabWidget->tabBar()->isVisible());
    QVERIFY(f.ui->pushButton_Exit->isVisible());
    QVERIFY(!f.ui->groupBox_control->isVisible());
    QVERIFY(!f.ui->frame_coil_test->isVisible());
    QVERIFY(!f.ui->label_LOGO->pixmap(Qt::ReturnByValue).isNull());
    QVERIFY(!f.window->bootCommSent());
    QVERIFY(f.bus->records().isEmpty());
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
    f.ui->lineEdit_motor_CANID->setText(canIdText);
    f.ui->checkBox_Extended->setChecked(extended);
    f.selectBitRate(bitRate);

    openConfiguration();
    QTRY_COMPARE(currentPage(), int(FlashLoader::PageAction));
    QTRY_COMPARE_WITH_TIMEOUT(f.ui->lineEditAppVersion->text(), QStringLiteral("ZelDriveA7 1.4.2"),
                              5000);
    QCOMPARE(f.ui->lineEditBootVersion->text(),
             QString::fromLatin1(MotorSimulator::bootloaderVersionText(QStringLiteral("0.5"))));
    QVERIFY(f.modals->seen().isEmpty());
    QCOMPARE(f.motor->mode(), MotorSimulator::Mode::Bootloader);
    QVERIFY(f.window->bootCommSent());

    // The request went out once, on the typed identifier, in the chosen format.
    QCOMPARE(bootRequests(0x12), 1);
    for (const auto &r : f.bus->records()) {
        if (r.frame.frameId() == 0x12)
            QCOMPARE(r.frame.hasExtendedFrameFormat(), extended);
    }

    // The action page after a refresh: parameters and flashing offered, the admin choices hidden.
    QVERIFY(f.ui->pushButton_Back->isVisible());
    QVERIFY(f.ui->button_parameters->isEnabled());
    QCOMPARE(f.ui->button_parameters->text(), QStringLiteral("Show parameters"));
    QVERIFY(f.ui->button_flashing->isVisible());
    QVERIFY(f.ui->button_flashing->isEnabled());
    QVERIFY(!f.ui->button_motorcontrol->isVisible());
    QVERIFY(!f.ui->button_production->isVisible());
    QVERIFY(!f.ui->lineEditBootVersion->isVisible());
    QCOMPARE(f.ui->lineEditProductionInfo->text(), QString()); // hidden: not read
}

void TestConnectionPage::refreshRepeatsTheSequence()
{
    startMotor(125000);
    createWindow();
    goToPage(FlashLoader::PageAction);
    QCOMPARE(bootRequests(0x12), 1);

    f.motor->setApplicationVersion("ZelDriveA7 1.5.0");
    QTest::mouseClick(f.ui->refresh_btn, Qt::LeftButton);
    QCOMPARE(f.ui->lineEditAppVersion->text(), QStringLiteral("ZelDriveA7 1.5.0"));
    QCOMPARE(bootRequests(0x12), 2);
    QVERIFY(f.window->bootCommSent());
    QVERIFY(f.modals->seen().isEmpty());
}

void TestConnectionPage::wrongCanIdIsRefused()
{
    startMotor(125000);
    createWindow();
    f.ui->lineEdit_motor_CANID->setText(QStringLiteral("0xZZ"));
    openConfiguration();
    QTRY_COMPARE(f.modals->seen().size(), 1);
    QCOMPARE(f.modals->seen()[0].title, QStringLiteral("Error"));
    QCOMPARE(f.modals->seen()[0].text, QStringLiteral("Wrong CANID"));
    verifyErrorWarnings();
    QCoreApplication::processEvents();
    QCOMPARE(currentPage(), int(FlashLoader::PageConnection));
    QVERIFY(!f.window->link()->isOpen());
}

void TestConnectionPage::adapterThatWillNotConnect()
{
    startMotor(125000);
    createWindow();
    f.bus->setConnectFailure(125000);
    openConfiguration();
    QTRY_COMPARE(f.modals->texts(), QStringList{PcanWarning});
    verifyErrorWarnings();
    QCoreApplication::processEvents();
    QCOMPARE(currentPage(), int(FlashLoader::PageConnection));
    QVERIFY(!f.window->link()->isOpen());
}

void TestConnectionPage::missingPlugin()
{
    createWindow();
    qputenv("ZEL_CAN_PLUGIN", "peakcan-missing");
    openConfiguration();
    QCOMPARE(f.ui->connection_label->text(), QStringLiteral("QCanBus plugin unavailable"));
    QTest::mouseClick(f.ui->pushButton_open_coil_test, Qt::LeftButton);
    QCoreApplication::processEvents();
    QVERIFY(f.modals->seen().isEmpty());
    QCOMPARE(currentPage(), int(FlashLoader::PageConnection));
    QVERIFY(!f.window->link()->isOpen());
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
    f.ui->comboBox_baud->setCurrentIndex(0); // not looked at: coil tests run at 1 Mbit/s
    f.ui->lineEdit_motor_CANID->setText(canIdText);

    QTest::mouseClick(f.ui->pushButton_open_coil_test, Qt::LeftButton);
    QTRY_COMPARE(currentPage(), int(FlashLoader::PageCoilTest));
    QVERIFY(f.ui->pushButton_Back->isVisible());
    QVERIFY(f.window->link()->isOpen());
    QCOMPARE(bootRequests(0x12), identified ? 1 : 0);
    QCOMPARE(f.window->bootCommSent(), identified);
    if (identified) {
        QTRY_COMPARE(f.ui->lineEditAppVersion->text(), QStringLiteral("ZelDriveA7 1.4.2"));
        QCOMPARE(f.motor->mode(), MotorSimulator::Mode::Bootloader);
        QVERIFY(f.modals->seen().isEmpty());
    } else {
        QTRY_COMPARE(f.modals->texts(), QStringList{CablesWarning});
        verifyErrorWarnings();
        QCOMPARE(f.motor->mode(), MotorSimulator::Mode::Application);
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
    const Qt::Alignment plainAlignment = f.ui->lineEditAppVersion->alignment();
    f.ui->comboBox_baud->setCurrentIndex(0);
    // While the request waits for an answer that never comes, the status bar does not claim the
    // motor is in its bootloader.
    QStringList statuses;
    auto *status = f.window->findChild<QLabel *>(QStringLiteral("connectionStatus"));
    QVERIFY(status);
    f.onceOnBus([this] { return f.bootRequests() > 0; },
                [&] { statuses << status->text(); });
    openConfiguration();
    QTRY_COMPARE(currentPage(), int(FlashLoader::PageAction));
    QTRY_VERIFY_WITH_TIMEOUT(!f.ui->lineEditAppVersion->text().isEmpty(), 15000);
    QCOMPARE(statuses.size(), 1);
    QVERIFY2(statuses.first().endsWith(
                 QStringLiteral("boot-mode request sent, no answer yet") +
                 (admin.isEmpty() ? QString() : QStringLiteral(" | admin mode"))),
             qPrintable(statuses.first()));
    QCOMPARE(f.ui->lineEditBootVersion->text(), QString()); // its read was skipped
    QVERIFY(!f.window->bootCommSent());

    if (admin.isEmpty()) {
        QCOMPARE(f.ui->lineEditAppVersion->text(), CommError);
        QTRY_COMPARE(f.modals->texts(), QStringList{CablesWarning});
        verifyErrorWarnings();
        QVERIFY(!f.window->adminOffline());
        QVERIFY(!f.ui->button_parameters->isEnabled());
        QVERIFY(!f.ui->button_flashing->isVisible()); // no motor to flash
        // Greyed out with the reason, and what to do said where it stays.
        QVERIFY(f.ui->button_parameters->toolTip().contains(QLatin1String("Back")));
        QVERIFY2(f.window->resultLine().startsWith(QStringLiteral(
                     "\u2716 Failed: No answer from the motor at 125 kbit/s, CAN id 0x12")),
                 qPrintable(f.window->resultLine()));
        QVERIFY(f.window->resultLine().contains(QLatin1String("Detect connection parameters")));
    } else {
        QCOMPARE(f.ui->lineEditAppVersion->text(),
                 QStringLiteral(" !! ADMIN MODE - COMMUNICATION OFFLINE !! "));
        QCOMPARE(f.ui->lineEditAppVersion->styleSheet(),
                 QStringLiteral("color: red;  background-color: white"));
        QCOMPARE(f.ui->lineEditAppVersion->alignment(), Qt::AlignCenter);
        QVERIFY(!f.ui->labelApp->isVisible());
        QVERIFY(f.window->adminOffline());
        for (QWidget *w : {static_cast<QWidget *>(f.ui->button_flashing),
                           static_cast<QWidget *>(f.ui->groupProduction),
                           static_cast<QWidget *>(f.ui->button_production),
                           static_cast<QWidget *>(f.ui->button_motorcontrol),
                           static_cast<QWidget *>(f.ui->labelBoot),
                           static_cast<QWidget *>(f.ui->lineEditBootVersion)})
            QVERIFY2(!w->isVisible(), qPrintable(w->objectName()));
        QVERIFY(f.ui->button_parameters->isEnabled()); // admins may still work offline
        QVERIFY(f.modals->seen().isEmpty());
    }

    // Back to the connection page and on at the motor's rate: the motor is identified as usual,
    // with no trace of the failed attempt in the version field.
    f.modals->clear();
    QTest::mouseClick(f.ui->pushButton_Back, Qt::LeftButton);
    QTRY_COMPARE(currentPage(), int(FlashLoader::PageConnection));
    f.ui->comboBox_baud->setCurrentIndex(1);
    openConfiguration();
    QTRY_COMPARE_WITH_TIMEOUT(f.ui->lineEditAppVersion->text(), QStringLiteral("ZelDriveA7 1.4.2"),
                              5000);
    QVERIFY(f.window->bootCommSent());
    QVERIFY(f.modals->seen().isEmpty());
    QVERIFY(f.ui->labelApp->isVisible());
    QCOMPARE(f.ui->lineEditAppVersion->styleSheet(), QString());
    QCOMPARE(f.ui->lineEditAppVersion->alignment(), plainAlignment);
    // A refresh that hears the motor ends the offline mode: what it hid is back, and the
    // parameters are read from the motor again and may be written.
    QVERIFY(!f.window->adminOffline());
    if (admin.isEmpty())
        return;
    for (QWidget *w : {static_cast<QWidget *>(f.ui->groupProduction),
                       static_cast<QWidget *>(f.ui->button_production),
                       static_cast<QWidget *>(f.ui->labelBoot),
                       static_cast<QWidget *>(f.ui->lineEditBootVersion)})
        QVERIFY2(w->isVisible(), qPrintable(w->objectName()));
    QTest::mouseClick(f.ui->button_parameters, Qt::LeftButton);
    QTRY_COMPARE(currentPage(), int(FlashLoader::PageParameters));
    const int readsBefore = f.blocksSent(CMD_TYPE_PARAMETER_READ);
    f.modals->queueFiles({QStringLiteral(ZEL_EXAMPLES_DIR "/motor-parameters.zfs")});
    QTest::mouseClick(f.ui->loadParamsFileButton, Qt::LeftButton);
    QVERIFY(f.blocksSent(CMD_TYPE_PARAMETER_READ) > readsBefore);
    QVERIFY(f.ui->SendParametersButton->isVisible());
}

void TestConnectionPage::oldBootloaderGetsTheSwitchCommand()
{
    startMotor(125000);
    f.motor->setLegacyFirmware(true);
    createWindow();
    goToPage(FlashLoader::PageAction);
    QCOMPARE(f.motor->mode(), MotorSimulator::Mode::Bootloader);
    // The switch command restarts the block sequence at 0.
    bool sawSwitch = false;
    QByteArray wire;
    for (const auto &r : f.bus->records()) {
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
    QVERIFY(f.ui->groupProduction->isVisible());
    QVERIFY(f.ui->lineEditBootVersion->isVisible());
    QVERIFY(!f.ui->frame_locked->isHidden()); // on the parameters page
    QCOMPARE(f.ui->lineEditProductionInfo->text(), QStringLiteral("ZelDriveA7;2026-12-01;42"));

    f.motor->setProductionInfo(QByteArray());
    QTest::mouseClick(f.ui->refresh_btn, Qt::LeftButton);
    QCOMPARE(f.ui->lineEditProductionInfo->text(), QStringLiteral("No production info set!"));

    f.motor->setCommandError(CMD_TYPE_GET_PRODUCTION_INFO, Frame::CMD_ERROR_INVALID_FRAME);
    QTest::mouseClick(f.ui->refresh_btn, Qt::LeftButton);
    QCOMPARE(f.ui->lineEditProductionInfo->text(), CommError);
    QVERIFY(f.window->bootCommSent()); // a failed production read is not a lost motor
    QVERIFY(f.modals->seen().isEmpty());
}

void TestConnectionPage::autoDetect_data()
{
    QTest::addColumn<int>("motorRate"); // 0: no motor
    QTest::addColumn<bool>("withoutApplication");
    // The answer to the question whether to ask for a motor in its bootloader; none when it must
    // not come up.
    QTest::addColumn<QString>("answer");
    QTest::addColumn<QString>("idText");
    QTest::addColumn<int>("comboIndex");
    QTest::addColumn<QStringList>("texts"); // of the boxes, in order
    QTest::newRow("motor at 250k")
        << 250000 << false << QString() << "0x00000012" << 1 << QStringList();
    QTest::newRow("motor at 1M is not searched")
        << 1000000 << false << "No"
        << "0x12" << 3 << QStringList{ProbeQuestion, DetectFailed};
    QTest::newRow("no motor") << 0 << false << "No"
                              << "0x12" << 3 << QStringList{ProbeQuestion, DetectFailed};
    QTest::newRow("no motor, asked for") << 0 << false << "Yes"
                                         << "0x12" << 3 << QStringList{ProbeQuestion, DetectFailed};
    // It announces nothing: asked at each rate, it answers at its own. Its CAN id is not told.
    QTest::newRow("motor at 250k waiting in its bootloader, asked for")
        << 250000 << true << "Yes"
        << "0x12" << 1
        << QStringList{ProbeQuestion,
                       QStringLiteral("The motor waits in its bootloader at 250 kbit/s.")};
    QTest::newRow("motor at 250k waiting in its bootloader, not asked for")
        << 250000 << true << "No"
        << "0x12" << 3 << QStringList{ProbeQuestion, DetectFailed};
}

void TestConnectionPage::autoDetect()
{
    QFETCH(int, motorRate);
    QFETCH(bool, withoutApplication);
    QFETCH(QString, answer);
    QFETCH(QString, idText);
    QFETCH(int, comboIndex);
    QFETCH(QStringList, texts);
    if (motorRate) {
        startMotor(motorRate);
        if (withoutApplication) {
            f.motor->eraseApplication();
            f.motor->stop();
            QVERIFY(f.motor->start());
        }
    }
    createWindow();
    f.ui->comboBox_baud->setCurrentIndex(3);
    if (!answer.isEmpty())
        f.modals->queueButtons(
            {answer == QLatin1String("Yes") ? QDialogButtonBox::Yes : QDialogButtonBox::No});
    // The question is read for a person's time: meanwhile nothing goes on the bus, the adapter is
    // not held open at a rate, and nothing else starts.
    const bool reading = withoutApplication && answer == QLatin1String("Yes");
    if (reading)
        f.modals->setAnswerDelay(2000);
    QElapsedTimer questionUp;
    int framesWhileAsking = -1;
    bool openWhileAsking = true;
    QString runningWhileAsking;
    f.onceWhen(
        [&] {
            if (!reading || !probeQuestion())
                return false;
            if (!questionUp.isValid())
                questionUp.start();
            return questionUp.elapsed() > 1500;
        },
        [&] {
            framesWhileAsking = bootloaderFrames();
            openWhileAsking = f.window->link()->isOpen();
            runningWhileAsking = f.window->workGate()->running();
        });
    QTest::mouseClick(f.ui->pushButton_autoDetect, Qt::LeftButton);
    QTRY_COMPARE(f.modals->texts(), texts);
    QCOMPARE(f.ui->lineEdit_motor_CANID->text(), idText);
    QCOMPARE(f.ui->comboBox_baud->currentIndex(), comboIndex);
    if (reading) {
        QCOMPARE(framesWhileAsking, 0);
        QVERIFY(!openWhileAsking);
        QCOMPARE(runningWhileAsking, QStringLiteral("auto-detect"));
    }
    // Frames on the bootloader's identifier go out only on the operator's word.
    if (answer != QLatin1String("Yes"))
        QCOMPARE(bootloaderFrames(), 0);
    else
        QVERIFY(bootloaderFrames() > 0);
    if (withoutApplication && answer == QLatin1String("Yes")) {
        // Not an error: found, in its bootloader; the probes sent there are said.
        const ModalAnswerer::Seen &found = f.modals->seen().at(1);
        QCOMPARE(found.icon, QMessageBox::Information);
        QVERIFY(found.informative.contains(QLatin1String("asked for its version")));
        QCOMPARE(f.motor->mode(), MotorSimulator::Mode::Bootloader);
        QCOMPARE(f.modals->seen().at(0).defaultButton, QMessageBox::No);
    } else {
        verifyErrorWarnings();
    }
    if (texts.isEmpty()) {
        // Found: said in the status bar, with no box to click away.
        QCOMPARE(f.window->statusBar()->currentMessage(),
                 QStringLiteral("Motor found at %1 kbit/s, CAN id %2.")
                     .arg(motorRate / 1000)
                     .arg(idText));
    } else if (texts.last() == DetectFailed) {
        // Not found: what was heard, the rate it does not search and, when asked, that no
        // bootloader answered.
        const QString detail = f.modals->seen().last().informative;
        QVERIFY2(detail.contains(QLatin1String("1000 kbit/s is not searched")), qPrintable(detail));
        QCOMPARE(detail.contains(QLatin1String("No bootloader answered")),
                 answer == QLatin1String("Yes"));
    }
    QVERIFY(!f.window->link()->isOpen());
    QCOMPARE(currentPage(), int(FlashLoader::PageConnection));
}

void TestConnectionPage::abortEndsTheBootloaderProbe()
{
    // Nothing answers, and each version read may wait long: only Abort ends the probe soon.
    startMotor(1000000);
    f.timing.bootloaderProbeMs = 10000;
    createWindow();
    f.modals->queueButtons({QDialogButtonBox::Yes});
    QElapsedTimer sinceAbort;
    bool aborted = false;
    f.onceWhen([this] { return f.blocksSent(CMD_TYPE_GET_BOOTLOADER_VERSION) > 0; },
               [&] {
                   sinceAbort.start();
                   aborted = f.pressAbort();
               });
    QTest::mouseClick(f.ui->pushButton_autoDetect, Qt::LeftButton);
    QVERIFY(aborted);
    // Well below one read's limit, however loaded the machine.
    QVERIFY2(sinceAbort.elapsed() < 5000, qPrintable(QString::number(sinceAbort.elapsed())));
    // Aborted, not failed: no box after the question.
    QCOMPARE(f.modals->texts(), QStringList{ProbeQuestion});
    // The rates after the Abort were not asked.
    for (const SimCanBus::Record &r : f.bus->records()) {
        if (r.frame.frameId() == ZelCommunication::BootloaderRxId)
            QCOMPARE(r.bitRate, 125000);
    }
    QVERIFY(!f.window->link()->isOpen());
    QVERIFY(!f.window->workGate()->busy());
    QVERIFY(!f.window->findChild<BusyDialog *>());
    QCOMPARE(currentPage(), int(FlashLoader::PageConnection));
    QCOMPARE(f.ui->comboBox_baud->currentIndex(), 0);
}

void TestConnectionPage::adapterChosenInTheWindow()
{
    // Without the environment naming one, the window's choice applies.
    const QByteArray plugin = qgetenv("ZEL_CAN_PLUGIN");
    const QByteArray iface = qgetenv("ZEL_CAN_INTERFACE");
    qunsetenv("ZEL_CAN_PLUGIN");
    qunsetenv("ZEL_CAN_INTERFACE");
    const auto forget = [] {
        ZelCommunication::setChosenAdapter(QString(), QString());
        QSettings().remove(QStringLiteral("connection/adapter_plugin"));
        QSettings().remove(QStringLiteral("connection/adapter_interface"));
    };
    forget();
    auto restore = qScopeGuard([&] {
        qputenv("ZEL_CAN_PLUGIN", plugin);
        qputenv("ZEL_CAN_INTERFACE", iface);
        forget();
    });
    // The motor waits on the demo adapter's bus.
    f.iface = QStringLiteral("demo");
    f.bus = SimCanBus::bus(f.iface);
    f.bus->setRecording(true);
    startMotor(125000);
    createWindow();
    QComboBox *box = f.window->connectionPage()->adapterBox();
    QVERIFY(box->isEnabled());
    QCOMPARE(box->currentText(), QStringLiteral("peakcan usb0")); // the tool's default
    QCOMPARE(f.ui->connection_label->text(),
             QStringLiteral("Connect PEAK-System CAN adapter to motor and set baudrate parameter"));

    f.window->connectionPage()->listAdapters();
    const int demo = box->findText(QStringLiteral("Demo motor (simulated)"));
    QVERIFY(demo >= 0);
    QVERIFY(box->findData(QStringList{"peakcan", "usb0"}) >= 0);
    QSignalSpy changed(f.window->connectionPage(), &ConnectionPage::adapterChanged);
    box->setCurrentIndex(demo);
    emit box->activated(demo);
    QCOMPARE(changed.count(), 1);
    QCOMPARE(ZelCommunication::canPlugin(), QStringLiteral("simcan"));
    QCOMPARE(ZelCommunication::canInterface(), QStringLiteral("demo"));
    QCOMPARE(f.window->statusBar()->currentMessage(),
             QStringLiteral("CAN adapter: Demo motor (simulated)"));
    // The hint follows the adapter: no PEAK hardware asked for in the demo.
    QVERIFY2(f.ui->connection_label->text().startsWith(QLatin1String("Demo: ")),
             qPrintable(f.ui->connection_label->text()));
    // The link goes through it.
    openConfiguration();
    QTRY_COMPARE_WITH_TIMEOUT(f.ui->lineEditAppVersion->text(),
                              QString::fromLatin1(WindowFixture::MotorVersion), 5000);

    // The next start of the tool keeps the choice.
    f.window.reset();
    ZelCommunication::setChosenAdapter(QString(), QString());
    createWindow();
    QCOMPARE(f.window->connectionPage()->adapterBox()->currentText(),
             QStringLiteral("Demo motor (simulated)"));
    QCOMPARE(ZelCommunication::canPlugin(), QStringLiteral("simcan"));
}

void TestConnectionPage::adapterSetByTheEnvironment()
{
    createWindow();
    QComboBox *box = f.window->connectionPage()->adapterBox();
    // Shown, not offered: the environment decides for this run.
    QVERIFY(!box->isEnabled());
    QCOMPARE(box->currentText(), QStringLiteral("simcan ") + f.iface);
    QVERIFY(box->toolTip().contains(QLatin1String("ZEL_CAN_PLUGIN")));
}

void TestConnectionPage::choicePageStopsAMotorPoll()
{
    startMotor(125000);
    createWindow();
    // A poll left running on the control page shows on its button.
    f.ui->pushButton_start->setText(QStringLiteral("STOP"));
    goToPage(FlashLoader::PageAction);
    QCOMPARE(f.ui->pushButton_start->text(), QStringLiteral("START"));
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
    f.ui->flashButton->show();
    f.ui->upgradeButton->show();
    f.ui->lineEditFilePath->setText(QStringLiteral("/tmp/old.zff"));
    f.ui->memo_flash_progress->setText(QStringLiteral("old progress"));
    f.ui->progressBar->setValue(70);
    f.ui->progressBar->setEnabled(false);
    f.ui->SendParametersButton->show();
    f.ui->lineEditParamsFilePath->setText(QStringLiteral("/tmp/old.zfs"));
    f.ui->spinBoxProdInfoSerial->setValue(99);
    f.ui->dateEditProdInfoDate->setDate(QDate(2001, 1, 1));
    f.ui->lineEditProdInfoAppName->setText(QStringLiteral("old name"));
    // ... is gone on the next visit.
    QTest::mouseClick(f.ui->pushButton_Back, Qt::LeftButton);
    QTRY_COMPARE(currentPage(), int(FlashLoader::PageAction));
    const QDate dayBefore = QDate::currentDate();
    goToPage(page);

    switch (page) {
    case FlashLoader::PageFlashing:
        QVERIFY(!f.ui->flashButton->isVisible());
        QVERIFY(!f.ui->upgradeButton->isVisible());
        QCOMPARE(f.ui->lineEditFilePath->text(), QString());
        QCOMPARE(f.ui->memo_flash_progress->toPlainText(), QString());
        QCOMPARE(f.ui->progressBar->value(), 0);
        QVERIFY(f.ui->progressBar->isEnabled());
        break;
    case FlashLoader::PageParameters:
        QVERIFY(!f.ui->SendParametersButton->isVisible());
        QCOMPARE(f.ui->lineEditParamsFilePath->text(), QString());
        break;
    case FlashLoader::PageProduction:
        QCOMPARE(f.ui->spinBoxProdInfoSerial->value(), serial.isValid() ? serial.toInt() : 0);
        QVERIFY(f.ui->dateEditProdInfoDate->date() >= dayBefore); // today, even past midnight
        QVERIFY(f.ui->dateEditProdInfoDate->date() <= QDate::currentDate());
        QCOMPARE(f.ui->lineEditProdInfoAppName->text(), QStringLiteral("ZelDriveA7 1.4.2"));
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
    QVERIFY(f.ui->pushButton_Back->isVisible());
    f.modals->clear();
    const int requestsBefore = bootRequests(0x12);

    QTest::mouseClick(f.ui->pushButton_Back, Qt::LeftButton);
    QTRY_COMPARE(currentPage(), backTo);
    QCOMPARE(f.ui->pushButton_Back->isVisible(), backTo != FlashLoader::PageConnection);
    // Returning to the choice page identifies the motor again.
    QCOMPARE(bootRequests(0x12), requestsBefore + (backTo == FlashLoader::PageAction ? 1 : 0));
    if (backTo == FlashLoader::PageAction)
        QCOMPARE(f.ui->lineEditAppVersion->text(), QStringLiteral("ZelDriveA7 1.4.2"));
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
            QVERIFY(f.window->close());
            return;
        }
        if (leaveBy == LeaveByCloseDuringExit) {
            // The motor answers the reset late; the operator closes the window meanwhile.
            f.motor->setReplyLatency(150);
            QTimer::singleShot(50, f.window.get(), [this] { f.window->close(); });
        }
        QCOMPARE(exitByButton(), 0);
    };
    startMotor(125000);
    createWindow();
    // From the connection page nothing was put into boot mode: nothing is sent.
    leave();
    const auto records = f.bus->records();
    QVERIFY(std::none_of(records.begin(), records.end(), [](const SimCanBus::Record &r) {
        return r.frame.frameId() == ZelCommunication::BootloaderRxId || r.frame.frameId() == 0x12;
    }));

    // After a refresh the motor sits in its bootloader; leaving sends it back to its application,
    // with one reset however the operator leaves.
    f.window.reset();
    createWindow();
    goToPage(FlashLoader::PageAction);
    QCOMPARE(f.motor->mode(), MotorSimulator::Mode::Bootloader);
    leave();
    QTRY_COMPARE(f.motor->mode(), MotorSimulator::Mode::Application);
    QCOMPARE(f.resetsSent(), 1);
}

QTEST_MAIN(TestConnectionPage)
#include "tst_connectionpage.moc"
