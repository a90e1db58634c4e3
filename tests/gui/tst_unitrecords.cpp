// The unit records of the window's jobs, from the operator's clicks: every firmware update,
// parameter write, production write and secure command leaves one record, also when it fails or
// is cut short; a line database that is down stops each of them before anything is sent; the
// line database hands out the production serial; the history view shows and filters them.
#include "flashingpage.h"
#include "historyview.h"
#include "pgserver.h"
#include "productioninfo.h"
#include "recordsconfig.h"
#include "recordstore.h"
#include "samplefirmware.h"
#include "simtestsupport.h"
#include "unitjob.h"
#include "windowfixture.h"
#include "windowrecords.h"

#include <QCryptographicHash>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTableWidget>
#include <QToolButton>
#include <QtTest>

namespace {
// The production string names the month in the system's language: pin it to English.
const bool EnglishMonths = qputenv("LC_ALL", "C");
// The admin password the fixture knows; startJob passes an empty string instead for the parameters
// row that expects a record with admin false.
const QString Admin = QString::fromLatin1(WindowFixture::AdminPassword);
// The tests compare each record's fileName to the absolute path of these files, and its fileSha256
// to sha256Of of the same path.
const QString SampleZff = QStringLiteral(ZEL_EXAMPLES_DIR "/sample-firmware.zff");
const QString ParamsZfs = QStringLiteral(ZEL_EXAMPLES_DIR "/motor-parameters.zfs");
// The exact main text of the refusal dialog. lineDbDownRefusesTheJob expects to see it, and
// recordFileThatFailsWarnsAndTheJobGoesOn expects not to.
const QString NotSent =
    QStringLiteral("Nothing was sent to the motor: the job's record cannot be written.");

// Hashes the whole file and returns lowercase hex digits, in the same form the records' fileSha256
// is compared in. A file that cannot be opened gives a null string.
QString sha256Of(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return QString();
    return QString::fromLatin1(
        QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha256).toHex());
}

// The station's record file, derived from the organization and application names. The warning
// tooltip checked below names this same path.
QString recordFile()
{
    return RecordsConfig::defaultSqlitePath(QCoreApplication::organizationName(),
                                            QCoreApplication::applicationName());
}

// The window's records as the test reads them, newest first.
QVector<UnitRecord> windowRecords()
{
    // A fresh store on each call reads whatever the window has written so far, which lets QTRY_
    // checks poll this function until a record changes.
    auto store = RecordStore::sqlite(recordFile());
    // The first field filters by serial; nullopt takes every serial, while
    // productionSerialFromTheLineDb passes 501.
    const auto records = store->history({std::nullopt, 0});
    // On a failed read it only warns and returns an empty vector, so the size checks fail with the
    // store's error in the log.
    if (!records)
        qWarning() << store->error();
    return records.value_or(QVector<UnitRecord>());
}

// The jobs startJob can start; lineDbDownRefusesTheJob carries them as int through its data table
// and casts them back.
enum class Job { Firmware, Parameters, Production, SecureCommand };
} // namespace

// Lets UnitRecord::Result be a QTest data column and be read with QFETCH.
Q_DECLARE_METATYPE(UnitRecord::Result)

class TestUnitRecords : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    // init runs before each test function and cleanup after it, so every function gets a new
    // window and an empty record file.
    void init();
    void cleanup() { f.cleanup(); }

    void firmwareUpdate_data();
    void firmwareUpdate();
    void parameterWrite_data();
    void parameterWrite();
    void productionWrite();
    void secureCommand_data();
    void secureCommand();

    void lineDbDownRefusesTheJob_data();
    void lineDbDownRefusesTheJob();
    void productionSerialFromTheLineDb();
    void recordFileThatFailsWarnsAndTheJobGoesOn();
    void historyViewShowsAndFilters();

