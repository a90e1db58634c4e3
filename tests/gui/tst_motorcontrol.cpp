// The motor-control page from the admin's clicks against the simulated motor: the control
// connection, the telemetry and the message log filling from the bus, and the motor's poll
// started, steered, stopped and ended by leaving the page.
#include "motorcontrolpage.h"
#include "canmessagelog.h"
#include "coiltraces.h"
#include "deferredtexts.h"
#include "hangguard.h"
#include "windowfixture.h"
#include "workgate.h"
#include "zelcommunication.h"

#include <QHeaderView>
#include <QStyle>
#include <QtTest>

namespace {
QString admin()
{
    return QString::fromLatin1(WindowFixture::AdminPassword);
}

QByteArray hex(const char *text)
{
    return QByteArray::fromHex(text);
}

const QString IntervalWarning =
    QStringLiteral("Wrong interval: give the time between two control messages in milliseconds, "
                   "a whole number from 1 to 60000.");
} // namespace

class TestMotorControl : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase() { WindowFixture::initTestCase(); }
    void init();
    void cleanup();

    void controlIsOfferedToAdminsOnly_data();
    void controlIsOfferedToAdminsOnly();
    void openControlShowsTheMotorsTelemetry_data();
    void openControlShowsTheMotorsTelemetry();
    void startPollsTheMotorAndStopEndsIt();
    void pollFollowsThePageAsItIsChanged();
    void leavingThePageStopsThePoll_data();
    void leavingThePageStopsThePoll();
    void badPollSettingsAreExplained_data();
    void badPollSettingsAreExplained();
    void logRowsPerIdentifier();
    void changedTelemetryBaseTakesEffectWithTheNextFrame();
    void logColumnsCanBeRead();
    void clicksAndLeavingWhileControlOpens_data();
    void clicksAndLeavingWhileControlOpens();

private:
    // An admin opens the control connection at bitRate against a motor sending telemetry.
    void openControl(int bitRate = 125000, bool motor = true);
    QString cell(int row, int column) const
    {
        const QTableWidgetItem *item = f.ui->tableWidget_2->item(row, column);
        return item ? item->text() : QString();
    }
    QString logCell(int row, int column) const
    {
        const QTableWidgetItem *item = f.ui->tableWidget->item(row, column);
        return item ? item->text() : QString();
    }
    int pollsSent(uint32_t id = 0x12) const
    {
        int n = 0;
        for (const auto &r : f.bus->records())
            n += r.frame.frameId() == id && r.frame.payload() != hex("000040");
        return n;
    }
    // A poll handed to the adapter just before the poll stopped may still wait in its queue for
    // the adapter's next turn: it goes out, and the count starts after it.
    int pollsOnceQueueEmpties() const
    {
        QTest::qWait(10);
        return pollsSent();
    }
    // Waits for the page to show what the frames brought: it does so at a display's pace.
    bool shown() const { return !f.window->motorControlPage()->texts()->pending(); }
    void inject(uint32_t id, const QByteArray &payload)
    {
        QCanBusFrame frame(id, payload);
        frame.setExtendedFrameFormat(id > 0x7FF);
        f.bus->injectFrame(frame);
    }

    WindowFixture f;
};

void TestMotorControl::init()
{
    f.init(QStringLiteral("control"));
}

void TestMotorControl::cleanup()
{
    f.cleanup();
}

void TestMotorControl::openControl(int bitRate, bool motor)
{
    if (motor) {
        f.startMotor(bitRate);
        f.motor->setTelemetryPeriod(20);
    }
    f.createWindow(admin());
    f.selectBitRate(bitRate);
    QTest::mouseClick(f.ui->pushButton_openControl, Qt::LeftButton);
    QTRY_COMPARE(f.currentPage(), int(FlashLoader::PageMotorControl));
}

void TestMotorControl::controlIsOfferedToAdminsOnly_data()
{
    QTest::addColumn<QString>("argument");
    QTest::addColumn<bool>("offered");
    QTest::newRow("admin") << admin() << true;
    QTest::newRow("no argument") << QString() << false;
    QTest::newRow("wrong password") << "Zel#pro" << false;
}

void TestMotorControl::controlIsOfferedToAdminsOnly()
{
    QFETCH(QString, argument);
    QFETCH(bool, offered);
    f.createWindow(argument);
    QCOMPARE(f.ui->groupBox_control->isVisible(), offered);
    QCOMPARE(f.ui->pushButton_openControl->isVisible(), offered);
    QCOMPARE(f.ui->frame_coil_test->isVisible(), offered);
    QCOMPARE(f.ui->pushButton_open_coil_test->isVisible(), offered);
    QVERIFY(f.ui->pushButton_openConfiguration->isVisible());
}

