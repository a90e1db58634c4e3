// The production page from the operator's clicks down to the simulated motor: the production
// string written and the serial advanced, and the secure commands with nonce and unlock key.
#include "hangguard.h"
#include "productioninfo.h"
#include "recordsconfig.h"
#include "recordstore.h"
#include "serials.h"
#include "simtestsupport.h"
#include "windowfixture.h"
#include "zelcommunication.h"

#include <QComboBox>
#include <QDateEdit>
#include <QSettings>
#include <QSpinBox>
#include <QStatusBar>
#include <QtTest>

namespace {
// The string names the month in the system's language: pin it to English.
const bool EnglishMonths = qputenv("LC_ALL", "C");
// Every test logs in with the fixture's admin password, and openPage then expects the production
// button to be visible.
const QString Admin = QString::fromLatin1(WindowFixture::AdminPassword);
// The error box the tests expect when the motor rejects the key it was sent.
const QString FailedToExecute = QStringLiteral("Secure command failed to execute");
} // namespace

// Qt Test runs init before each test function and cleanup after it. Each function with a _data
// slot runs once per row, reading that row's columns with QFETCH.
class TestProduction : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup() { f.cleanup(); }

    void pageStartsFromTheMotorAndTheStoredSerial();
    void nameIsTheLastVersionRead_data();
    void nameIsTheLastVersionRead();
    void noSendsNothing();
    void yesWritesAdvancesAndReturns_data();
    void yesWritesAdvancesAndReturns();
    void serialFromTheStationsCounter();
    void serialBeyondThePageIsRefused();
    void secureCommand_data();
    void secureCommand();
    void keysThatAreNotNumbers_data();
    void keysThatAreNotNumbers();
    void noNonceNoCommand();
    void clicksAndCloseDuringTheWrite();

private:
    void openPage();
    // The window, simulated motor, bus and modal answerer are shared by all tests; cleanup resets
    // them after each test.
    WindowFixture f;
};

void TestProduction::initTestCase()
{
    // qputenv returns true only if the variable was set. Checking the flag here stops the run at
    // once if it failed, so no single month-name comparison fails later without a clear cause.
    QVERIFY(EnglishMonths);
    WindowFixture::initTestCase();
}

namespace {
// The station's record file, which keeps its serial counter.
QString recordFile()
{
    // The path comes from the organization and application names, so the window's writes land in
    // this file. The tests open it afterwards to check the records and the counter.
    return RecordsConfig::defaultSqlitePath(QCoreApplication::organizationName(),
                                            QCoreApplication::applicationName());
}
} // namespace

void TestProduction::init()
{
    // Each test starts without a stored serial and without a record file, so a fresh page shows
    // serial 0 (see noSendsNothing).
    f.init(QStringLiteral("prod"));
    QSettings().remove(QStringLiteral("serial"));
    QFile::remove(recordFile());
}

void TestProduction::openPage()
{
    f.startMotor(125000);
    f.createWindow(Admin);
    f.openConfiguration();
    // The production page takes its application name from the last version read, so the test waits
    // up to 5 s for identification to finish first.
    QTRY_COMPARE_WITH_TIMEOUT(f.ui->lineEditAppVersion->text(),
                              QString::fromLatin1(WindowFixture::MotorVersion), 5000);
    QVERIFY(f.ui->button_production->isVisible());
    QTest::mouseClick(f.ui->button_production, Qt::LeftButton);
    QTRY_COMPARE(f.currentPage(), int(FlashLoader::PageProduction));
    // Dialogs raised while opening are dropped, so index 0 of seen() is always the first dialog
    // caused by the test's own clicks.
    f.modals->clear();
}

