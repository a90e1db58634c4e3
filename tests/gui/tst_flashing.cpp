// The flashing page from the operator's clicks down to the simulated motor's flash: the file
// choice, the download with its progress, the upgrade, the countdown and the return to the
// action page showing the new version; and what goes wrong on the way.
#include "flashingpage.h"
#include "busydialog.h"
#include "firmwarefile.h"
#include "hangguard.h"
#include "samplefirmware.h"
#include "windowfixture.h"
#include "workgate.h"
#include "zelcommunication.h"

#include <QFile>
#include <QLabel>
#include <QMessageBox>
#include <QSignalSpy>
#include <QStatusBar>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <functional>
#include <memory>
#include <vector>

namespace {
// Whether what the host put on the bus so far is whole blocks: none of them held half sent.
bool onlyWholeBlocks(const SimCanBus *bus)
{
    QByteArray pending;
    for (const SimCanBus::Record &r : bus->records()) {
        if (r.frame.frameId() != ZelCommunication::BootloaderRxId)
            continue;
        pending += r.frame.payload();
        while (pending.size() >= Frame::HeaderSize) {
            const int length = quint8(pending[2]) | (quint8(pending[3]) << 8);
            const int size = Frame::HeaderSize + length +
                             ((quint8(pending[0]) & Frame::PCB_CRC) ? Frame::CrcSize : 0);
            if (pending.size() < size)
                break;
            pending.remove(0, size);
        }
    }
    return pending.isEmpty();
}
const QString SampleBin = QStringLiteral(ZEL_EXAMPLES_DIR "/sample-firmware.bin");
const QString SampleZff = QStringLiteral(ZEL_EXAMPLES_DIR "/sample-firmware.zff");

QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

QString motorVersion()
{
    return QString::fromLatin1(WindowFixture::MotorVersion);
}

const QString NoApplication = QStringLiteral("No application on the motor");

// The window's limits with an acknowledgement's short enough that a test lets a lost one pass
// without waiting the protocol's 15 s.
void shortenAckWait(ZelCommunication &link)
{
    ZelCommunication::Timing t = link.timing();
    t.downloadAckMs = 300;
    link.setTiming(t);
}

// How long an operator reads a question before answering it.
constexpr int PersonsPauseMs = 2000;

const QStringList ChainLog{
    QStringLiteral("File loaded successfully"),
    QStringLiteral("Erasing flash memory ... This could take a while!"),
    QStringLiteral("Transfering firmware to motor ..."),
    QStringLiteral("Firmware downloaded successfully!"),
    QStringLiteral("Upgrade application has been sent"),
};
} // namespace

class TestFlashing : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase() { WindowFixture::initTestCase(); }
    void init();
    void cleanup();

    void automaticDownloadRunsTheWholeChain_data();
    void automaticDownloadRunsTheWholeChain();
    void stepsWaitForTheirButtons();
    void filesThatDoNotLoad_data();
    void filesThatDoNotLoad();
    void failedLoadAfterAGoodOneDisarmsFlash();
    void downloadThatFails();
    void upgradeThatIsRefused_data();
    void upgradeThatIsRefused();
    void backDuringTheCountdownStopsIt();
    void clicksDuringTheCountdownAreRefused_data();
    void clicksDuringTheCountdownAreRefused();
    void clicksDuringTheDownloadDoNoHarm_data();
    void clicksDuringTheDownloadDoNoHarm();
    void leavingDuringTheDownloadAsksFirst_data();
    void leavingDuringTheDownloadAsksFirst();
    void exitAnsweredNoAfterAPause_data() { answeredNoAfterAPause_data(); }
    void exitAnsweredNoAfterAPause() { answeredNoAfterAPause(false); }
    void closeAnsweredNoAfterAPause_data() { answeredNoAfterAPause_data(); }
    void closeAnsweredNoAfterAPause() { answeredNoAfterAPause(true); }
    void cancelStopsTheDownload();
    void motorWithoutApplicationIsOfferedFirmware_data();
    void motorWithoutApplicationIsOfferedFirmware();
    void powerLossDuringTheDownload();
    void busLostDuringTheDownload();

private:
    void answeredNoAfterAPause_data();
    void answeredNoAfterAPause(bool byClose);
    // Identifies the motor and opens the flashing page through "Update firmware".
    void openFlashingPage(const QString &admin = QString());
    // Chooses a file in the page's dialog (the chain may run inside the click).
    void browse(const QString &path);
    QStringList log() const
    {
        return f.ui->memo_flash_progress->toPlainText().split('\n', Qt::SkipEmptyParts);
    }
    QString writeFile(const QString &name, const QByteArray &bytes);
    // Runs the countdown at a test's pace; the window ticks once a second.
    void hurryCountdown();
    // Opens the configuration of a motor left without an application: the action page says so
    // and offers firmware alone; "Update firmware" then leads to the flashing page.
    void openMotorWithoutApplication(const QString &admin = QString());
    // The sample file flashed, from the choice to the new version on the action page.
    void flashSampleToTheEnd();

    WindowFixture f;
    QTemporaryDir m_dir;
};