void TestMotorControl::openControlShowsTheMotorsTelemetry_data()
{
    QTest::addColumn<int>("bitRate");
    QTest::addColumn<bool>("inBootloaderBefore"); // an identified motor, then Back
    QTest::newRow("125 kbit/s") << 125000 << false;
    QTest::newRow("500 kbit/s") << 500000 << false;
    QTest::newRow("motor left in its bootloader") << 125000 << true;
}

void TestMotorControl::openControlShowsTheMotorsTelemetry()
{
    QFETCH(int, bitRate);
    QFETCH(bool, inBootloaderBefore);
    f.startMotor(bitRate);
    f.motor->setTelemetryPeriod(20);
    f.createWindow(admin());
    f.selectBitRate(bitRate);
    if (inBootloaderBefore) {
        f.openConfiguration();
        QTRY_COMPARE_WITH_TIMEOUT(f.ui->lineEditAppVersion->text(),
                                  QString::fromLatin1(WindowFixture::MotorVersion), 5000);
        QTest::mouseClick(f.ui->pushButton_Back, Qt::LeftButton);
        QCOMPARE(f.motor->mode(), MotorSimulator::Mode::Bootloader);
    }
    const int requestsBefore = f.bootRequests();
    QTest::mouseClick(f.ui->pushButton_openControl, Qt::LeftButton);
    QTRY_COMPARE(f.currentPage(), int(FlashLoader::PageMotorControl));
    QCOMPARE(f.window->link()->bitRate(), uint32_t(bitRate));
    // No boot-mode request; a motor this run left in its bootloader runs its application again.
    QCOMPARE(f.bootRequests(), requestsBefore);
    QCOMPARE(f.resetsSent(), inBootloaderBefore ? 1 : 0);
    QTRY_COMPARE(f.motor->mode(), MotorSimulator::Mode::Application);
    QCOMPARE(f.ui->lineEdit_CANID->text(), QStringLiteral("0x12"));
    QVERIFY(f.modals->seen().isEmpty());

    // Every message of the motor fills its cells; an idle motor, not yet polled.
    QTRY_VERIFY_WITH_TIMEOUT(!cell(13, 5).isEmpty(), 3000); // message 8, the last
    QCOMPARE(cell(0, 1), QStringLiteral("0"));
    QCOMPARE(cell(3, 1), QStringLiteral("Not Enabeled"));
    QCOMPARE(cell(4, 1), QStringLiteral("Idle"));
    QCOMPARE(cell(0, 3), QStringLiteral("48")); // DC voltage
    QVERIFY(f.ui->lblRPM->text().endsWith(QLatin1String(" RPM")));
    QVERIFY(f.ui->lblPower->text().endsWith(QLatin1String(" W")));
    QVERIFY(f.ui->lblError->text().startsWith(QLatin1String("E: ")));
    // The log: one row per identifier, telemetry and announcement alike.
    QStringList ids;
    for (int r = 0; r < f.ui->tableWidget->rowCount(); ++r)
        ids << logCell(r, 0);
    for (const char *id : {"0x64", "0x65", "0x66", "0x67", "0x68", "0x69", "0x6a", "0x6b", "0x6c"})
        QVERIFY2(ids.count(QLatin1String(id)) == 1, qPrintable(ids.join(' ')));
    QCOMPARE(ids.indexOf("0x65"), ids.indexOf("0x64") + 1);
    QTRY_VERIFY(logCell(ids.indexOf("0x64"), 2).toInt() >= 2);
}