void TestProduction::pageStartsFromTheMotorAndTheStoredSerial()
{
    // A serial stored in the settings shows up in the page's spin box when the page is entered.
    QSettings().setValue(QStringLiteral("serial"), 41);
    openPage();
    QCOMPARE(f.ui->lineEditProdInfoAppName->text(),
             QString::fromLatin1(WindowFixture::MotorVersion));
    QCOMPARE(f.ui->spinBoxProdInfoSerial->value(), 41);
    // The composed text uses an English locale, matching the window only because LC_ALL is pinned
    // to C.
    QCOMPARE(f.ui->lineEditProdInfoData->text(),
             ProductionInfo::compose(QString::fromLatin1(WindowFixture::MotorVersion),
                                     QDate::currentDate(), 41, QLocale(QLocale::English)));
    // The string follows every edit.
    f.ui->lineEditProdInfoAppName->setText(QStringLiteral("A"));
    f.ui->dateEditProdInfoDate->setDate(QDate(2027, 1, 1));
    f.ui->spinBoxProdInfoSerial->setValue(7);
    // Traced: the name "A", then the date 2027-01-01 as "(01 Jan 2027)", then serial 7 zero-padded
    // to eight digits as "S00000007".
    QCOMPARE(f.ui->lineEditProdInfoData->text(), QStringLiteral("A (01 Jan 2027) S00000007"));
}

void TestProduction::nameIsTheLastVersionRead_data()
{
    QTest::addColumn<bool>("identifiedBefore");
    QTest::addColumn<QString>("name");
    // After a successful identification, the aborted refresh keeps the version read earlier. With
    // nothing ever read, the name stays empty.
    QTest::newRow("Refresh aborted after an identification")
        << true << QString::fromLatin1(WindowFixture::MotorVersion);
    QTest::newRow("first refresh aborted: nothing read") << false << QString();
}

void TestProduction::nameIsTheLastVersionRead()
{
    QFETCH(bool, identifiedBefore);
    QFETCH(QString, name);
    // The abort lands in the middle of a read. The guard carries the row's tag, so a hang names
    // the row that caused it.
    HangGuard hang(60, QTest::currentDataTag());
    f.startMotor(125000);
    f.createWindow(Admin);
    if (identifiedBefore) {
        f.openConfiguration();
        QTRY_COMPARE_WITH_TIMEOUT(f.ui->lineEditAppVersion->text(),
                                  QString::fromLatin1(WindowFixture::MotorVersion), 5000);
    }
    // A 150 ms reply delay keeps the version request pending long enough for the abort to arrive
    // before the answer.
    f.motor->setReplyLatency(150);
    // Requests sent during the earlier identification are counted here, so the trigger fires only
    // on the new request.
    const int readsBefore = f.blocksSent(CMD_TYPE_GET_APPLICATION_VERSION);
    bool aborted = false;
    // onceWhen presses Abort as soon as the next version request is on the bus. It records whether
    // the press happened.
    f.onceWhen([&] { return f.blocksSent(CMD_TYPE_GET_APPLICATION_VERSION) > readsBefore; },
               [&] { aborted = f.pressAbort(); });
    if (identifiedBefore)
        QTest::mouseClick(f.ui->refresh_btn, Qt::LeftButton);
    else
        f.openConfiguration();
    QVERIFY(aborted);
    // The version field shows a placeholder. The next check proves the production page does not
    // copy it.
    QCOMPARE(f.ui->lineEditAppVersion->text(), QStringLiteral("N/A - Aborted"));

    QVERIFY(f.ui->button_production->isVisible());
    QTest::mouseClick(f.ui->button_production, Qt::LeftButton);
    QTRY_COMPARE(f.currentPage(), int(FlashLoader::PageProduction));
    // Never the placeholder of the version field.
    QCOMPARE(f.ui->lineEditProdInfoAppName->text(), name);
    QCOMPARE(f.ui->lineEditProdInfoData->text(),
             ProductionInfo::compose(name, QDate::currentDate(), 0, QLocale(QLocale::English)));
}