void TestFlashing::init()
{
    f.init(QStringLiteral("flash"));
}

void TestFlashing::cleanup()
{
    f.cleanup();
}

QString TestFlashing::writeFile(const QString &name, const QByteArray &bytes)
{
    const QString path = m_dir.filePath(name);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
        qFatal("cannot write %s", qPrintable(path));
    return path;
}

void TestFlashing::openFlashingPage(const QString &admin)
{
    f.startMotor(125000);
    f.createWindow(admin);
    f.openConfiguration();
    QTRY_COMPARE_WITH_TIMEOUT(f.ui->lineEditAppVersion->text(), motorVersion(), 5000);
    // Offered to every user once the motor is in its bootloader.
    QVERIFY(f.ui->button_flashing->isVisible());
    QVERIFY(f.ui->button_flashing->isEnabled());
    QTest::mouseClick(f.ui->button_flashing, Qt::LeftButton);
    QTRY_COMPARE(f.currentPage(), int(FlashLoader::PageFlashing));
    f.modals->clear();
}

void TestFlashing::browse(const QString &path)
{
    f.modals->queueFiles({path});
    QTest::mouseClick(f.ui->browseButton, Qt::LeftButton);
}

void TestFlashing::openMotorWithoutApplication(const QString &admin)
{
    if (!f.motor) {
        f.startMotor(125000);
        f.motor->eraseApplication();
        // Powered up without an application: the bootloader waits, silent.
        f.motor->stop();
        QVERIFY(f.motor->start());
    }
    QCOMPARE(f.motor->mode(), MotorSimulator::Mode::Bootloader);
    f.createWindow(admin);
    f.modals->clear();
    f.openConfiguration();
    QTRY_COMPARE_WITH_TIMEOUT(f.ui->lineEditAppVersion->text(), NoApplication, 5000);
    // The refresh has ended.
    QTRY_VERIFY(!f.window->findChild<BusyDialog *>());
    // An answer, not a communication error: no box, the bootloader's version read, the motor
    // counted as in its bootloader, and nothing but firmware offered.
    QVERIFY2(f.modals->seen().isEmpty(), qPrintable(f.modals->texts().join('|')));
    QCOMPARE(f.ui->lineEditBootVersion->text(), QString::fromLatin1(f.motor->bootloaderVersion()));
    QVERIFY(f.window->bootCommSent());
    QVERIFY(f.window->motorWithoutApplication());
    QVERIFY(f.ui->button_flashing->isVisible());
    QVERIFY(f.ui->button_flashing->isEnabled());
    QVERIFY(!f.ui->button_parameters->isVisible());
    QVERIFY(!f.ui->button_production->isVisible());
    QVERIFY(f.window->connectionStatus().contains(QLatin1String("no application")));
    QTest::mouseClick(f.ui->button_flashing, Qt::LeftButton);
    QTRY_COMPARE(f.currentPage(), int(FlashLoader::PageFlashing));
}

void TestFlashing::flashSampleToTheEnd()
{
    f.ui->checkBox_AutoDownload->setChecked(true);
    f.ui->memo_flash_progress->clear();
    browse(SampleZff);
    QCOMPARE(log(), ChainLog);
    hurryCountdown();
    QTRY_COMPARE_WITH_TIMEOUT(f.currentPage(), int(FlashLoader::PageAction), 5000);
    QTRY_COMPARE_WITH_TIMEOUT(f.ui->lineEditAppVersion->text(),
                              QString::fromLatin1(SampleFirmware::Version), 5000);
    QVERIFY(f.motor->hasApplication());
    QVERIFY(!f.window->motorWithoutApplication());
    QVERIFY(f.ui->button_parameters->isVisible());
}

void TestFlashing::hurryCountdown()
{
    QCOMPARE(f.window->flashingPage()->countdownTimer()->interval(), 1000);
    QVERIFY(f.window->flashingPage()->countdownTimer()->isActive());
    f.window->flashingPage()->countdownTimer()->setInterval(20);
}

void TestFlashing::automaticDownloadRunsTheWholeChain_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("admin");
    QTest::addColumn<QString>("bootloader");
    QTest::newRow("encrypted file, bootloader 0.5") << SampleZff << QString() << "0.5";
    QTest::newRow("encrypted file, bootloader 0.3") << SampleZff << QString() << "0.3";
    QTest::newRow("plain image, admin, bootloader 0.5")
        << SampleBin << QString::fromLatin1(WindowFixture::AdminPassword) << "0.5";
}