void TestMotorControl::startPollsTheMotorAndStopEndsIt()
{
    openControl();
    f.ui->spinBox_control_value->setValue(1234);
    f.ui->comboBox_SW_enable->setCurrentIndex(1);      // ON
    f.ui->comboBox_control_mode->setCurrentIndex(2);   // SPEED
    f.ui->comboBox_mode_selection->setCurrentIndex(1); // BOOST
    f.ui->lineEdit_interval->setText(QStringLiteral("10"));
    QCOMPARE(f.ui->pushButton_start->text(), QStringLiteral("START"));

    QTest::mouseClick(f.ui->pushButton_start, Qt::LeftButton);
    QCOMPARE(f.ui->pushButton_start->text(), QStringLiteral("STOP"));
    QVERIFY(f.window->motorControlPage()->pollTimer()->isActive());
    QCOMPARE(f.window->motorControlPage()->pollTimer()->interval(), 10);
    // The motor's telemetry shows what it was told.
    QTRY_COMPARE_WITH_TIMEOUT(cell(0, 1), QStringLiteral("1234"), 3000);
    QTRY_COMPARE(cell(4, 1), QStringLiteral("Run"));
    QCOMPARE(cell(1, 1), QStringLiteral("Speed"));
    QCOMPARE(cell(2, 1), QStringLiteral("Boost"));
    QCOMPARE(cell(3, 1), QStringLiteral("Enabeled"));
    QCOMPARE(f.motor->lastControlMessage(), hex("D20426"));
    QTRY_VERIFY(pollsSent() >= 3);
    QVERIFY(f.modals->seen().isEmpty());

    QTest::mouseClick(f.ui->pushButton_start, Qt::LeftButton);
    QCOMPARE(f.ui->pushButton_start->text(), QStringLiteral("START"));
    QVERIFY(!f.window->motorControlPage()->pollTimer()->isActive());
    const int polls = pollsOnceQueueEmpties();
    QTest::qWait(60);
    QCOMPARE(pollsSent(), polls);
}

void TestMotorControl::pollFollowsThePageAsItIsChanged()
{
    openControl();
    f.ui->lineEdit_interval->setText(QStringLiteral("5"));
    QTest::mouseClick(f.ui->pushButton_start, Qt::LeftButton);
    QTRY_COMPARE(f.motor->lastControlMessage(), hex("000000"));
    // Read at every tick: value, mode, debug mode, frame format, even the identifier.
    f.ui->spinBox_control_value->setValue(-2);
    f.ui->comboBox_mode_selection->setCurrentIndex(1);
    f.ui->comboBox_control_mode->setCurrentIndex(2);
    f.ui->comboBox_debug->setCurrentIndex(1);
    QTRY_COMPARE(f.motor->lastControlMessage(), hex("FEFF86"));
    f.ui->checkBox_ExtendedFrame->setChecked(true);
    f.ui->lineEdit_CANID->setText(QStringLiteral("0x7ab"));
    QTRY_VERIFY(pollsSent(0x7AB) > 0);
    for (const auto &r : f.bus->records()) {
        if (r.frame.frameId() == 0x7AB)
            QVERIFY(r.frame.hasExtendedFrameFormat());
    }
    // An identifier that no longer parses stops the poll, with the reason.
    f.ui->lineEdit_CANID->setText(QStringLiteral("0xzz"));
    QTRY_COMPARE(f.modals->texts(), QStringList{QStringLiteral("Wrong CANID")});
    QVERIFY(!f.window->motorControlPage()->pollTimer()->isActive());
    QCOMPARE(f.ui->pushButton_start->text(), QStringLiteral("START"));
}

void TestMotorControl::leavingThePageStopsThePoll_data()
{
    QTest::addColumn<QString>("leave");
    QTest::newRow("Back") << "Back";
    QTest::newRow("Exit") << "Exit";
    QTest::newRow("close") << "close";
}

void TestMotorControl::leavingThePageStopsThePoll()
{
    QFETCH(QString, leave);
    HangGuard hang(60, QTest::currentDataTag());
    openControl();
    f.ui->lineEdit_interval->setText(QStringLiteral("5"));
    QTest::mouseClick(f.ui->pushButton_start, Qt::LeftButton);
    QTRY_VERIFY(pollsSent() >= 2);

    if (leave == QLatin1String("Back")) {
        QTest::mouseClick(f.ui->pushButton_Back, Qt::LeftButton);
        QTRY_COMPARE(f.currentPage(), int(FlashLoader::PageConnection));
    } else if (leave == QLatin1String("Exit")) {
        QTimer::singleShot(0, f.ui->pushButton_Exit,
                           [this] { QTest::mouseClick(f.ui->pushButton_Exit, Qt::LeftButton); });
        QCOMPARE(WindowFixture::runEventLoop(), 0);
    } else {
        f.window->close();
        QVERIFY(!f.window->isVisible());
    }
    QVERIFY(!f.window->motorControlPage()->pollTimer()->isActive());
    QCOMPARE(f.ui->pushButton_start->text(), QStringLiteral("START"));
    const int polls = pollsOnceQueueEmpties();
    QTest::qWait(50);
    QCOMPARE(pollsSent(), polls);
    QCOMPARE(f.resetsSent(), 0); // the motor ran its application all along
    QVERIFY(f.modals->seen().isEmpty());
}