private:
    // Identifies the motor (as an admin: every page) and clicks through to a page.
    void openPage(QPushButton *Ui_FlashLoader::*button, FlashLoader::Page page,
                  const QString &admin = Admin);
    // Starts the job of `job` from its page's button, answering what it asks.
    void startJob(Job job, const QString &key = QString(), const QString &admin = Admin);
    // Sets the running flashing countdown to 20 ms so the automatic download starts almost at
    // once. It fails the test if the countdown is not active.
    void hurryCountdown();

    // The window, simulated motor, bus and modal answerer shared by all test functions, and reset
    // around each one.
    WindowFixture f;
    // A PostgreSQL server, started on first use and not stopped by cleanup, so a later use would
    // reuse it.
    std::unique_ptr<PgServer> m_server;
};

void TestUnitRecords::initTestCase()
{
    // qputenv returns false if LC_ALL could not be set; checking it here stops the run before any
    // month name depends on the locale.
    QVERIFY(EnglishMonths);
    WindowFixture::initTestCase();
}

void TestUnitRecords::init()
{
    // Deletes the record file, or the folder left by recordFileThatFailsWarnsAndTheJobGoesOn, and
    // clears the records and serial settings. Each test function then starts with no records and
    // no serial counter.
    f.init(QStringLiteral("records"));
    QFile::remove(recordFile());
    QDir(recordFile()).removeRecursively();
    QSettings().remove(QStringLiteral("records"));
    QSettings().remove(QStringLiteral("serial"));
}

void TestUnitRecords::openPage(QPushButton *Ui_FlashLoader::*button, FlashLoader::Page page,
                               const QString &admin)
{
    // Starts the motor only if the test has not; firmwareUpdate and parameterWrite start it
    // themselves after setting timings or faults.
    if (!f.motor)
        f.startMotor(125000);
    f.createWindow(admin);
    f.openConfiguration();
    // Waits up to five seconds for the configuration read to show the motor's version. The page
    // buttons are clicked only after identification has finished.
    QTRY_COMPARE_WITH_TIMEOUT(f.ui->lineEditAppVersion->text(),
                              QString::fromLatin1(WindowFixture::MotorVersion), 5000);
    // button is a pointer to a member of the generated Ui struct, resolved here on f.ui.
    QTest::mouseClick(f.ui->*button, Qt::LeftButton);
    QTRY_COMPARE(f.currentPage(), int(page));
    // Forgets the dialogs and answers from identification, so the modal checks that follow cover
    // only the job.
    f.modals->clear();
}

void TestUnitRecords::hurryCountdown()
{
    // The flashing page's countdown timer, which runs after a file is picked while automatic
    // download is on.
    QTimer *countdown = f.window->flashingPage()->countdownTimer();
    QVERIFY(countdown->isActive());
    countdown->setInterval(20);
}

void TestUnitRecords::startJob(Job job, const QString &key, const QString &admin)
{
    switch (job) {
    case Job::Firmware:
        openPage(&Ui_FlashLoader::button_flashing, FlashLoader::PageFlashing);
        // With automatic download on, picking the file is enough to start the countdown and then
        // the download.
        f.ui->checkBox_AutoDownload->setChecked(true);
        // Answers the file dialog that the browse button opens with the sample firmware.
        f.modals->queueFiles({SampleZff});
        QTest::mouseClick(f.ui->browseButton, Qt::LeftButton);
        break;
    case Job::Parameters:
        // Only this job takes the admin argument; the others always log in as admin.
        openPage(&Ui_FlashLoader::button_parameters, FlashLoader::PageParameters, admin);
        f.modals->queueFiles({ParamsZfs});
        QTest::mouseClick(f.ui->loadParamsFileButton, Qt::LeftButton);
        // The send button shows only once the parameter file is loaded.
        QTRY_VERIFY(f.ui->SendParametersButton->isVisible());
        f.modals->clear();
        // Answers No to the reset question that follows the write.
        f.modals->queueButtons({QDialogButtonBox::No}); // no reset
        QTest::mouseClick(f.ui->SendParametersButton, Qt::LeftButton);
        break;
    case Job::Production:
        openPage(&Ui_FlashLoader::button_production, FlashLoader::PageProduction);
        // Confirms the write when asked.
        f.modals->queueButtons({QDialogButtonBox::Yes});
        QTest::mouseClick(f.ui->pushButtonProdInfoWrite, Qt::LeftButton);
        break;
    case Job::SecureCommand:
        openPage(&Ui_FlashLoader::button_production, FlashLoader::PageProduction);
        // Fixes the nonce the simulator hands out at 0x1234, so the right key is unlockKey(0x1234)
        // and the refusal names nonce 00001234.
        f.motor->setNextNonce(0x1234);
        // A null key queues no text for the key dialog.
        f.modals->queueTexts(key.isNull() ? QStringList() : QStringList{key});
        QTest::mouseClick(f.ui->pushButton_ExecuteSecureCmd, Qt::LeftButton);
        break;
    }
}

