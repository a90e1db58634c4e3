// The motor-control page from the admin's clicks against the simulated motor: the control
// connection, the telemetry and the message log filling from the bus (read, copied, never
// edited), and the motor's poll started, steered, stopped and ended by leaving the page, always
// with the drive switched off.
#include "canmessagelog.h"
#include "coiltraces.h"
#include "deferredtexts.h"
#include "hangguard.h"
#include "motorcontrolpage.h"
#include "telemetryplot.h"
#include "windowfixture.h"
#include "workgate.h"
#include "zelcommunication.h"

#include <QClipboard>
#include <QHeaderView>
#include <QLineEdit>
#include <QStyle>
#include <QtCharts/QValueAxis>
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

// The operator's command in the poll tests: drive on, speed mode, boost, at 1000. Switching the
// drive off keeps the modes and takes the value to 0.
const QByteArray Driving = QByteArray::fromHex("E80326");
const QByteArray DriveOff = QByteArray::fromHex("000006");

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
    void plotFollowsTheTelemetry();
    void openControlShowsTheMotorsTelemetry_data();
    void openControlShowsTheMotorsTelemetry();
    void startPollsTheMotorAndStopEndsIt();
    void pollFollowsThePageAsItIsChanged();
    void stopAndLeavingSwitchTheDriveOff_data();
    void stopAndLeavingSwitchTheDriveOff();
    void driveOffWhileAWorkflowWaits_data();
    void driveOffWhileAWorkflowWaits();
    void badPollSettingsAreExplained_data();
    void badPollSettingsAreExplained();
    void logRowsPerIdentifier();
    void changedTelemetryBaseTakesEffectWithTheNextFrame();
    void logColumnsCanBeRead();
    void logShowsIdentifiersInFull();
    void logIsReadOnlyAndCopiesRows();
    void logColumnsGrowToTheirTexts();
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
    // The control messages on the motor's identifier, in the order they went on the wire.
    QVector<QByteArray> controlMessages() const
    {
        QVector<QByteArray> sent;
        for (const auto &r : f.bus->records()) {
            if (r.frame.frameId() == 0x12 && r.frame.payload() != hex("000040"))
                sent << r.frame.payload();
        }
        return sent;
    }
    // How many frames the window put on the bus: all but the motor's announcement and telemetry.
    int framesOfTheTool() const
    {
        int n = 0;
        for (const auto &r : f.bus->records()) {
            const uint32_t id = r.frame.frameId();
            n += id != ZelCommunication::AnnouncementId && (id < 0x64 || id > 0x6C);
        }
        return n;
    }
    void driveTheMotor()
    {
        f.ui->spinBox_control_value->setValue(1000);
        f.ui->comboBox_SW_enable->setCurrentIndex(1);      // ON
        f.ui->comboBox_control_mode->setCurrentIndex(2);   // SPEED
        f.ui->comboBox_mode_selection->setCurrentIndex(1); // BOOST
        f.ui->lineEdit_interval->setText(QStringLiteral("5"));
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
    void inject(uint32_t id, const QByteArray &payload, bool extended = false)
    {
        QCanBusFrame frame(id, payload);
        frame.setExtendedFrameFormat(extended || id > 0x7FF);
        f.bus->injectFrame(frame);
    }
    // The view's own measure of what a column shows (protected in QTableView).
    int contentWidth(int column) const
    {
        const QAbstractItemView *view = f.ui->tableWidget;
        return view->sizeHintForColumn(column);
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

void TestMotorControl::stopAndLeavingSwitchTheDriveOff_data()
{
    QTest::addColumn<QString>("leave");
    QTest::addColumn<bool>("started");
    for (const char *leave : {"STOP", "Back", "Exit", "close"})
        QTest::newRow(leave) << leave << true;
    for (const char *leave : {"Back", "Exit", "close"})
        QTest::newRow(qPrintable(QStringLiteral("%1, never started").arg(leave))) << leave << false;
}

void TestMotorControl::stopAndLeavingSwitchTheDriveOff()
{
    QFETCH(QString, leave);
    QFETCH(bool, started);
    HangGuard hang(60, QTest::currentDataTag());
    openControl();
    driveTheMotor();
    if (started) {
        QTest::mouseClick(f.ui->pushButton_start, Qt::LeftButton);
        QTRY_VERIFY(pollsSent() >= 2);
        QTRY_COMPARE(f.motor->lastControlMessage(), Driving);
    }

    if (leave == QLatin1String("STOP")) {
        QTest::mouseClick(f.ui->pushButton_start, Qt::LeftButton);
    } else if (leave == QLatin1String("Back")) {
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
    // On the wire before anything else runs: after Exit or a close the program ends here, and a
    // message left in the adapter's queue would never reach the motor.
    const QVector<QByteArray> sent = controlMessages();
    if (started) {
        QVERIFY(!sent.isEmpty());
        QCOMPARE(sent.last(), DriveOff);
        QCOMPARE(sent.count(DriveOff), 1);
    } else {
        QCOMPARE(framesOfTheTool(), 0); // to no identifier at all
    }
    QVERIFY(!f.window->motorControlPage()->pollTimer()->isActive());
    QCOMPARE(f.ui->pushButton_start->text(), QStringLiteral("START"));
    const int polls = pollsOnceQueueEmpties();
    QTest::qWait(50);
    QCOMPARE(pollsSent(), polls);
    QCOMPARE(controlMessages(), sent);
    if (started)
        QTRY_COMPARE(f.motor->lastControlMessage(), DriveOff);
    QCOMPARE(f.resetsSent(), 0); // the motor ran its application all along
    QVERIFY(f.modals->seen().isEmpty());
}

void TestMotorControl::driveOffWhileAWorkflowWaits_data()
{
    QTest::addColumn<QString>("wait"); // what the workflow's exchange waits for
    QTest::addColumn<QString>("leave");
    QTest::newRow("STOP, waiting for a reply") << "reply"
                                               << "STOP";
    QTest::newRow("close, waiting for a reply") << "reply"
                                                << "close";
    QTest::newRow("STOP, listening for the motor") << "announcement"
                                                   << "STOP";
    QTest::newRow("close, listening for the motor") << "announcement"
                                                    << "close";
}

void TestMotorControl::driveOffWhileAWorkflowWaits()
{
    QFETCH(QString, wait);
    QFETCH(QString, leave);
    HangGuard hang(60, QTest::currentDataTag());
    openControl(125000, false); // no motor: each wait runs its whole length unless cancelled
    driveTheMotor();
    QTest::mouseClick(f.ui->pushButton_start, Qt::LeftButton);
    QTRY_VERIFY(pollsSent() >= 2);

    bool waiting = false;
    bool waitEnded = false;
    int driveOffsWhileWaiting = 0;
    QObject context; // ends the connection with the test
    QObject::connect(f.bus, &SimCanBus::frameOnBus, &context, [&](const QCanBusFrame &frame, int) {
        if (frame.frameId() == 0x12 && frame.payload() == DriveOff)
            driveOffsWhileWaiting += waiting;
    });
    // A workflow of the window holds the link while the operator stops or closes.
    QTimer::singleShot(0, f.window.get(), [&] {
        WorkGate::Scope work(*f.window->workGate(), "test exchange");
        waiting = true;
        if (wait == QLatin1String("reply")) {
            QString version;
            f.window->link()->ReadApplicationVersion(version, 600);
        } else {
            f.window->link()->waitForAnnouncement(0x12, 600);
        }
        waiting = false;
        waitEnded = true;
    });
    f.onceWhen([&] { return f.window->link()->busyWith() == wait; },
               [&] {
                   if (leave == QLatin1String("STOP"))
                       QTest::mouseClick(f.ui->pushButton_start, Qt::LeftButton);
                   else
                       f.window->close();
               });

    if (leave == QLatin1String("STOP")) {
        QTRY_VERIFY_WITH_TIMEOUT(waitEnded, 3000);
        // During a wait for a reply the message goes out at once; the other waits keep the bus
        // for the workflow, and it follows as soon as the workflow has ended.
        QCOMPARE(driveOffsWhileWaiting, wait == QLatin1String("reply") ? 1 : 0);
    } else {
        // The close stops the workflow, then the window closes.
        QCOMPARE(WindowFixture::runEventLoop(5000), 0);
        QVERIFY(waitEnded);
        QVERIFY(!f.window->isVisible());
    }
    const QVector<QByteArray> sent = controlMessages();
    QCOMPARE(sent.count(DriveOff), 1);
    QCOMPARE(sent.last(), DriveOff);
    QVERIFY(!f.window->motorControlPage()->pollTimer()->isActive());
    QCOMPARE(f.ui->pushButton_start->text(), QStringLiteral("START"));
    QTest::qWait(30);
    QCOMPARE(controlMessages(), sent);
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

void TestMotorControl::plotFollowsTheTelemetry()
{
    openControl(125000, false);
    TelemetryPlot *plot = f.window->motorControlPage()->plot();
    QVERIFY(plot);
    QVERIFY(plot->isVisible());
    using TelemetryDecoder::Label;
    // Every quantity names its unit, in its series and on its axis.
    QCOMPARE(plot->axisOf(Label::RPM)->titleText(), QStringLiteral("RPM"));
    QCOMPARE(plot->axisOf(Label::Torque)->titleText(), QStringLiteral("Nm"));
    QCOMPARE(plot->axisOf(Label::Power)->titleText(), QStringLiteral("W"));

    inject(0x64, hex("10278588FF341264")); // torque -120 Nm, 466 RPM
    inject(0x65, hex("0000D2040000"));     // 1234 W
    QTRY_VERIFY(!plot->points(Label::RPM).isEmpty());
    QTRY_VERIFY(!plot->points(Label::Power).isEmpty());
    QCOMPARE(plot->points(Label::RPM).last().y(), 466.0);
    QCOMPARE(plot->points(Label::Torque).last().y(), -120.0);
    QCOMPARE(plot->points(Label::Power).last().y(), 1234.0);
    // The axis holds the value.
    QVERIFY(plot->axisOf(Label::RPM)->min() <= 466 && 466 <= plot->axisOf(Label::RPM)->max());

    // One point a refresh, however many frames came: the plot's cost does not follow the bus.
    const int before = plot->points(Label::RPM).size();
    for (int i = 0; i < 200; ++i)
        inject(0x64, hex("10278588FF341264"));
    QTRY_VERIFY(plot->points(Label::RPM).size() > before);
    QVERIFY(plot->points(Label::RPM).size() <= before + 2);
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

void TestMotorControl::logShowsIdentifiersInFull()
{
    openControl(125000, false);
    inject(0x1FFFFFFF, hex("00120013")); // the motor's announcement
    inject(0x64, hex("01"));
    inject(0x64, hex("02"), true); // the same number in 29 bits: another identifier
    inject(0x7, hex("03"));
    QTRY_COMPARE(f.ui->tableWidget->rowCount(), 4);
    QTRY_VERIFY(shown());
    const QStringList ids{logCell(0, 0), logCell(1, 0), logCell(2, 0), logCell(3, 0)};
    // Without leading zeros the two formats of 0x64 read alike; their rows stay apart.
    QCOMPARE(ids, (QStringList{"0x1fffffff", "0x64", "0x64", "0x7"}));
    QCOMPARE(logCell(1, 1), QStringLiteral("01"));
    QCOMPARE(logCell(2, 1), QStringLiteral("02"));

    // Identifiers beyond 16 bits share their low bits with a coil trace and with telemetry
    // message 0 (base 0x64), and are neither: they are logged, and nothing is decoded.
    const QString rpmBefore = f.ui->lblRPM->text();
    const QString rpmCellBefore = cell(6, 1);
    inject(0x10000041, hex("0102030405060708"), true);
    inject(0x10000064, hex("10278588FF341264"), true); // as message 0 it would read 466 RPM
    QTRY_COMPARE(f.ui->tableWidget->rowCount(), 6);
    QTRY_VERIFY(shown());
    QCOMPARE(logCell(4, 0), QStringLiteral("0x10000041"));
    QCOMPARE(logCell(5, 0), QStringLiteral("0x10000064"));
    QCOMPARE(f.ui->lblRPM->text(), rpmBefore);
    QCOMPARE(cell(6, 1), rpmCellBefore);
}

void TestMotorControl::logIsReadOnlyAndCopiesRows()
{
    openControl(125000, false);
    inject(0x1FFFFFFF, hex("00120013"));
    inject(0x181, hex("0102030405060708"));
    inject(0x7, QByteArray());
    QTRY_COMPARE(f.ui->tableWidget->rowCount(), 3);
    QTRY_VERIFY(shown());
    QTableWidget *log = f.ui->tableWidget;
    f.window->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(f.window.get()));

    // Neither the view nor its cells take an edit; nor does the telemetry beside it.
    QCOMPARE(log->editTriggers(), QAbstractItemView::NoEditTriggers);
    QCOMPARE(f.ui->tableWidget_2->editTriggers(), QAbstractItemView::NoEditTriggers);
    for (int r = 0; r < log->rowCount(); ++r) {
        for (int c = 0; c < log->columnCount(); ++c)
            QVERIFY(!(log->model()->flags(log->model()->index(r, c)) & Qt::ItemIsEditable));
    }
    // What an operator would try: a double-click and typing, and F2.
    QTest::mouseDClick(log->viewport(), Qt::LeftButton, {},
                       log->visualItemRect(log->item(1, 1)).center());
    QWidget *typedInto = QApplication::focusWidget();
    QVERIFY(typedInto);
    QTest::keyClicks(typedInto, QStringLiteral("zz"));
    QTest::keyClick(typedInto, Qt::Key_Return);
    QTest::keyClick(log, Qt::Key_F2);
    log->edit(log->model()->index(1, 1));
    QVERIFY(log->viewport()->findChildren<QLineEdit *>().isEmpty());
    QCOMPARE(logCell(1, 1), QStringLiteral("0102030405060708"));

    // Selected rows are copied whole, tab-separated, in the table's order.
    QGuiApplication::clipboard()->clear();
    QTest::mouseClick(log->viewport(), Qt::LeftButton, {},
                      log->visualItemRect(log->item(0, 3)).center());
    QTest::keySequence(log, QKeySequence::Copy);
    QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("0x1fffffff\t00120013\t0\t-\n"));
    QTest::mouseClick(log->viewport(), Qt::LeftButton, Qt::ControlModifier,
                      log->visualItemRect(log->item(2, 0)).center());
    QTest::keySequence(log, QKeySequence::Copy);
    QCOMPARE(QGuiApplication::clipboard()->text(),
             QStringLiteral("0x1fffffff\t00120013\t0\t-\n0x7\t\t0\t-\n"));
}

void TestMotorControl::logColumnsGrowToTheirTexts()
{
    openControl(125000, false);
    QTableWidget *log = f.ui->tableWidget;
    // A larger font than the one the empty log was laid out with, as a screen's scaling gives.
    QFont font = log->font();
    font.setPointSizeF(font.pointSizeF() * 2);
    log->setFont(font);
    inject(0x1FFFFFFF, hex("00120013"));
    inject(0x181, hex("DDDDDDDDDDDDDDDD")); // a full payload of a wide digit
    QTRY_COMPARE(log->rowCount(), 2);
    inject(0x181, hex("DDDDDDDDDDDDDDDD")); // a count and an interval
    QTRY_COMPARE(logCell(1, 2), QStringLiteral("1"));

    const auto fits = [&] {
        for (int c = 0; c < log->columnCount(); ++c) {
            if (log->columnWidth(c) <
                qMax(contentWidth(c), log->horizontalHeader()->sectionSizeHint(c)))
                return false;
        }
        return true;
    };
    QTRY_VERIFY(fits());
    QVERIFY(log->columnWidth(1) >=
            QFontMetrics(font).horizontalAdvance(QStringLiteral("dddddddddddddddd")));
    QVERIFY(log->columnWidth(0) >=
            QFontMetrics(font).horizontalAdvance(QStringLiteral("0x1fffffff")));

    // A shorter text does not make the columns beside it jump.
    QVector<int> widths;
    for (int c = 0; c < log->columnCount(); ++c)
        widths << log->columnWidth(c);
    inject(0x181, hex("01"));
    QTRY_COMPARE(logCell(1, 1), QStringLiteral("01"));
    QTRY_VERIFY(!f.window->motorControlPage()->logFitTimer()->isActive());
    for (int c = 0; c < log->columnCount(); ++c)
        QCOMPARE(log->columnWidth(c), widths[c]);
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