void TestFlashing::automaticDownloadRunsTheWholeChain()
{
    QFETCH(QString, file);
    QFETCH(QString, admin);
    QFETCH(QString, bootloader);
    HangGuard hang(120, QTest::currentDataTag());
    openFlashingPage(admin);
    if (QTest::currentTestFailed())
        return;
    f.motor->setBootloaderVersion(MotorSimulator::bootloaderVersionText(bootloader));
    QString text;
    QVERIFY(f.window->link()->ReadBootloaderVersion(text, 1000));
    QVERIFY(f.ui->checkBox_AutoDownload->isChecked()); // the form's default

    QList<int> bar;
    connect(f.ui->progressBar, &QProgressBar::valueChanged, this, [&bar](int v) {
        if (bar.isEmpty() || bar.last() != v)
            bar.append(v);
    });
    browse(file);

    // One choice ran the whole chain: load, download, upgrade; the countdown runs.
    QCOMPARE(log(), ChainLog);
    QCOMPARE(f.ui->lineEditFilePath->text(), file);
    QVERIFY(bar.size() > 2);
    QVERIFY(std::is_sorted(bar.begin(), bar.end()));
    QCOMPARE(bar.last(), 100);
    QCOMPARE(f.ui->progressBar->value(), 100);
    QCOMPARE(f.ui->upgradeButton->text(), QStringLiteral("Waiting to boot 15"));
    QVERIFY(!f.window->bootCommSent());
    QCOMPARE(f.motor->mode(), MotorSimulator::Mode::Application);
    QVERIFY(f.modals->seen().size() == 1); // the file dialog, answered

    // The button's text after each tick: connected after the window's own handler of the tick.
    QStringList countdown{f.ui->upgradeButton->text()};
    connect(f.window->flashingPage()->countdownTimer(), &QTimer::timeout, this,
            [&] { countdown.append(f.ui->upgradeButton->text()); });
    hurryCountdown();
    // The last tick returns to the action page, whose refresh shows the new application.
    QTRY_COMPARE_WITH_TIMEOUT(f.currentPage(), int(FlashLoader::PageAction), 5000);
    QTRY_COMPARE_WITH_TIMEOUT(f.ui->lineEditAppVersion->text(),
                              QString::fromLatin1(SampleFirmware::Version), 5000);
    // Said without a box: from what the motor ran to what it runs now.
    QCOMPARE(f.window->statusBar()->currentMessage(),
             QStringLiteral("Firmware updated: %1 -> %2")
                 .arg(QString::fromLatin1(WindowFixture::MotorVersion),
                      QString::fromLatin1(SampleFirmware::Version)));
    QVERIFY(f.window->bootCommSent());
    QVERIFY(!f.window->flashingPage()->countdownTimer()->isActive());
    QStringList expected{QStringLiteral("Waiting to boot 15")};
    for (int left = 14; left >= 0; --left)
        expected.append(QStringLiteral("Waiting to boot %1s").arg(left));
    // The sixteenth tick ends the count.
    expected.append(QStringLiteral("Upgrade Firmware"));
    QCOMPARE(countdown, expected);
    QCOMPARE(f.ui->upgradeButton->text(), QStringLiteral("Upgrade Firmware"));
    QCOMPARE(QSettings().value(QStringLiteral("fw_path")).toString(), QFileInfo(file).dir().path());
}

void TestFlashing::stepsWaitForTheirButtons()
{
    openFlashingPage();
    // Browse says what choosing a file will start, as the box is set.
    QVERIFY2(f.ui->browseButton->toolTip().startsWith(
                 QLatin1String("Choosing a file starts the download at once")),
             qPrintable(f.ui->browseButton->toolTip()));
    f.ui->checkBox_AutoDownload->setChecked(false);
    QVERIFY2(f.ui->browseButton->toolTip().startsWith(QLatin1String("Choosing a file loads it;")),
             qPrintable(f.ui->browseButton->toolTip()));
    browse(SampleZff);
    QCOMPARE(log(), ChainLog.mid(0, 1));
    QVERIFY(f.ui->flashButton->isVisible());
    QVERIFY(!f.ui->upgradeButton->isVisible());
    QCOMPARE(f.blocksSent(CMD_TYPE_CLEAR_FLASH), 0);

    QTest::mouseClick(f.ui->flashButton, Qt::LeftButton);
    QCOMPARE(log(), ChainLog.mid(0, 4));
    QVERIFY(f.ui->upgradeButton->isVisible());
    QVERIFY(f.ui->flashButton->isVisible()); // the download can be repeated
    QCOMPARE(f.blocksSent(CMD_TYPE_UPGRADE_APPLICATION), 0);
    QCOMPARE(f.motor->mode(), MotorSimulator::Mode::Bootloader);

    QTest::mouseClick(f.ui->upgradeButton, Qt::LeftButton);
    QCOMPARE(log(), ChainLog);
    QCOMPARE(f.blocksSent(CMD_TYPE_UPGRADE_APPLICATION), 1);
    QVERIFY(f.window->flashingPage()->countdownTimer()->isActive());
}

void TestFlashing::filesThatDoNotLoad_data()
{
    QTest::addColumn<QString>("name"); // empty: the dialog is cancelled
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("reason"); // the log's second line; empty: none
    const QByteArray zff = readAll(SampleZff);
    QTest::newRow("dialog cancelled") << QString() << QByteArray() << QString();
    QTest::newRow("another suffix") << "fw.hex" << zff << "not a firmware file";
    QTest::newRow("encrypted file one byte too long")
        << "fw.zff" << zff + 'x' << "damaged or cut short";
    QTest::newRow("shorter than its header") << "fw.zff" << zff.left(60) << "too small";
    // The filter hides plain images from users; a name typed in the dialog does not pass either.
    QTest::newRow("plain image typed by a user")
        << "fw.bin" << readAll(SampleBin) << "plain firmware images (.bin) are for admins";
    // Flashing it would erase the motor's application to write nothing.
    QTest::newRow("image without an application")
        << "empty.zff" << FirmwareFile::encryptImage(MotorSimulator::defaultBootArea())
        << "holds no application";
}

