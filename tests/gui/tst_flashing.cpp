// The flashing page from the operator's clicks down to the simulated motor's flash: the file
// choice, the download with its progress, the upgrade, the countdown and the return to the
// action page showing the new version; and what goes wrong on the way.
#include "busydialog.h"
#include "hangguard.h"
#include "samplefirmware.h"
#include "windowfixture.h"
#include "workgate.h"
#include "zelcommunication.h"

#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <functional>
#include <memory>
#include <vector>

namespace {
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
    void downloadThatFails();
    void upgradeThatIsRefused_data();
    void upgradeThatIsRefused();
    void backDuringTheCountdownStopsIt();
    void secondUpgradeKeepsThePace();
    void clicksDuringTheDownloadDoNoHarm_data();
    void clicksDuringTheDownloadDoNoHarm();
    void exitDuringTheDownloadLeaves();

private:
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

void TestFlashing::hurryCountdown()
{
    QCOMPARE(f.window->rebootTimer()->interval(), 1000);
    QVERIFY(f.window->rebootTimer()->isActive());
    f.window->rebootTimer()->setInterval(20);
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

    QStringList countdown;
    QTimer watch;
    connect(&watch, &QTimer::timeout, this, [&] {
        const QString t = f.ui->upgradeButton->text();
        if (countdown.isEmpty() || countdown.last() != t)
            countdown.append(t);
    });
    watch.start(1);
    hurryCountdown();
    // The last tick returns to the action page, whose refresh shows the new application.
    QTRY_COMPARE_WITH_TIMEOUT(f.currentPage(), int(FlashLoader::PageAction), 5000);
    QTRY_COMPARE_WITH_TIMEOUT(f.ui->lineEditAppVersion->text(),
                              QString::fromLatin1(SampleFirmware::Version), 5000);
    QVERIFY(f.window->bootCommSent());
    QVERIFY(!f.window->rebootTimer()->isActive());
    QVERIFY(countdown.contains(QStringLiteral("Waiting to boot 14s")));
    QVERIFY(countdown.contains(QStringLiteral("Waiting to boot 0s")));
    QCOMPARE(countdown.last(), QStringLiteral("Upgrade Firmware"));
    QCOMPARE(QSettings().value(QStringLiteral("fw_path")).toString(), QFileInfo(file).dir().path());
}

void TestFlashing::stepsWaitForTheirButtons()
{
    openFlashingPage();
    f.ui->checkBox_AutoDownload->setChecked(false);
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
    QVERIFY(f.window->rebootTimer()->isActive());
}

void TestFlashing::filesThatDoNotLoad_data()
{
    QTest::addColumn<QString>("name"); // empty: the dialog is cancelled
    QTest::addColumn<QByteArray>("bytes");
    const QByteArray zff = readAll(SampleZff);
    QTest::newRow("dialog cancelled") << QString() << QByteArray();
    QTest::newRow("another suffix") << "fw.hex" << zff;
    QTest::newRow("encrypted file one byte too long") << "fw.zff" << zff + 'x';
    QTest::newRow("shorter than its header") << "fw.zff" << zff.left(60);
}

void TestFlashing::filesThatDoNotLoad()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, bytes);
    openFlashingPage();
    const QString path = name.isEmpty() ? QString() : writeFile(name, bytes);
    browse(path);
    QCOMPARE(log(), QStringList{QStringLiteral("Failed loading file")});
    QCOMPARE(f.ui->lineEditFilePath->text(), path);
    QVERIFY(!f.ui->flashButton->isVisible());
    QVERIFY(!f.ui->upgradeButton->isVisible());
    QCOMPARE(f.blocksSent(CMD_TYPE_CLEAR_FLASH), 0);
    QCOMPARE(QSettings().value(QStringLiteral("fw_path")).toString(),
             name.isEmpty() ? QStringLiteral(".") : m_dir.path());
}

void TestFlashing::downloadThatFails()
{
    openFlashingPage();
    // The motor stops answering in the middle of the download.
    f.motor->setFault(MotorSimulator::Fault::NoReply, CMD_TYPE_PROGRAM_FLASH, 5);
    browse(SampleZff);
    // 15 s for each acknowledgement: this test waits for one.
    QCOMPARE(log().mid(0, 3), ChainLog.mid(0, 3));
    QCOMPARE(log().mid(3), (QStringList{QStringLiteral("Application downloaded failed!"),
                                        QStringLiteral("Reason: no reply within 15000 ms")}));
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
    QTest::newRow("corrupted encrypted file") << corrupted << "error reply CMD_ERROR_VERIFY_FAILED";
    QTest::newRow("motor refuses") << readAll(SampleZff) << "error reply CMD_ERROR_CRC";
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
    QVERIFY2(log().at(5).contains(reason), qPrintable(log().at(5)));
    // The bootloader may have restarted before it answered: the countdown runs all the same.
    QVERIFY(f.window->rebootTimer()->isActive());
    QCOMPARE(f.motor->applicationVersion(), WindowFixture::MotorVersion);
}

void TestFlashing::backDuringTheCountdownStopsIt()
{
    openFlashingPage();
    browse(SampleZff);
    QVERIFY(f.window->rebootTimer()->isActive());
    f.window->rebootTimer()->setInterval(10);
    QTest::mouseClick(f.ui->pushButton_Back, Qt::LeftButton);
    QTRY_COMPARE(f.currentPage(), int(FlashLoader::PageAction));
    QVERIFY(!f.window->rebootTimer()->isActive());
    // Long past the countdown's end: no stray click of Back took the page further.
    QTest::qWait(400);
    QCOMPARE(f.currentPage(), int(FlashLoader::PageAction));
}

void TestFlashing::secondUpgradeKeepsThePace()
{
    openFlashingPage();
    browse(SampleZff);
    QTest::mouseClick(f.ui->upgradeButton, Qt::LeftButton); // during the countdown
    QCOMPARE(f.blocksSent(CMD_TYPE_UPGRADE_APPLICATION), 2);
    QCOMPARE(f.ui->upgradeButton->text(), QStringLiteral("Waiting to boot 15"));

    QSignalSpy ticks(f.window->rebootTimer(), &QTimer::timeout);
    f.window->rebootTimer()->setInterval(20);
    QTRY_VERIFY(ticks.size() >= 3);
    f.window->rebootTimer()->stop();
    // One step of the count per tick.
    QCOMPARE(f.ui->upgradeButton->text(),
             QStringLiteral("Waiting to boot %1s").arg(15 - ticks.size()));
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

void TestFlashing::exitDuringTheDownloadLeaves()
{
    HangGuard hang(60, "Exit during the download");
    openFlashingPage();
    QElapsedTimer sinceExit;
    f.onceWhen([this] { return f.blocksSent(CMD_TYPE_PROGRAM_FLASH) >= 2; },
               [&] {
                   sinceExit.start();
                   QTest::mouseClick(f.ui->pushButton_Exit, Qt::LeftButton);
               });
    QTimer::singleShot(0, f.ui->browseButton, [this] { browse(SampleZff); });
    QCOMPARE(WindowFixture::runEventLoop(30000), 0);
    QVERIFY(sinceExit.isValid());
    QVERIFY2(sinceExit.elapsed() < 3000, qPrintable(QString::number(sinceExit.elapsed())));
    QCOMPARE(f.blocksSent(CMD_TYPE_UPGRADE_APPLICATION), 0);
    // The motor was left in its bootloader: leaving tried to send it back, once.
    QCOMPARE(f.resetsSent(), 1);
    QVERIFY(f.modals->seen().size() == 1);
}

QTEST_MAIN(TestFlashing)
#include "tst_flashing.moc"