void TestUnitRecords::firmwareUpdate_data()
{
    // Each row gives the flag for how the download goes, the record's result, a part of its reason
    // and the start of the result line.
    QTest::addColumn<QString>("how");
    QTest::addColumn<UnitRecord::Result>("result");
    QTest::addColumn<QString>("reason");
    QTest::addColumn<QString>("said"); // the start of the window's result line
    // The done row's line names the version before and after, taken from the fixture and the
    // sample firmware.
    QTest::newRow("updated") << "done" << UnitRecord::Result::Done << "upgrade acknowledged"
                             << QStringLiteral("\u2714 Done: Firmware updated: %1 -> %2")
                                    .arg(QString::fromLatin1(WindowFixture::MotorVersion),
                                         QString::fromLatin1(SampleFirmware::Version));
    QTest::newRow("the motor stops answering")
        << "silent" << UnitRecord::Result::Failed << "download failed: no reply within"
        << "\u2716 Failed: Firmware download failed (no reply within";
    QTest::newRow("cancelled during the download")
        << "cancel" << UnitRecord::Result::CutShort
        << "download cancelled; the motor's application is erased"
        << "\u2716 Failed: Firmware download failed (cancelled); the motor's application is erased";
}

void TestUnitRecords::firmwareUpdate()
{
    QFETCH(QString, how);
    QFETCH(UnitRecord::Result, result);
    QFETCH(QString, reason);
    QFETCH(QString, said);
    // Sets the acknowledgement wait to 300 ms, so the silent row's no-reply failure comes within
    // the test's timeouts.
    f.timing.downloadAckMs = 300;
    f.startMotor(125000);
    if (how == QLatin1String("silent"))
        f.motor->setFault(MotorSimulator::Fault::NoReply, CMD_TYPE_PROGRAM_FLASH, 5);
    // Once three program-flash blocks are on the bus, the download's cancel button is clicked by
    // its object name, which cuts the download short midway.
    if (how == QLatin1String("cancel"))
        f.onceWhen([this] { return f.blocksSent(CMD_TYPE_PROGRAM_FLASH) >= 3; },
                   [this] {
                       QTest::mouseClick(f.window->findChild<QPushButton *>(
                                             QStringLiteral("cancelDownloadButton")),
                                         Qt::LeftButton);
                   });
    startJob(Job::Firmware);
    // Only the done row lets the countdown end; it waits for the refresh after the restart to show
    // the new version.
    if (how == QLatin1String("done")) {
        hurryCountdown();
        QTRY_COMPARE_WITH_TIMEOUT(f.ui->lineEditAppVersion->text(),
                                  QString::fromLatin1(SampleFirmware::Version), 5000);
    }

    // Said in full where the operator looks, the outcome in a word.
    QTRY_VERIFY2(f.window->resultLine().startsWith(said), qPrintable(f.window->resultLine()));
    QVector<UnitRecord> records = windowRecords();
    // One job gives exactly one record, whether it succeeds, fails or is cancelled.
    QCOMPARE(records.size(), 1);
    UnitRecord r = records.at(0);
    QCOMPARE(r.job, UnitRecord::Job::Firmware);
    QCOMPARE(r.result, result);
    QVERIFY2(r.reason.contains(reason), qPrintable(r.reason));
    QCOMPARE(r.frontEnd, QStringLiteral("window"));
    QVERIFY(r.admin);
    QCOMPARE(r.station, QSysInfo::machineHostName());
    // The adapter is recorded as "simcan " followed by the fixture's interface name.
    QCOMPARE(r.adapter, QStringLiteral("simcan ") + f.iface);
    QCOMPARE(r.fileName, QFileInfo(SampleZff).absoluteFilePath());
    QCOMPARE(r.fileSha256, sha256Of(SampleZff));
    QCOMPARE(r.before.application, QString::fromLatin1(WindowFixture::MotorVersion));
    QCOMPARE(r.before.bootloader, QString::fromLatin1(f.motor->bootloaderVersion()));
    QCOMPARE(r.before.productionInfo, QString::fromLatin1(f.motor->productionInfo()));
    // A finished record carries both times, with the finish never before the start.
    QVERIFY(r.startedUtc.isValid() && r.finishedUtc >= r.startedUtc);
    if (how == QLatin1String("done")) {
        // The motor as the refresh after its restart read it.
        QTRY_COMPARE(windowRecords().value(0).after.application,
                     QString::fromLatin1(SampleFirmware::Version));
        QCOMPARE(windowRecords().value(0).after.bootloader, r.before.bootloader);
    } else {
        // A failed or cancelled download leaves the after application empty.
        QCOMPARE(r.after.application, QString());
        // The page offers to flash again: that is a job of its own, with a record of its own.
        f.motor->setFault(MotorSimulator::Fault::None);
        QTest::mouseClick(f.ui->flashButton, Qt::LeftButton);
        QTRY_VERIFY(f.window->flashingPage()->countdownTimer()->isActive());
        records = windowRecords();
        QCOMPARE(records.size(), 2);
        QCOMPARE(records.at(0).result, UnitRecord::Result::Done);
        QCOMPARE(records.at(1).uid, r.uid);
    }
}