void TestFlashing::filesThatDoNotLoad()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, bytes);
    QFETCH(QString, reason);
    openFlashingPage();
    const QString path = name.isEmpty() ? QString() : writeFile(name, bytes);
    browse(path);
    QCOMPARE(log().value(0), QStringLiteral("Failed loading file"));
    if (reason.isEmpty())
        QCOMPARE(log().size(), 1);
    else
        QVERIFY2(log().size() == 2 && log().at(1).startsWith(QLatin1String("Reason: ")) &&
                     log().at(1).contains(reason),
                 qPrintable(log().join('\n')));
    QCOMPARE(f.ui->lineEditFilePath->text(), path);
    QVERIFY(!f.ui->flashButton->isVisible());
    QVERIFY(!f.ui->upgradeButton->isVisible());
    QCOMPARE(f.blocksSent(CMD_TYPE_CLEAR_FLASH), 0);
    QCOMPARE(QSettings().value(QStringLiteral("fw_path")).toString(),
             name.isEmpty() ? QStringLiteral(".") : m_dir.path());
}

void TestFlashing::failedLoadAfterAGoodOneDisarmsFlash()
{
    openFlashingPage();
    f.ui->checkBox_AutoDownload->setChecked(false);
    browse(SampleZff);
    QVERIFY(f.ui->flashButton->isVisible());
    // The next choice fails: the good file is gone with it, Flash with it.
    const QByteArray zff = readAll(SampleZff);
    browse(writeFile(QStringLiteral("cut.zff"), zff.left(zff.size() - 100)));
    QVERIFY(!f.ui->flashButton->isVisible());
    QVERIFY(!f.window->link()->imageLoaded());
    // A click that reaches the slot all the same erases nothing.
    QVERIFY(QMetaObject::invokeMethod(f.window.get(), "on_flashButton_clicked"));
    QCOMPARE(f.blocksSent(CMD_TYPE_CLEAR_FLASH), 0);
    QCOMPARE(f.blocksSent(CMD_TYPE_PROGRAM_FLASH), 0);
    QVERIFY(f.motor->hasApplication());
    QVERIFY(!log().contains(QStringLiteral("Firmware downloaded successfully!")));
}

void TestFlashing::downloadThatFails()
{
    openFlashingPage();
    shortenAckWait(*f.window->link());
    // The motor stops answering in the middle of the download.
    f.motor->setFault(MotorSimulator::Fault::NoReply, CMD_TYPE_PROGRAM_FLASH, 5);
    browse(SampleZff);
    QCOMPARE(log().mid(0, 3), ChainLog.mid(0, 3));
    QCOMPARE(log().mid(3), (QStringList{QStringLiteral("Application downloaded failed!"),
                                        QStringLiteral("Reason: no reply within 300 ms"),
                                        QStringLiteral("The motor's application is erased: the "
                                                       "motor waits in its bootloader and can be "
                                                       "flashed again.")}));
    QVERIFY(f.ui->flashButton->isVisible());
    QVERIFY(!f.ui->upgradeButton->isVisible());
    QCOMPARE(f.blocksSent(CMD_TYPE_UPGRADE_APPLICATION), 0);
    QVERIFY(f.window->bootCommSent());
    QVERIFY(f.ui->pushButton_Back->isEnabled());
    QVERIFY(f.ui->browseButton->isEnabled());
}

void TestFlashing::upgradeThatIsRefused_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QString>("reason");
    QByteArray corrupted = readAll(SampleZff);
    corrupted[corrupted.size() - 10] = char(corrupted[corrupted.size() - 10] ^ 0x20);
    QTest::newRow("corrupted encrypted file") << corrupted << "verification failed";
    QTest::newRow("motor refuses") << readAll(SampleZff) << "checksum mismatch";
}