void TestMotorControl::badPollSettingsAreExplained_data()
{
    QTest::addColumn<QString>("interval");
    QTest::addColumn<QString>("canId");
    QTest::addColumn<QString>("message");
    QTest::newRow("empty interval") << ""
                                    << "0x12" << IntervalWarning;
    QTest::newRow("letters") << "fast"
                             << "0x12" << IntervalWarning;
    QTest::newRow("fraction") << "2.5"
                              << "0x12" << IntervalWarning;
    QTest::newRow("zero") << "0"
                          << "0x12" << IntervalWarning;
    QTest::newRow("negative") << "-10"
                              << "0x12" << IntervalWarning;
    QTest::newRow("above a minute") << "60001"
                                    << "0x12" << IntervalWarning;
    QTest::newRow("identifier not hexadecimal") << "20"
                                                << "0x1g"
                                                << "Wrong CANID";
    QTest::newRow("identifier wider than 16 bits") << "20"
                                                   << "0x12345"
                                                   << "Wrong CANID";
    QTest::newRow("negative identifier") << "20"
                                         << "-12"
                                         << "Wrong CANID";
}

void TestMotorControl::badPollSettingsAreExplained()
{
    QFETCH(QString, interval);
    QFETCH(QString, canId);
    QFETCH(QString, message);
    openControl();
    f.ui->lineEdit_interval->setText(interval);
    f.ui->lineEdit_CANID->setText(canId);
    QTest::mouseClick(f.ui->pushButton_start, Qt::LeftButton);
    QCOMPARE(f.modals->texts(), QStringList{message});
    QCOMPARE(f.modals->seen().first().title, QStringLiteral("Error"));
    QVERIFY(!f.window->motorControlPage()->pollTimer()->isActive());
    QCOMPARE(f.ui->pushButton_start->text(), QStringLiteral("START"));
    QTest::qWait(30);
    QCOMPARE(pollsSent(), 0);
}

void TestMotorControl::logRowsPerIdentifier()
{
    openControl(125000, false); // no motor: only the frames below
    inject(0x181, hex("0102"));
    inject(0x41, hex("0000C03F000000BF")); // coil traces: drawn, never logged
    inject(0x7, QByteArray());
    inject(0x44, hex("0000C03F000000BF"));
    QTRY_COMPARE(f.ui->tableWidget->rowCount(), 2);
    QTRY_VERIFY(shown());
    QCOMPARE(logCell(0, 0), QStringLiteral("0x181"));
    QCOMPARE(logCell(0, 1), QStringLiteral("0102"));
    QCOMPARE(logCell(0, 2), QStringLiteral("0"));
    QCOMPARE(logCell(0, 3), QStringLiteral("-"));
    QCOMPARE(logCell(1, 0), QStringLiteral("0x7"));
    QCOMPARE(logCell(1, 1), QString());

    QTest::qWait(30);
    inject(0x181, hex("03"));
    QTRY_COMPARE(logCell(0, 2), QStringLiteral("1"));
    QTRY_VERIFY(shown());
    QCOMPARE(logCell(0, 1), QStringLiteral("03"));
    bool number = false;
    const int interval = logCell(0, 3).toInt(&number);
    QVERIFY2(number && interval >= 30, qPrintable(logCell(0, 3)));
    QCOMPARE(f.ui->tableWidget->rowCount(), 2);
    QCOMPARE(logCell(1, 2), QStringLiteral("0"));

    // The traces reached the coil test, and nothing else.
    QCOMPARE(f.window->coilTraces()->sampleCount(1), 1);
    QCOMPARE(f.window->coilTraces()->sampleCount(4), 1);
    for (int r = 0; r < f.ui->tableWidget_2->rowCount(); ++r) {
        for (int c : {1, 3, 5})
            QVERIFY(cell(r, c).isEmpty());
    }
}