void TestUnitRecords::parameterWrite_data()
{
    // The rows cover an admin write, a user write and an admin write the motor never answers.
    QTest::addColumn<bool>("admin");
    QTest::addColumn<bool>("silent");
    QTest::addColumn<UnitRecord::Result>("result");
    QTest::addColumn<QString>("reason");
    QTest::newRow("written") << true << false << UnitRecord::Result::Done << "parameters written";
    // The refresh reads no production info for users, and the job sends nothing its own flow
    // does not: the record does not know the serial.
    QTest::newRow("written by a user")
        << false << false << UnitRecord::Result::Done << "parameters written";
    QTest::newRow("the motor does not answer")
        << true << true << UnitRecord::Result::Failed << "write failed: no reply within";
}

void TestUnitRecords::parameterWrite()
{
    QFETCH(bool, admin);
    QFETCH(bool, silent);
    QFETCH(UnitRecord::Result, result);
    QFETCH(QString, reason);
    // The 300 ms write wait keeps the silent row's failure short.
    f.timing.parameterWriteMs = 300;
    f.startMotor(125000);
    // The record's serial, 42, is expected to come from the trailing S00000042 of this production
    // string.
    const QString production = QStringLiteral("ZelDriveA7 1.4.2 (01 Dec 2026) S00000042");
    f.motor->setProductionInfo(production.toUtf8());
    if (silent)
        f.motor->setFault(MotorSimulator::Fault::NoReply, CMD_TYPE_PARAMETER_WRITE);
    startJob(Job::Parameters, QString(), admin ? Admin : QString());
    QCOMPARE(f.blocksSent(CMD_TYPE_PARAMETER_WRITE) > 0, true);
    // The result line counts the values the write carried (eight bytes each).
    QByteArray image;
    // Keeps the last parameter-write command seen on the bootloader's receive id, without its
    // command byte. A 40-byte image, for example, carries 5 values and gives "5 values written".
    for (const QByteArray &block : blocksOnBus(f.bus, ZelCommunication::BootloaderRxId)) {
        if (commandField(block).startsWith(char(CMD_TYPE_PARAMETER_WRITE)))
            image = commandField(block).mid(1);
    }
    QVERIFY(!image.isEmpty() && image.size() % 8 == 0);
    const QString said =
        silent ? QStringLiteral("\u2716 Failed: Parameter write failed: no reply within")
               : QStringLiteral("\u2714 Done: %1 values written to the motor.").arg(image.size() / 8);
    QVERIFY2(f.window->resultLine().startsWith(said),
             qPrintable(f.window->resultLine() + QLatin1String(" / ") + said));
    const QVector<UnitRecord> records = windowRecords();
    QCOMPARE(records.size(), 1);
    const UnitRecord &r = records.at(0);
    QCOMPARE(r.job, UnitRecord::Job::Parameters);
    QCOMPARE(r.result, result);
    QVERIFY2(r.reason.contains(reason), qPrintable(r.reason));
    QCOMPARE(r.fileName, QFileInfo(ParamsZfs).absoluteFilePath());
    QCOMPARE(r.fileSha256, sha256Of(ParamsZfs));
    QCOMPARE(r.admin, admin);
    QCOMPARE(r.before.application, QString::fromLatin1(WindowFixture::MotorVersion));
    // An admin refresh reads production info, so before and serial are filled in. For a user no
    // production info request goes out at all, and both stay empty.
    if (admin) {
        QCOMPARE(r.before.productionInfo, production);
        QCOMPARE(r.serial, std::optional<qint64>(42));
    } else {
        QCOMPARE(f.blocksSent(CMD_TYPE_GET_PRODUCTION_INFO), 0);
        QVERIFY(r.before.productionInfo.isEmpty());
        QCOMPARE(r.serial, std::optional<qint64>());
    }
}