void TestFlashing::upgradeThatIsRefused()
{
    QFETCH(QByteArray, file);
    QFETCH(QString, reason);
    openFlashingPage();
    if (QString::fromLatin1(QTest::currentDataTag()) == QLatin1String("motor refuses"))
        f.motor->setCommandError(CMD_TYPE_UPGRADE_APPLICATION, Frame::CMD_ERROR_CRC, 1);
    browse(writeFile(QStringLiteral("fw.zff"), file));

    QCOMPARE(log().mid(0, 5), ChainLog);
    QCOMPARE(log().size(), 6);
    QVERIFY2(log().at(5).startsWith(QLatin1String("The motor refused the upgrade: ") + reason),
             qPrintable(log().at(5)));
    // An answer, and a refusal: no countdown, nothing restarts, and the page offers to flash
    // again; the motor waits in its bootloader without an application.
    QVERIFY(!f.window->flashingPage()->countdownTimer()->isActive());
    QVERIFY(f.ui->flashButton->isVisible());
    QVERIFY(f.ui->flashButton->isEnabled());
    QVERIFY(!f.ui->upgradeButton->isVisible());
    QVERIFY(f.window->bootCommSent());
    QCOMPARE(f.motor->mode(), MotorSimulator::Mode::Bootloader);
    QVERIFY(!f.motor->hasApplication());
    QVERIFY(f.window->statusBar()->currentMessage().contains(reason));

    // Flashing the good file brings it back.
    f.ui->memo_flash_progress->clear();
    f.ui->checkBox_AutoDownload->setChecked(true);
    browse(SampleZff);
    QCOMPARE(log(), ChainLog);
    QVERIFY(f.motor->hasApplication());
    QCOMPARE(f.motor->applicationVersion(), QByteArray(SampleFirmware::Version));
}

void TestFlashing::backDuringTheCountdownStopsIt()
{
    openFlashingPage();
    const QString formText = f.ui->upgradeButton->text();
    browse(SampleZff);
    QVERIFY(f.window->flashingPage()->countdownTimer()->isActive());
    f.window->flashingPage()->countdownTimer()->setInterval(10);
    QTest::mouseClick(f.ui->pushButton_Back, Qt::LeftButton);
    QTRY_COMPARE(f.currentPage(), int(FlashLoader::PageAction));
    QVERIFY(!f.window->flashingPage()->countdownTimer()->isActive());
    // Long past the countdown's end: no stray click of Back took the page further.
    QTest::qWait(400);
    QCOMPARE(f.currentPage(), int(FlashLoader::PageAction));

    // The page comes back as new: no count left on its button, every button usable.
    QTest::mouseClick(f.ui->button_flashing, Qt::LeftButton);
    QTRY_COMPARE(f.currentPage(), int(FlashLoader::PageFlashing));
    QCOMPARE(f.ui->upgradeButton->text(), formText);
    QVERIFY(f.ui->browseButton->isEnabled());
    QVERIFY(f.ui->flashButton->isEnabled());
    QVERIFY(f.ui->upgradeButton->isEnabled());
}

void TestFlashing::clicksDuringTheCountdownAreRefused_data()
{
    QTest::addColumn<QString>("click");
    QTest::newRow("Flash") << "Flash";
    QTest::newRow("Browse") << "Browse";
    QTest::newRow("Upgrade") << "Upgrade";
}

void TestFlashing::clicksDuringTheCountdownAreRefused()
{
    QFETCH(QString, click);
    openFlashingPage();
    browse(SampleZff);
    QVERIFY(f.window->flashingPage()->countdownTimer()->isActive());
    const int clears = f.blocksSent(CMD_TYPE_CLEAR_FLASH);
    const int upgrades = f.blocksSent(CMD_TYPE_UPGRADE_APPLICATION);
    // The motor restarts: nothing may talk to it. The buttons are disabled, and a click that
    // reaches the slot all the same sends nothing.
    QPushButton *button = click == QLatin1String("Flash")    ? f.ui->flashButton
                          : click == QLatin1String("Browse") ? f.ui->browseButton
                                                             : f.ui->upgradeButton;
    QVERIFY(!button->isEnabled());
    const char *slot = click == QLatin1String("Flash")    ? "on_flashButton_clicked"
                       : click == QLatin1String("Browse") ? "on_browseButton_clicked"
                                                          : "on_upgradeButton_clicked";
    QVERIFY(QMetaObject::invokeMethod(f.window.get(), slot));
    QCOMPARE(f.blocksSent(CMD_TYPE_CLEAR_FLASH), clears);
    QCOMPARE(f.blocksSent(CMD_TYPE_UPGRADE_APPLICATION), upgrades);
    QCOMPARE(f.modals->seen().size(), 1); // the first file dialog only
    QCOMPARE(f.ui->upgradeButton->text(), QStringLiteral("Waiting to boot 15"));

    // The countdown goes on and ends on the action page, its Back not lost.
    hurryCountdown();
    QTRY_COMPARE_WITH_TIMEOUT(f.currentPage(), int(FlashLoader::PageAction), 5000);
    QTRY_COMPARE_WITH_TIMEOUT(f.ui->lineEditAppVersion->text(),
                              QString::fromLatin1(SampleFirmware::Version), 5000);
}

void TestFlashing::clicksDuringTheDownloadDoNoHarm_data()
{
    QTest::addColumn<QString>("click");
    QTest::newRow("Back") << "Back";
    QTest::newRow("Browse") << "Browse";
    QTest::newRow("Upgrade") << "Upgrade";
    QTest::newRow("Flash") << "Flash";
    QTest::newRow("Refresh") << "Refresh";
}