void TestProduction::noSendsNothing()
{
    openPage();
    // The answer No is queued, so the confirmation dialog is refused.
    f.modals->queueButtons({QDialogButtonBox::No});
    QTest::mouseClick(f.ui->pushButtonProdInfoWrite, Qt::LeftButton);
    QCOMPARE(f.modals->seen().size(), 1);
    QCOMPARE(f.modals->seen().at(0).title, QStringLiteral("Write production data to motor"));
    QCOMPARE(f.modals->seen().at(0).buttons,
             QMessageBox::StandardButtons(QMessageBox::Yes | QMessageBox::No));
    // After No, nothing reaches the motor, the serial stays at 0, no setting is created and the
    // page stays open.
    QCOMPARE(f.blocksSent(CMD_TYPE_SET_PRODUCTION_INFO), 0);
    QCOMPARE(f.ui->spinBoxProdInfoSerial->value(), 0);
    QVERIFY(!QSettings().contains(QStringLiteral("serial")));
    QCOMPARE(f.currentPage(), int(FlashLoader::PageProduction));
}

void TestProduction::yesWritesAdvancesAndReturns_data()
{
    QTest::addColumn<int>("serial");
    QTest::addColumn<bool>("silent"); // the motor does not answer the write
    QTest::addColumn<int>("serialAfter");
    // A normal write: 7 is written and the counter moves on to 8.
    QTest::newRow("serial 7") << 7 << false << 8;
    // The field holds no more: the next one is refused on the page (serialBeyondThePageIsRefused).
    QTest::newRow("largest serial") << 99999999 << false << 100000000;
    // The motor may have stored it before its answer was lost: the serial is never reused.
    QTest::newRow("silent motor") << 7 << true << 8;
}

void TestProduction::yesWritesAdvancesAndReturns()
{
    QFETCH(int, serial);
    QFETCH(bool, silent);
    QFETCH(int, serialAfter);
    openPage();
    f.ui->lineEditProdInfoAppName->setText(QStringLiteral("A"));
    f.ui->dateEditProdInfoDate->setDate(QDate(2027, 1, 1));
    f.ui->spinBoxProdInfoSerial->setValue(serial);
    // The composed string is captured before the click. The motor's stored bytes, the result line
    // and the action page's field are all compared against it.
    const QString text = f.ui->lineEditProdInfoData->text();
    if (silent)
        f.motor->setFault(MotorSimulator::Fault::NoReply, CMD_TYPE_SET_PRODUCTION_INFO);
    f.modals->queueButtons({QDialogButtonBox::Yes});
    QTest::mouseClick(f.ui->pushButtonProdInfoWrite, Qt::LeftButton);

    // Even in the silent row the simulator holds the string, which is why the serial below still
    // advances.
    QCOMPARE(f.motor->productionInfo(), text.toUtf8());
    QCOMPARE(QSettings().value(QStringLiteral("serial")).toInt(), serialAfter);
    // The name is kept under the key "app_nane" as it stands.
    QCOMPARE(QSettings().value(QStringLiteral("app_nane")).toString(), QStringLiteral("A"));
    // In the silent row an error box follows the Yes/No question.
    QCOMPARE(f.modals->seen().size(), silent ? 2 : 1);
    if (silent) {
        QCOMPARE(f.modals->seen().at(1).title, QStringLiteral("Error"));
        QCOMPARE(f.modals->seen().at(1).text, QStringLiteral("Failed to write production info"));
        QCOMPARE(f.modals->seen().at(1).icon, QMessageBox::Warning);
        // The fault is cleared so that the action page's read of the production info below gets an
        // answer.
        f.motor->setFault(MotorSimulator::Fault::None);
    }
    // Said where it stays, the outcome in a word.
    if (silent)
        QVERIFY2(f.window->resultLine().startsWith(
                     QStringLiteral("\u2716 Failed: Production info not written: no reply")),
                 qPrintable(f.window->resultLine()));
    else
        QCOMPARE(f.window->resultLine(),
                 QStringLiteral("\u2714 Done: Production info written: ") + text);
    // Back on the action page, which reads the production info again.
    QTRY_COMPARE(f.currentPage(), int(FlashLoader::PageAction));
    // Returning to the action page triggers a fresh read, which must show exactly the string just
    // written.
    QTRY_COMPARE_WITH_TIMEOUT(f.ui->lineEditProductionInfo->text(), text, 5000);
}