void TestUnitRecords::productionWrite()
{
    // With the counter at 7, the write uses S00000007 and leaves the counter at 8.
    QSettings().setValue(QStringLiteral("serial"), 7);
    startJob(Job::Production);
    const QString written = QString::fromUtf8(f.motor->productionInfo());
    QVERIFY2(written.endsWith(QLatin1String(" S00000007")), qPrintable(written));
    QCOMPARE(f.window->resultLine(), QStringLiteral("\u2714 Done: Production info written: ") + written);
    // Back on the action page, which reads the motor again: the record's "after".
    QTRY_COMPARE(f.currentPage(), int(FlashLoader::PageAction));
    QTRY_COMPARE_WITH_TIMEOUT(windowRecords().value(0).after.productionInfo, written, 5000);
    const QVector<UnitRecord> records = windowRecords();
    QCOMPARE(records.size(), 1);
    const UnitRecord &r = records.at(0);
    QCOMPARE(r.job, UnitRecord::Job::Production);
    QCOMPARE(r.result, UnitRecord::Result::Done);
    QCOMPARE(r.serial, std::optional<qint64>(7));
    QCOMPARE(r.detail, written);
    // The simulator's production info before the write; the same value must survive in
    // lineDbDownRefusesTheJob.
    QCOMPARE(r.before.productionInfo, QStringLiteral("ZelDriveA7;2026-12-01;42"));
    // A production write uses no file, so fileName stays empty.
    QCOMPARE(r.fileName, QString());
    // Without a line database the serial goes on in the window's settings, as ever.
    QCOMPARE(QSettings().value(QStringLiteral("serial")).toInt(), 8);
}

void TestUnitRecords::secureCommand_data()
{
    QTest::addColumn<QString>("key"); // "right": the motor's key; null: the dialog cancelled
    QTest::addColumn<UnitRecord::Result>("result");
    QTest::addColumn<QString>("reason");
    QTest::addColumn<QString>("said"); // the start of the result line; null: none
    // The right key becomes the simulator's unlock key for nonce 0x1234, written in hex.
    QTest::newRow("right key") << "right" << UnitRecord::Result::Done << "executed"
                               << "\u2714 Done: Secure command executed: ";
    // The next step: the key for the nonce shown.
    QTest::newRow("wrong key") << "0x12345678" << UnitRecord::Result::Failed << ""
                               << "\u2716 Failed: Secure command not executed: the motor refused "
                                  "the key for nonce 00001234";
    // Cancelling the key dialog gives no result line mark, but it still leaves a CutShort record.
    QTest::newRow("no key given") << QString() << UnitRecord::Result::CutShort
                                  << "no unlock key given" << QString();
}