void TestFlashing::clicksDuringTheDownloadDoNoHarm()
{
    QFETCH(QString, click);
    HangGuard hang(120, QTest::currentDataTag());
    openFlashingPage();
    bool clicked = false;
    f.onceWhen([this] { return f.blocksSent(CMD_TYPE_PROGRAM_FLASH) >= 2; },
               [&] {
                   clicked = true;
                   if (click == QLatin1String("Back"))
                       QTest::mouseClick(f.ui->pushButton_Back, Qt::LeftButton);
                   else if (click == QLatin1String("Browse"))
                       QTest::mouseClick(f.ui->browseButton, Qt::LeftButton);
                   else if (click == QLatin1String("Upgrade"))
                       QTest::mouseClick(f.ui->upgradeButton, Qt::LeftButton);
                   else if (click == QLatin1String("Flash"))
                       QVERIFY(QMetaObject::invokeMethod(f.window.get(), "on_flashButton_clicked"));
                   else
                       QVERIFY(QMetaObject::invokeMethod(f.window.get(), "on_refresh_btn_clicked"));
               });
    f.ui->checkBox_AutoDownload->setChecked(false);
    browse(SampleZff);
    QTest::mouseClick(f.ui->flashButton, Qt::LeftButton);

    QVERIFY(clicked);
    QCOMPARE(log(), ChainLog.mid(0, 4));
    QCOMPARE(f.currentPage(), int(FlashLoader::PageFlashing));
    QCOMPARE(f.blocksSent(CMD_TYPE_CLEAR_FLASH), 1);
    QCOMPARE(f.blocksSent(CMD_TYPE_UPGRADE_APPLICATION), 0);
    QCOMPARE(f.bootRequests(), 1);
    QCOMPARE(f.motor->receivedApplication().size() % 256, 0);
    QVERIFY(f.modals->seen().size() == 1); // only the first file dialog
    QVERIFY(f.ui->browseButton->isEnabled());
    QVERIFY(f.ui->pushButton_Back->isEnabled());
}

void TestFlashing::leavingDuringTheDownloadAsksFirst_data()
{
    QTest::addColumn<bool>("byClose"); // the window's close, else Exit
    QTest::addColumn<bool>("leave");   // the answer
    QTest::newRow("Exit, answered No") << false << false;
    QTest::newRow("Exit, answered Yes") << false << true;
    QTest::newRow("close, answered No") << true << false;
    QTest::newRow("close, answered Yes") << true << true;
}

void TestFlashing::leavingDuringTheDownloadAsksFirst()
{
    QFETCH(bool, byClose);
    QFETCH(bool, leave);
    HangGuard hang(60, QTest::currentDataTag());
    openFlashingPage();
    f.modals->queueButtons({leave ? QDialogButtonBox::Yes : QDialogButtonBox::No});
    QElapsedTimer sinceAnswer;
    f.onceWhen([this] { return f.blocksSent(CMD_TYPE_PROGRAM_FLASH) >= 2; },
               [&] {
                   if (byClose)
                       f.window->close();
                   else
                       QTest::mouseClick(f.ui->pushButton_Exit, Qt::LeftButton);
                   sinceAnswer.start();
               });
    int code = -1;
    if (leave) {
        QTimer::singleShot(0, f.ui->browseButton, [this] { browse(SampleZff); });
        code = WindowFixture::runEventLoop(30000);
    } else {
        browse(SampleZff);
    }

    QVERIFY(sinceAnswer.isValid());
    // The file dialog, then the question, its default No.
    QCOMPARE(f.modals->seen().size(), 2);
    const ModalAnswerer::Seen asked = f.modals->seen().at(1);
    QVERIFY2(asked.text.contains(QLatin1String("leaves the motor without firmware")) &&
                 asked.text.contains(QLatin1String("can be flashed again")),
             qPrintable(asked.text));
    QCOMPARE(asked.buttons, QMessageBox::Yes | QMessageBox::No);
    if (!leave) {
        // The download went on to its end, and the whole chain with it.
        QCOMPARE(log(), ChainLog);
        QVERIFY(f.window->isVisible());
        QCOMPARE(f.currentPage(), int(FlashLoader::PageFlashing));
        return;
    }
    QCOMPARE(code, 0);
    QVERIFY2(sinceAnswer.elapsed() < 3000, qPrintable(QString::number(sinceAnswer.elapsed())));
    QCOMPARE(f.blocksSent(CMD_TYPE_UPGRADE_APPLICATION), 0);
    // Leaving tried once to send the motor back to its application; it has none, and waits.
    QCOMPARE(f.resetsSent(), 1);
    QCOMPARE(f.motor->mode(), MotorSimulator::Mode::Bootloader);
    QVERIFY(!f.motor->hasApplication());

    // The next run of the tool finds it waiting, and flashes it.
    f.window.reset();
    openMotorWithoutApplication();
    flashSampleToTheEnd();
}

void TestFlashing::answeredNoAfterAPause_data()
{
    // The block in whose middle the question comes.
    QTest::addColumn<int>("command");
    QTest::addColumn<int>("nth");
    // What the question says leaving does at that moment.
    QTest::addColumn<QString>("said");
    const QString erased = QStringLiteral("leaves the motor without firmware");
    QTest::newRow("at the start") << int(CMD_TYPE_PROGRAM_FLASH) << 1 << erased;
    QTest::newRow("in the middle") << int(CMD_TYPE_PROGRAM_FLASH) << 6 << erased;
    QTest::newRow("at the last block") << int(CMD_TYPE_PROGRAM_FLASH) << 12 << erased;
    // The upgrade is out: the motor may be restarting into the new firmware, not left without.
    QTest::newRow("during the upgrade")
        << int(CMD_TYPE_UPGRADE_APPLICATION) << 1
        << "The upgrade was sent; the motor may be restarting into its new firmware";
}