void TestProduction::serialFromTheStationsCounter()
{
    // The station's counter where an older version left it: in the window's setting.
    QSettings().setValue(QStringLiteral("serial"), 41);
    openPage();
    // The counter left in the settings is what the page shows.
    QCOMPARE(f.ui->spinBoxProdInfoSerial->value(), 41);
    // zel-cli on the same station takes 41 while the page shows it.
    {
        // A second store on the same file, as another tool on the station would open it. The scope
        // closes it before the window writes.
        auto store = RecordStore::sqlite(recordFile());
        QSettings settings;
        // take hands out 41 and advances the shared counter. The window has to notice this when it
        // writes, even though its field still shows 41.
        const RecordStore::Allocation taken = Serials::take(*store, settings, QString(), 99999999);
        QCOMPARE(taken.serial, 41);
    }
    f.modals->queueButtons({QDialogButtonBox::Yes});
    QTest::mouseClick(f.ui->pushButtonProdInfoWrite, Qt::LeftButton);
    // The window takes the counter's next as it writes: 42, not 41 again.
    QVERIFY2(f.motor->productionInfo().endsWith(" S00000042"),
             f.motor->productionInfo().constData());
    // 42 is written and 43 stored as the next serial.
    QCOMPARE(QSettings().value(QStringLiteral("serial")).toInt(), 43);
    auto store = RecordStore::sqlite(recordFile());
    const auto records = store->history({std::nullopt, 0});
    QVERIFY(records);
    // The write leaves exactly one record, carrying serial 42.
    QCOMPARE(records->size(), 1);
    QCOMPARE(records->at(0).serial, std::optional<qint64>(42));
    QCOMPARE(store->nextSerial(), std::optional<qint64>(43));
    // The page, entered again, shows the next.
    QTRY_COMPARE(f.currentPage(), int(FlashLoader::PageAction));
    QTest::mouseClick(f.ui->button_production, Qt::LeftButton);
    QTRY_COMPARE(f.currentPage(), int(FlashLoader::PageProduction));
    // Re-entering the page reloads the counter rather than keeping the old field value.
    QCOMPARE(f.ui->spinBoxProdInfoSerial->value(), 43);
}

void TestProduction::serialBeyondThePageIsRefused()
{
    // zel-cli took the station's counter past what the page's field holds.
    QSettings().setValue(QStringLiteral("serial"), 100000000);
    openPage();
    // The field is clamped to its maximum, and the status bar explains why.
    QCOMPARE(f.ui->spinBoxProdInfoSerial->value(), 99999999);
    const QString why = QStringLiteral("serial 100000000 does not fit the production page's serial "
                                       "field (at most 99999999)");
    QVERIFY2(f.window->statusBar()->currentMessage().startsWith(why),
             qPrintable(f.window->statusBar()->currentMessage()));
    f.modals->queueButtons({QDialogButtonBox::Yes});
    QTest::mouseClick(f.ui->pushButtonProdInfoWrite, Qt::LeftButton);
    // The refusal comes after the Yes: no command is sent, a second box gives the reason and the
    // page stays open.
    QCOMPARE(f.blocksSent(CMD_TYPE_SET_PRODUCTION_INFO), 0);
    QCOMPARE(f.modals->seen().size(), 2);
    QCOMPARE(f.modals->seen().at(1).text,
             QStringLiteral("Nothing was sent to the motor: the next serial does not fit."));
    QVERIFY2(f.modals->seen().at(1).informative.startsWith(why),
             qPrintable(f.modals->seen().at(1).informative));
    QCOMPARE(f.currentPage(), int(FlashLoader::PageProduction));
    // Nothing used up.
    auto store = RecordStore::sqlite(recordFile());
    QSettings settings;
    // The counter is still 100000000, so the refused write consumed nothing.
    QCOMPARE(Serials::next(*store, settings), std::optional<qint64>(100000000));
}