void TestUnitRecords::secureCommand()
{
    QFETCH(QString, key);
    QFETCH(UnitRecord::Result, result);
    QFETCH(QString, reason);
    QFETCH(QString, said);
    startJob(Job::SecureCommand, key == QLatin1String("right")
                                     ? QString::number(MotorSimulator::unlockKey(0x1234), 16)
                                     : key);
    // One nonce request is sent in every row, including the cancelled one, so the nonce is fetched
    // before the key is asked for.
    QCOMPARE(f.blocksSent(CMD_TYPE_GET_NONCE), 1);
    // For a null said, the line may carry neither the done mark nor the failed mark.
    if (said.isNull())
        QVERIFY2(!f.window->resultLine().contains(QChar(0x2714)) &&
                     !f.window->resultLine().contains(QChar(0x2716)),
                 qPrintable(f.window->resultLine()));
    else
        QVERIFY2(f.window->resultLine().startsWith(said), qPrintable(f.window->resultLine()));
    const QVector<UnitRecord> records = windowRecords();
    QCOMPARE(records.size(), 1);
    const UnitRecord &r = records.at(0);
    QCOMPARE(r.job, UnitRecord::Job::SecureCommand);
    QCOMPARE(r.result, result);
    QVERIFY2(r.reason.contains(reason) && !r.reason.isEmpty(), qPrintable(r.reason));
    // The record's detail is the secure command chosen in the combo box.
    QCOMPARE(r.detail, f.ui->comboBox_secure_cmd->currentText());
    QCOMPARE(r.before.productionInfo, QStringLiteral("ZelDriveA7;2026-12-01;42"));
}

void TestUnitRecords::lineDbDownRefusesTheJob_data()
{
    QTest::addColumn<int>("job");
    QTest::addColumn<int>("command"); // the job's first command: never sent
    // Each row names the job's first command, which the refusal must keep off the bus.
    QTest::newRow("firmware") << int(Job::Firmware) << int(CMD_TYPE_CLEAR_FLASH);
    QTest::newRow("parameters") << int(Job::Parameters) << int(CMD_TYPE_PARAMETER_WRITE);
    QTest::newRow("production info") << int(Job::Production) << int(CMD_TYPE_SET_PRODUCTION_INFO);
    QTest::newRow("secure command") << int(Job::SecureCommand) << int(CMD_TYPE_GET_NONCE);
}

void TestUnitRecords::lineDbDownRefusesTheJob()
{
    QFETCH(int, job);
    QFETCH(int, command);
    // A line database where no server listens.
    QSettings().setValue(
        QString::fromLatin1(RecordsConfig::LineDbKey),
        QStringLiteral("postgresql://line:pw@127.0.0.1:%1/records").arg(PgServer::freePort()));
    QSettings().setValue(QStringLiteral("serial"), 7);
    // The key is used only by the secure command row.
    startJob(Job(job), QStringLiteral("1234"));
    QCOMPARE(f.blocksSent(CmdType(command)), 0);
    QVERIFY(f.modals->texts().contains(NotSent));
    bool named = false;
    // The dialog's informative text must name the database with its user but without the password,
    // and say that it is not reachable.
    for (const ModalAnswerer::Seen &seen : f.modals->seen())
        named =
            named || (seen.text == NotSent &&
                      seen.informative.contains(QLatin1String("the line database "
                                                              "postgresql://line@127.0.0.1:")) &&
                      seen.informative.contains(QLatin1String("is not reachable")));
    QVERIFY2(named, qPrintable(f.modals->texts().join('|')));
    // Neither the motor nor the serial counter changes, and no local record file is created in its
    // place.
    QCOMPARE(f.motor->productionInfo(), QByteArray("ZelDriveA7;2026-12-01;42"));
    QCOMPARE(QSettings().value(QStringLiteral("serial")).toInt(), 7);
    QVERIFY(!QFile::exists(recordFile()));
}