void TestFlashing::answeredNoAfterAPause(bool byClose)
{
    // The operator reads the question for a while before answering No: the job goes on as if
    // it had never been asked, with the adapter queueing its writes as a PEAK adapter does.
    QFETCH(int, command);
    QFETCH(int, nth);
    QFETCH(QString, said);
    HangGuard hang(60, QTest::currentDataTag());
    openFlashingPage();
    QVERIFY(f.bus->writeQueue());
    QCOMPARE(int(SampleFirmware::application().size() + 255) / 256, 12);
    f.modals->queueButtons({QDialogButtonBox::No});
    f.modals->setAnswerDelay(PersonsPauseMs);
    // Asked in the middle of the block: its first frame has reached the motor, the second is
    // going on the bus, and the adapter still holds the rest.
    bool asked = false;
    bool inBlock = false;
    int starts = 0;
    const QMetaObject::Connection watch = connect(
        f.bus, &SimCanBus::frameOnBus, this, [&](const QCanBusFrame &frame, int) {
            const QByteArray p = frame.payload();
            if (asked || frame.frameId() != ZelCommunication::BootloaderRxId)
                return;
            if (!inBlock) {
                inBlock = p.size() >= 5 &&
                          (quint8(p[0]) & Frame::PCB_TYPE_MASK) == Frame::I_block &&
                          quint8(p[4]) == command && ++starts == nth;
                return;
            }
            asked = true;
            if (byClose)
                f.window->close();
            else
                QTest::mouseClick(f.ui->pushButton_Exit, Qt::LeftButton);
        });
    // While the question is open, no block is held half sent: a bootloader may drop one whose
    // frames stop coming.
    bool wholeBlocksWhileAsking = false;
    f.onceWhen([] { return qobject_cast<QMessageBox *>(QApplication::activeModalWidget()); },
               [&] { wholeBlocksWhileAsking = onlyWholeBlocks(f.bus); });
    browse(SampleZff);
    disconnect(watch);

    QVERIFY(asked);
    QVERIFY(wholeBlocksWhileAsking);
    QCOMPARE(f.modals->seen().size(), 2); // the file dialog, then the question
    QVERIFY2(f.modals->seen().at(1).text.contains(said), qPrintable(f.modals->seen().at(1).text));
    QCOMPARE(log(), ChainLog);
    QVERIFY(f.window->isVisible());
    QCOMPARE(f.currentPage(), int(FlashLoader::PageFlashing));
    QCOMPARE(f.motor->applicationImage(), SampleFirmware::application());
    QTRY_COMPARE(f.motor->mode(), MotorSimulator::Mode::Application);
    QCOMPARE(f.motor->applicationVersion(), QByteArray(SampleFirmware::Version));
}

void TestFlashing::cancelStopsTheDownload()
{
    HangGuard hang(60, "Cancel during the download");
    openFlashingPage();
    // The chunk under way is acknowledged after the Cancel: the next download must not take that
    // late reply for its own.
    f.motor->setReplyLatency(10);
    QPushButton *cancel = f.window->findChild<QPushButton *>(QStringLiteral("cancelDownloadButton"));
    QVERIFY(cancel);
    QVERIFY(!cancel->isVisible());
    QString format;
    bool shownDuring = false;
    f.onceWhen([this] { return f.blocksSent(CMD_TYPE_PROGRAM_FLASH) >= 3; },
               [&] {
                   shownDuring = cancel->isVisible() && cancel->isEnabled();
                   format = f.ui->progressBar->format();
                   QTest::mouseClick(cancel, Qt::LeftButton);
               });
    browse(SampleZff);

    QVERIFY(shownDuring);
    // The time left shows while the download runs.
    QVERIFY2(QRegularExpression(QStringLiteral("^%p% - about \\d+ s left$")).match(format).hasMatch(),
             qPrintable(format));
    QCOMPARE(f.ui->progressBar->format(), QStringLiteral("%p%"));
    QCOMPARE(log().mid(0, 3), ChainLog.mid(0, 3));
    QCOMPARE(log().mid(3, 2), (QStringList{QStringLiteral("Application downloaded failed!"),
                                           QStringLiteral("Reason: cancelled")}));
    QVERIFY(log().value(5).contains(QLatin1String("waits in its bootloader")));
    QVERIFY(!cancel->isVisible());
    QVERIFY(f.ui->flashButton->isVisible());
    QVERIFY(!f.ui->upgradeButton->isVisible());
    QCOMPARE(f.blocksSent(CMD_TYPE_UPGRADE_APPLICATION), 0);
    QCOMPARE(f.currentPage(), int(FlashLoader::PageFlashing));
    // Nothing asked: Cancel says what it does.
    QCOMPARE(f.modals->seen().size(), 1);

    // The page offers to flash again, and that works from where the motor was left.
    QTest::mouseClick(f.ui->flashButton, Qt::LeftButton);
    QVERIFY(log().contains(QStringLiteral("Firmware downloaded successfully!")));
    QVERIFY(log().endsWith(QStringLiteral("Upgrade application has been sent")));
    QCOMPARE(f.motor->applicationVersion(), QByteArray(SampleFirmware::Version));
}