void TestProduction::secureCommand_data()
{
    QTest::addColumn<int>("command"); // combo index
    QTest::addColumn<QString>("key"); // typed over the nonce; "right": the motor's key; null: as is
    QTest::addColumn<QString>("box"); // empty: none
    // Index 0 is sent as command code 1; index 3, Erase UCB, is sent as code 4.
    QTest::newRow("right key") << 0 << "right" << QString();
    QTest::newRow("right key, Erase UCB") << 3 << "right" << QString();
    // The dialog comes prefilled with the nonce. Accepting it unchanged sends the nonce as the
    // key, which the motor rejects.
    QTest::newRow("the nonce as it came up") << 1 << QString() << FailedToExecute;
    QTest::newRow("wrong key") << 1 << "0x12345678" << FailedToExecute;
}

void TestProduction::secureCommand()
{
    QFETCH(int, command);
    QFETCH(QString, key);
    QFETCH(QString, box);
    openPage();
    // A fixed nonce keeps the dialog predictable: 0x1234 zero-filled to eight hex digits is
    // "00001234".
    const quint32 nonce = 0x1234;
    f.motor->setNextNonce(nonce);
    f.ui->comboBox_secure_cmd->setCurrentIndex(command);
    // For the "right" row the simulator's unlock key is computed for this nonce and written in hex
    // without a prefix. The other rows use the key column unchanged.
    const QString typed =
        key == QLatin1String("right") ? QString::number(MotorSimulator::unlockKey(nonce), 16) : key;
    f.modals->queueTexts({typed});
    QTest::mouseClick(f.ui->pushButton_ExecuteSecureCmd, Qt::LeftButton);

    // The nonce, zero-filled, in the dialog's label and as its text.
    QVERIFY(!f.modals->seen().isEmpty());
    QCOMPARE(f.modals->seen().at(0).title, QStringLiteral("Please insert unlock key"));
    QCOMPARE(f.modals->seen().at(0).text, QStringLiteral("Nonce 00001234: type the unlock key"));
    QCOMPARE(f.modals->seen().at(0).value, QStringLiteral("00001234"));
    QCOMPARE(f.modals->seen().size(), box.isEmpty() ? 1 : 2);
    if (!box.isEmpty()) {
        QCOMPARE(f.modals->seen().at(1).text, box);
        QCOMPARE(f.modals->seen().at(1).title, QStringLiteral("Error"));
    }
    // What went out: the command code and the key as typed.
    const auto blocks = blocksOnBus(f.bus);
    QByteArray secure;
    for (const QByteArray &block : blocks) {
        if (commandField(block).startsWith(char(CMD_TYPE_SECURE_PERFORM)))
            secure = commandField(block);
    }
    // Six bytes: the command type, the command code (index plus one) and the 32-bit key in
    // little-endian order.
    QCOMPARE(secure.size(), 6);
    QCOMPARE(int(quint8(secure[1])), command + 1);
    const quint32 sentKey = qFromLittleEndian<quint32>(secure.constData() + 2);
    // A null key expects the nonce itself. Any other key expects the typed text read as
    // hexadecimal.
    QCOMPARE(sentKey, key.isNull() ? nonce : typed.toUInt(nullptr, 16));
    if (box.isEmpty()) {
        // An accepted key runs exactly one command. Erase UCB leaves the flash unprotected; the
        // other commands only disable protection temporarily.
        QCOMPARE(f.motor->performedSecureCommands(), QVector<quint8>{quint8(command + 1)});
        QCOMPARE(f.motor->flashProtection(),
                 command == 3 ? MotorSimulator::FlashProtection::Unprotected
                              : MotorSimulator::FlashProtection::TemporarilyDisabled);
    } else {
        // A rejected key runs nothing and leaves the flash protected.
        QVERIFY(f.motor->performedSecureCommands().isEmpty());
        QCOMPARE(f.motor->flashProtection(), MotorSimulator::FlashProtection::Protected);
    }
}