void TestUnitRecords::productionSerialFromTheLineDb()
{
    // The server is started only once; createDatabase then adds the line database to it.
    if (!m_server) {
        m_server = std::make_unique<PgServer>();
        QVERIFY2(m_server->start(), qPrintable(m_server->error()));
    }
    QVERIFY2(m_server->createDatabase(QStringLiteral("line")), qPrintable(m_server->error()));
    const QString url = m_server->url(QStringLiteral("line"));
    // Another station of the line, which has handed out serials up to 499.
    auto station = RecordStore::lineDb(url);
    QVERIFY2(station->open(), qPrintable(station->error()));
    QVERIFY(m_server->execute({QStringLiteral("UPDATE line_serial SET next_serial = 500")},
                              QStringLiteral("line")));
    QSettings().setValue(QString::fromLatin1(RecordsConfig::LineDbKey), url);
    QSettings().setValue(QStringLiteral("serial"), 7);

    openPage(&Ui_FlashLoader::button_production, FlashLoader::PageProduction);
    // The line's next serial, not the window's own; the line hands it out, not the operator.
    QCOMPARE(f.ui->spinBoxProdInfoSerial->value(), 500);
    QVERIFY(!f.ui->spinBoxProdInfoSerial->isEnabled());
    QVERIFY(f.ui->lineEditProdInfoData->text().endsWith(QLatin1String(" S00000500")));
    // The other station comes first.
    UnitJob other(*station, UnitRecord());
    QVERIFY(other.begin(true));
    QCOMPARE(other.record().serial, std::optional<qint64>(500));

    f.modals->queueButtons({QDialogButtonBox::Yes});
    QTest::mouseClick(f.ui->pushButtonProdInfoWrite, Qt::LeftButton);
    // The expected text is composed with today's date and serial 501.
    const QString expected = ProductionInfo::compose(
        QString::fromLatin1(WindowFixture::MotorVersion), QDate::currentDate(), 501);
    QCOMPARE(QString::fromUtf8(f.motor->productionInfo()), expected);
    // Filtering the line's history by serial 501 finds exactly the window's record.
    const auto records = station->history({501, 0});
    QVERIFY(records);
    QCOMPARE(records->size(), 1);
    QCOMPARE(records->at(0).frontEnd, QStringLiteral("window"));
    QCOMPARE(records->at(0).detail, expected);
    QCOMPARE(records->at(0).result, UnitRecord::Result::Done);
    // Serials 500 and 501 are handed out, so 502 is next.
    QCOMPARE(station->nextSerial(), std::optional<qint64>(502));
    // The window's own counter is not the line's.
    QCOMPARE(QSettings().value(QStringLiteral("serial")).toInt(), 7);
    // With a line database, nothing is written to the local record file.
    QVERIFY(!QFile::exists(recordFile()));
}

void TestUnitRecords::recordFileThatFailsWarnsAndTheJobGoesOn()
{
    // A folder where the station's record file should be: no one can write it, root neither.
    QVERIFY(QDir().mkpath(recordFile()));
    QSettings().setValue(QStringLiteral("serial"), 7);
    f.startMotor(125000);
    f.motor->setProductionInfo("ZelDriveA7 1.4.2 (01 Dec 2026) S00000042");
    // The parameters are written all the same; the status bar keeps the warning, with its cause.
    startJob(Job::Parameters);
    QVERIFY(f.blocksSent(CMD_TYPE_PARAMETER_WRITE) > 0);
    QVERIFY2(!f.modals->texts().contains(NotSent), qPrintable(f.modals->texts().join('|')));
    QLabel *warning = f.window->records()->warningLabel();
    QVERIFY(warning);
    QVERIFY(warning->isVisible());
    QCOMPARE(warning->text(), QStringLiteral("Not recorded"));
    QVERIFY2(warning->toolTip().contains(
                 QStringLiteral("the record file %1 cannot be opened").arg(recordFile())),
             qPrintable(warning->toolTip()));
    // Only the fixture is reset, not this class's init, so the folder stays and the new window
    // meets the same failure.
    f.cleanup();
    f.init(QStringLiteral("records"));

    // The station's serial counter is kept in that file: the write that would take the next
    // serial is refused, before anything is sent, and says why.
    startJob(Job::Production);
    QCOMPARE(f.blocksSent(CMD_TYPE_SET_PRODUCTION_INFO), 0);
    bool named = false;
    for (const ModalAnswerer::Seen &seen : f.modals->seen())
        named = named || (seen.text == QStringLiteral("Nothing was sent to the motor: no serial "
                                                      "number from the station's counter.") &&
                          seen.informative.contains(QLatin1String("cannot be opened")));
    QVERIFY2(named, qPrintable(f.modals->texts().join('|')));
    // The refusal keeps the production page open so the operator can type a serial.
    QCOMPARE(f.currentPage(), int(FlashLoader::PageProduction));
    // A serial the operator types is written, unrecorded.
    f.modals->clear();
    // A typed serial of 12 is written without a record, and the warning stays visible.
    f.ui->spinBoxProdInfoSerial->setValue(12);
    f.modals->queueButtons({QDialogButtonBox::Yes});
    QTest::mouseClick(f.ui->pushButtonProdInfoWrite, Qt::LeftButton);
    QVERIFY2(f.motor->productionInfo().endsWith(" S00000012"),
             f.motor->productionInfo().constData());
    QVERIFY(f.window->records()->warningLabel()->isVisible());
    // The old setting still moves past it: the station never hands it out again.
    QCOMPARE(QSettings().value(QStringLiteral("serial")).toInt(), 13);
    // Removing the folder here leaves nothing behind after this test function; init would also
    // remove it.
    QDir(recordFile()).removeRecursively();
}