void TestFlashing::motorWithoutApplicationIsOfferedFirmware_data()
{
    QTest::addColumn<QString>("admin");
    QTest::newRow("user") << QString();
    QTest::newRow("admin") << QString::fromLatin1(WindowFixture::AdminPassword);
}

void TestFlashing::motorWithoutApplicationIsOfferedFirmware()
{
    QFETCH(QString, admin);
    openMotorWithoutApplication(admin);
    if (QTest::currentTestFailed())
        return;
    flashSampleToTheEnd();
    if (!admin.isEmpty())
        QVERIFY(f.ui->button_production->isVisible());
}

void TestFlashing::powerLossDuringTheDownload()
{
    HangGuard hang(60, "power loss during the download");
    openFlashingPage();
    shortenAckWait(*f.window->link());
    f.onceWhen([this] { return f.blocksSent(CMD_TYPE_PROGRAM_FLASH) >= 3; },
               [this] {
                   f.motor->stop();
                   QTimer::singleShot(50, f.motor.get(), [this] { QVERIFY(f.motor->start()); });
               });
    browse(SampleZff);
    QVERIFY(log().contains(QStringLiteral("Application downloaded failed!")));
    QVERIFY(log().contains(QStringLiteral("Reason: no reply within 300 ms")));
    // Powered up again without an application, the motor waits in its bootloader.
    QTRY_COMPARE(f.motor->mode(), MotorSimulator::Mode::Bootloader);

    // Back: the refresh finds it there, and it is flashed.
    QTest::mouseClick(f.ui->pushButton_Back, Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(f.ui->lineEditAppVersion->text(), NoApplication, 5000);
    QVERIFY(f.modals->seen().size() == 1);
    QTest::mouseClick(f.ui->button_flashing, Qt::LeftButton);
    QTRY_COMPARE(f.currentPage(), int(FlashLoader::PageFlashing));
    flashSampleToTheEnd();
}

void TestFlashing::busLostDuringTheDownload()
{
    HangGuard hang(60, "bus lost during the download");
    openFlashingPage();
    QElapsedTimer sinceLoss;
    f.onceWhen([this] { return f.blocksSent(CMD_TYPE_PROGRAM_FLASH) >= 3; },
               [&] {
                   sinceLoss.start();
                   f.bus->unplugAdapters(f.motor.get());
               });
    browse(SampleZff);
    // The wait under way ended at once, naming the adapter, not after 15 s of silence.
    QVERIFY(sinceLoss.isValid());
    QVERIFY2(sinceLoss.elapsed() < 3000, qPrintable(QString::number(sinceLoss.elapsed())));
    QVERIFY(log().contains(QStringLiteral("Application downloaded failed!")));
    QVERIFY2(log().contains(QStringLiteral("Reason: the CAN adapter is lost (The adapter was "
                                           "unplugged)")),
             qPrintable(log().join('\n')));
    const QLabel *status = f.window->findChild<QLabel *>(QStringLiteral("connectionStatus"));
    QVERIFY(status);
    QVERIFY2(status->text().contains(QLatin1String("adapter lost")), qPrintable(status->text()));
    QVERIFY(f.window->statusBar()->currentMessage().contains(QLatin1String("adapter is lost")));
    // Still counted as in its bootloader: leaving or a new connection releases it.
    QVERIFY(f.window->bootCommSent());

    // Back names the adapter, not the cables; the connection page's next open recovers.
    QTest::mouseClick(f.ui->pushButton_Back, Qt::LeftButton);
    QTRY_COMPARE(f.modals->seen().size(), 2);
    QVERIFY2(f.modals->seen().at(1).informative.contains(QLatin1String("adapter is lost")),
             qPrintable(f.modals->seen().at(1).informative));
    QVERIFY(f.window->bootCommSent());
    QTest::mouseClick(f.ui->pushButton_Back, Qt::LeftButton);
    QTRY_COMPARE(f.currentPage(), int(FlashLoader::PageConnection));
    f.modals->clear();
    f.openConfiguration();
    QTRY_COMPARE_WITH_TIMEOUT(f.ui->lineEditAppVersion->text(), NoApplication, 5000);
    QVERIFY(f.modals->seen().isEmpty());
    QVERIFY(!status->text().contains(QLatin1String("adapter lost")));
    QTest::mouseClick(f.ui->button_flashing, Qt::LeftButton);
    QTRY_COMPARE(f.currentPage(), int(FlashLoader::PageFlashing));
    flashSampleToTheEnd();
}

QTEST_MAIN(TestFlashing)
#include "tst_flashing.moc"