void TestProduction::keysThatAreNotNumbers_data()
{
    QTest::addColumn<QString>("typed");
    QTest::newRow("empty") << "";
    QTest::newRow("not hexadecimal") << "key";
    // Nine hex digits: 0x100000000 is one more than the largest 32-bit value.
    QTest::newRow("wider than 32 bits") << "100000000";
}

void TestProduction::keysThatAreNotNumbers()
{
    QFETCH(QString, typed);
    openPage();
    const quint32 nonce = 0xbeef;
    f.motor->setNextNonce(nonce);
    // The wrong text, then the right key for the same nonce.
    const QString right = QString::number(MotorSimulator::unlockKey(nonce), 16);
    // First the bad text is queued, then the right key for the same nonce, which answers the
    // dialog when it is asked again.
    f.modals->queueTexts({typed, right});
    QTest::mouseClick(f.ui->pushButton_ExecuteSecureCmd, Qt::LeftButton);
    QCOMPARE(f.modals->seen().size(), 3); // the key, the box, the key again
    const ModalAnswerer::Seen box = f.modals->seen().at(1);
    QCOMPARE(box.title, QStringLiteral("Error"));
    QCOMPARE(box.text, QStringLiteral("Not a hex number"));
    QCOMPARE(box.icon, QMessageBox::Warning);
    QCOMPARE(box.buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
    const ModalAnswerer::Seen again = f.modals->seen().at(2);
    QCOMPARE(again.title, QStringLiteral("Please insert unlock key"));
    QCOMPARE(again.text, QStringLiteral("Nonce 0000beef: type the unlock key"));
    // The dialog asked again keeps the bad text for editing.
    QCOMPARE(again.value, typed); // to correct, not to type again
    // Only one nonce request is made; the retry reuses the same nonce.
    QCOMPARE(f.blocksSent(CMD_TYPE_GET_NONCE), 1);
    // One command went out, with the right key: the wrong entry sent nothing.
    QCOMPARE(f.blocksSent(CMD_TYPE_SECURE_PERFORM), 1);
    QByteArray secure;
    for (const QByteArray &block : blocksOnBus(f.bus)) {
        if (commandField(block).startsWith(char(CMD_TYPE_SECURE_PERFORM)))
            secure = commandField(block);
    }
    QCOMPARE(secure.size(), 6);
    QCOMPARE(qFromLittleEndian<quint32>(secure.constData() + 2), MotorSimulator::unlockKey(nonce));
    QCOMPARE(f.motor->performedSecureCommands().size(), 1);
    // The status bar names the command chosen in the combo box.
    QCOMPARE(f.window->statusBar()->currentMessage(),
             QStringLiteral("Secure command executed: %1")
                 .arg(f.ui->comboBox_secure_cmd->currentText()));

    // Cancelled when asked again: nothing is sent, and nothing more is said.
    f.modals->clear();
    f.motor->setNextNonce(nonce);
    // Only the bad text is queued. After the error box, the dialog asked again finds no answer and
    // is cancelled, so the dialog texts stop there.
    f.modals->queueTexts({typed});
    QTest::mouseClick(f.ui->pushButton_ExecuteSecureCmd, Qt::LeftButton);
    QCOMPARE(f.modals->texts(),
             (QStringList{QStringLiteral("Nonce 0000beef: type the unlock key"),
                          QStringLiteral("Not a hex number"),
                          QStringLiteral("Nonce 0000beef: type the unlock key")}));
    // The count is still 1 from the first round.
    QCOMPARE(f.blocksSent(CMD_TYPE_SECURE_PERFORM), 1);
}

void TestProduction::noNonceNoCommand()
{
    openPage();
    // The nonce request goes unanswered, so there is nothing to build a key from.
    f.motor->setFault(MotorSimulator::Fault::NoReply, CMD_TYPE_GET_NONCE);
    QTest::mouseClick(f.ui->pushButton_ExecuteSecureCmd, Qt::LeftButton);
    // The only dialog is the error; the key dialog never opens.
    QCOMPARE(f.modals->texts(), QStringList{QStringLiteral("Failed authenticating")});
    QCOMPARE(f.modals->seen().at(0).title, QStringLiteral("Error"));
    QCOMPARE(f.blocksSent(CMD_TYPE_SECURE_PERFORM), 0);

    // A cancelled key dialog sends nothing either.
    f.motor->setFault(MotorSimulator::Fault::None);
    f.modals->clear();
    // No answer is queued, so the key dialog that opens is cancelled.
    QTest::mouseClick(f.ui->pushButton_ExecuteSecureCmd, Qt::LeftButton);
    QCOMPARE(f.modals->seen().size(), 1);
    QCOMPARE(f.blocksSent(CMD_TYPE_SECURE_PERFORM), 0);
}

void TestProduction::clicksAndCloseDuringTheWrite()
{
    HangGuard hang(60, "clicks and close during the production write");
    // The motor answers everything late: the release's restart of the numbering (the cancelled
    // write went unanswered) must wait long enough for its echo.
    f.timing.oldSwitchMs = 1500;
    openPage();
    f.ui->spinBoxProdInfoSerial->setValue(7);
    // Each reply arrives 400 ms late, so the first write stays pending while the trigger clicks
    // and closes.
    f.motor->setReplyLatency(400);
    f.modals->queueButtons({QDialogButtonBox::Yes});
    QElapsedTimer sinceClose;
    // The trigger fires once the first write is on the bus. It clicks Write and the secure command
    // again, then closes the window while the write is still unanswered.
    f.onceWhen([this] { return f.blocksSent(CMD_TYPE_SET_PRODUCTION_INFO) == 1; },
               [&] {
                   // Another write and a secure command: turned away while the write waits.
                   QTest::mouseClick(f.ui->pushButtonProdInfoWrite, Qt::LeftButton);
                   QTest::mouseClick(f.ui->pushButton_ExecuteSecureCmd, Qt::LeftButton);
                   sinceClose.start();
                   f.window->close();
               });
    // The first click is posted to the event loop started below. The button is the context, so the
    // call is dropped if the button no longer exists.
    QTimer::singleShot(0, f.ui->pushButtonProdInfoWrite, [this] {
        QTest::mouseClick(f.ui->pushButtonProdInfoWrite, Qt::LeftButton);
    });
    // The loop must end on its own, returning 0, within 30 s.
    QCOMPARE(WindowFixture::runEventLoop(30000), 0);
    // Closing must finish within 2 s, even though the motor's replies keep coming late.
    QVERIFY(sinceClose.elapsed() < 2000);
    // One write and no nonce request: the clicks made during the write were turned away without
    // sending anything.
    QCOMPARE(f.blocksSent(CMD_TYPE_SET_PRODUCTION_INFO), 1);
    QCOMPARE(f.blocksSent(CMD_TYPE_GET_NONCE), 0);
    // The string went out: its serial is used up.
    QCOMPARE(QSettings().value(QStringLiteral("serial")).toInt(), 8);
    // The turned-away clicks raised no dialog of their own.
    QCOMPARE(f.modals->seen().size(), 1); // the question alone
    // Exactly one reset is sent during the close.
    QCOMPARE(f.resetsSent(), 1);
}

QTEST_MAIN(TestProduction)
#include "tst_production.moc"