void TestMotorControl::changedTelemetryBaseTakesEffectWithTheNextFrame()
{
    openControl(125000, false);
    const QByteArray m0 = hex("10278588FF341264");
    inject(0x200, m0);
    QTRY_COMPARE(f.ui->tableWidget->rowCount(), 1);
    QTRY_VERIFY(shown());
    QVERIFY(cell(0, 1).isEmpty()); // 0x200 is not telemetry for base 0x64

    f.ui->lineEdit_CANID_2->setText(QStringLiteral("0x200"));
    inject(0x200, m0);
    QTRY_COMPARE(cell(0, 1), QStringLiteral("10000"));
    QTRY_VERIFY(shown());
    QCOMPARE(cell(6, 1), QStringLiteral("466"));
    QCOMPARE(f.ui->lblTorque->text(), QStringLiteral("-120 Nm"));
    QCOMPARE(f.ui->lblRPM->text(), QStringLiteral("466 RPM"));
    // Base + 2 is the warning message now; the old base is just another identifier.
    inject(0x202, hex("0500800000000000"));
    inject(0x64, hex("0000"));
    QTRY_COMPARE(f.ui->tableWidget->rowCount(), 3);
    QTRY_VERIFY(shown());
    QCOMPARE(cell(10, 1), QStringLiteral("0,2,23,"));
    QCOMPARE(f.ui->lblWarning->text(), QStringLiteral("W: 0,2,23,"));
    QCOMPARE(cell(0, 1), QStringLiteral("10000"));
}

void TestMotorControl::logColumnsCanBeRead()
{
    openControl(125000, false);
    QTableWidget *log = f.ui->tableWidget;
    QHeaderView *header = log->horizontalHeader();
    const QFontMetrics metrics(log->font());
    const int margin =
        2 * (log->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, log) + 1);
    const char *const widest[] = {"0xffff", "ffffffffffffffff", "99999", "99999"};
    for (int c = 0; c < 4; ++c) {
        QVERIFY2(log->columnWidth(c) >= header->sectionSizeHint(c),
                 qPrintable(log->horizontalHeaderItem(c)->text()));
        QVERIFY(log->columnWidth(c) >=
                metrics.horizontalAdvance(QLatin1String(widest[c])) + margin);
    }
    QCOMPARE(log->horizontalHeaderItem(3)->text(), QStringLiteral("interval"));
}

void TestMotorControl::clicksAndLeavingWhileControlOpens_data()
{
    QTest::addColumn<QString>("during");
    QTest::newRow("other open buttons") << "clicks";
    QTest::newRow("close") << "close";
    QTest::newRow("Exit") << "Exit";
}

void TestMotorControl::clicksAndLeavingWhileControlOpens()
{
    QFETCH(QString, during);
    HangGuard hang(60, QTest::currentDataTag());
    f.startMotor(125000);
    f.createWindow(admin());
    f.bus->setConnectDelay(during == QLatin1String("clicks") ? 300 : -1);

    QElapsedTimer sinceLeave;
    int turnedAway = 0;
    f.onceWhen([this] { return f.window->link()->busy(); },
               [&] {
                   if (during == QLatin1String("clicks")) {
                       for (const char *slot : {"on_pushButton_openConfiguration_clicked",
                                                "on_pushButton_openControl_clicked",
                                                "on_pushButton_open_coil_test_clicked"}) {
                           QVERIFY(QMetaObject::invokeMethod(f.window.get(), slot));
                           ++turnedAway;
                       }
                       QCOMPARE(f.window->workGate()->running(), QStringLiteral("Open Control"));
                       return;
                   }
                   sinceLeave.start();
                   if (during == QLatin1String("close"))
                       f.window->close();
                   else
                       QTest::mouseClick(f.ui->pushButton_Exit, Qt::LeftButton);
               });
    QTimer::singleShot(0, f.ui->pushButton_openControl,
                       [this] { QTest::mouseClick(f.ui->pushButton_openControl, Qt::LeftButton); });

    if (during == QLatin1String("clicks")) {
        QTRY_COMPARE_WITH_TIMEOUT(f.currentPage(), int(FlashLoader::PageMotorControl), 5000);
        QCOMPARE(turnedAway, 3);
        QCOMPARE(f.bootRequests(), 0);
        QCOMPARE(f.window->link()->bitRate(), 125000u);
        QVERIFY(f.modals->seen().isEmpty());
        return;
    }
    QCOMPARE(WindowFixture::runEventLoop(15000), 0);
    QVERIFY2(sinceLeave.isValid() && sinceLeave.elapsed() < 2000,
             qPrintable(QString::number(sinceLeave.elapsed())));
    QCOMPARE(f.currentPage(), int(FlashLoader::PageConnection));
    QVERIFY(f.modals->seen().isEmpty());
}

QTEST_MAIN(TestMotorControl)
#include "tst_motorcontrol.moc"