void TestUnitRecords::historyViewShowsAndFilters()
{
    {
        // The block scope closes this store before the window opens the same file.
        auto store = RecordStore::sqlite(recordFile());
        // Three records, with serial 5 written twice and last, each with its own bench name and
        // firmware path.
        for (const qint64 serial : {5, 6, 5}) {
            UnitRecord r;
            r.station = QStringLiteral("bench %1").arg(serial);
            r.serial = serial;
            r.fileName = QStringLiteral("/fw/drive-%1.zff").arg(serial);
            UnitJob job(*store, r);
            QVERIFY(job.begin());
            QVERIFY(job.finish(UnitRecord::Result::Done, QStringLiteral("fine")));
        }
    }
    f.startMotor(125000);
    f.createWindow();
    HistoryView *view = f.window->historyView();
    // The view stays hidden until its show button is clicked.
    QVERIFY(!view->isVisible());
    QVERIFY(view->showButton()->isVisible());
    QTest::mouseClick(view->showButton(), Qt::LeftButton);
    QTRY_VERIFY(view->isVisible());
    QCOMPARE(view->table()->rowCount(), 3);
    // Column 5 holds the serial; the last record written, serial 5, comes first and serial 6
    // second.
    QCOMPARE(view->table()->item(0, 5)->text(), QStringLiteral("5")); // newest first
    QCOMPARE(view->table()->item(1, 5)->text(), QStringLiteral("6"));
    // Column 8 shows only the file name, without its folder.
    QCOMPARE(view->table()->item(0, 8)->text(), QStringLiteral("drive-5.zff"));
    // The source label names the file the rows come from.
    QVERIFY(view->sourceLabel()->text().contains(recordFile()));

    // The S-prefixed serial text filters on serial 5, leaving its two rows, both from bench 5.
    view->serialFilter()->setText(QStringLiteral("S00000005"));
    QTest::keyClick(view->serialFilter(), Qt::Key_Return);
    QCOMPARE(view->table()->rowCount(), 2);
    for (int row = 0; row < 2; ++row)
        QCOMPARE(view->table()->item(row, 1)->text(), QStringLiteral("bench 5"));
    // Text that is not a serial gives an empty table and a note in the source label.
    view->serialFilter()->setText(QStringLiteral("five"));
    QTest::keyClick(view->serialFilter(), Qt::Key_Return);
    QCOMPARE(view->table()->rowCount(), 0);
    QVERIFY(view->sourceLabel()->text().contains(QLatin1String("not a serial number")));
    // Clearing the filter shows all three rows again without pressing Return.
    view->serialFilter()->clear();
    QCOMPARE(view->table()->rowCount(), 3);
}

// Creates the application object and runs the private slots in order. The moc include is needed
// because the Q_OBJECT class is declared in this file.
QTEST_MAIN(TestUnitRecords)
#include "tst_unitrecords.moc"
