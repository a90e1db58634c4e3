// The window under clicks that arrive while the link waits for the motor: one exchange at a time,
// an Abort that really aborts, and leaving that always ends and releases the motor. The stand-in
// adapter queues its writes as the PEAK backend does, so the link's waits run nested event loops
// just as on the bench.
#include "busydialog.h"
#include "hangguard.h"
#include "windowfixture.h"
#include "workgate.h"
#include "zelcommunication.h"

#include <QPushButton>
#include <QTcpSocket>
#include <QtTest>

#include <functional>
#include <memory>
#include <vector>

#ifdef Q_OS_UNIX
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace {
const QString Aborted = QStringLiteral("N/A - Aborted");
QString motorVersion()
{
    return QString::fromLatin1(WindowFixture::MotorVersion);
}
// Far longer than any cancelled wait takes, far shorter than the waits it cuts short.
constexpr int PromptMs = 600;
} // namespace

class TestSafety : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase() { WindowFixture::initTestCase(); }
    void init();
    void cleanup();

    void abortEndsTheRefreshWithWhatIsKnown_data();
    void abortEndsTheRefreshWithWhatIsKnown();
    void clicksDuringARefreshAreTurnedAway_data();
    void clicksDuringARefreshAreTurnedAway();
    void leavingDuringAnExchangeEnds_data();
    void leavingDuringAnExchangeEnds();
    void clicksDuringAConnectAreTurnedAway_data();
    void clicksDuringAConnectAreTurnedAway();
    void motorIsReleasedBeforeTheLinkLeavesIt_data();
    void motorIsReleasedBeforeTheLinkLeavesIt();

private:
    BusyDialog *busyDialog() const { return f.window->findChild<BusyDialog *>(); }
    bool pressAbort() { return f.pressAbort(); }
    // Reaches the action page with the motor identified (in its bootloader).
    void identifyMotor(int bitRate = 125000);

    WindowFixture f;
};

void TestSafety::init()
{
    f.init(QStringLiteral("safety"));
}

void TestSafety::cleanup()
{
    f.cleanup();
}

void TestSafety::identifyMotor(int bitRate)
{
    f.selectBitRate(bitRate);
    f.openConfiguration();
    QTRY_COMPARE_WITH_TIMEOUT(f.ui->lineEditAppVersion->text(), motorVersion(), 5000);
    QCOMPARE(f.currentPage(), int(FlashLoader::PageAction));
    QVERIFY(f.window->bootCommSent());
}

enum AbortAt {
    DuringProbe,             // the first read after the boot-mode request
    DuringFallback,          // the old switch command that follows an unanswered probe
    AfterApplicationVersion, // the bootloader-version read
};

void TestSafety::abortEndsTheRefreshWithWhatIsKnown_data()
{
    QTest::addColumn<int>("motorRate");
    QTest::addColumn<bool>("identifiedBefore"); // Refresh pressed on an identified motor
    QTest::addColumn<int>("abortAt");
    QTest::addColumn<QString>("appText");
    QTest::addColumn<QString>("bootText");
    QTest::addColumn<bool>("inBootloader"); // known to be there: the page offers its buttons
    QTest::addColumn<int>("fallbacks");     // old switch commands sent
    QTest::addColumn<bool>("admin");

    // Once the boot-mode request is out, the motor may be in its bootloader whatever the Abort
    // cut short: leaving sends it back to its application, with one reset.
    QTest::newRow("wrong rate, Abort during the probe")
        << 250000 << false << int(DuringProbe) << Aborted << QString() << false << 0 << false;
    QTest::newRow("wrong rate, Abort during the fallback command")
        << 250000 << false << int(DuringFallback) << Aborted << QString() << false << 1
        << false;
    QTest::newRow("slow motor, Abort after its application version")
        << 125000 << false << int(AfterApplicationVersion) << motorVersion() << Aborted << true
        << 0 << false;
    // Nothing the aborted refresh learnt changes what the earlier one found.
    QTest::newRow("identified motor, Refresh aborted during its probe")
        << 125000 << true << int(DuringProbe) << Aborted << QString() << true << 0 << false;
    // The motor was put into its bootloader by this request alone: it must be released.
    QTest::newRow("motor that answers slowly, Abort during the probe")
        << 125000 << false << int(DuringProbe) << Aborted << QString() << false << 0 << false;
    // An admin's page entry refreshes twice; an Abort of the first ends them both.
    QTest::newRow("admin's page entry, Abort during the probe")
        << 125000 << false << int(DuringProbe) << Aborted << QString() << false << 0 << true;
}

void TestSafety::abortEndsTheRefreshWithWhatIsKnown()
{
    QFETCH(int, motorRate);
    QFETCH(bool, identifiedBefore);
    QFETCH(int, abortAt);
    QFETCH(QString, appText);
    QFETCH(QString, bootText);
    QFETCH(bool, inBootloader);
    QFETCH(int, fallbacks);
    QFETCH(bool, admin);
    HangGuard hang(60, QTest::currentDataTag());

    f.startMotor(motorRate);
    f.createWindow(admin ? QString::fromLatin1(WindowFixture::AdminPassword) : QString());
    if (identifiedBefore)
        identifyMotor(motorRate);
    f.motor->setReplyLatency(150);
    const int readsBefore = f.blocksSent(CMD_TYPE_GET_APPLICATION_VERSION);

    const int bootReadsBefore = f.blocksSent(CMD_TYPE_GET_BOOTLOADER_VERSION);

    bool visibleAfterAbort = false;
    QElapsedTimer sinceAbort;
    // Abort as the request goes out: inside its wait, however late a busy machine runs timers.
    f.onceOnBus(
        [&] {
            switch (abortAt) {
            case DuringProbe:
                return f.blocksSent(CMD_TYPE_GET_APPLICATION_VERSION) > readsBefore;
            case DuringFallback:
                return f.blocksSent(CMD_TYPE_SWITCH_TO_BOOTLOADER) > 0;
            default:
                return f.ui->lineEditAppVersion->text() == motorVersion() &&
                       f.blocksSent(CMD_TYPE_GET_BOOTLOADER_VERSION) > bootReadsBefore;
            }
        },
        [&] {
            sinceAbort.start();
            if (!pressAbort())
                return;
            // The dialog stays, and keeps the window from being clicked, until the work ends.
            visibleAfterAbort = busyDialog() && busyDialog()->isVisible();
        });
    if (identifiedBefore)
        QTest::mouseClick(f.ui->refresh_btn, Qt::LeftButton);
    else
        f.openConfiguration(); // the action page's entry refreshes

    QVERIFY2(sinceAbort.isValid(), "Abort was never pressed");
    QVERIFY(visibleAfterAbort);
    QVERIFY2(sinceAbort.elapsed() < PromptMs, qPrintable(QString::number(sinceAbort.elapsed())));
    QVERIFY(!busyDialog());
    QCOMPARE(f.currentPage(), int(FlashLoader::PageAction));
    QCOMPARE(f.ui->lineEditAppVersion->text(), appText);
    QCOMPARE(f.ui->lineEditBootVersion->text(), bootText);
    QVERIFY(f.window->bootCommSent());
    QCOMPARE(f.blocksSent(CMD_TYPE_SWITCH_TO_BOOTLOADER), fallbacks);
    QCOMPARE(f.bootRequests(), identifiedBefore ? 2 : 1); // no refresh after the aborted one
    // An Abort is neither a communication error nor a motor that went offline.
    QVERIFY(f.modals->seen().isEmpty());
    QVERIFY(!f.window->adminOffline());
    // Admins may work offline.
    QCOMPARE(f.ui->button_parameters->isEnabled(), inBootloader || admin);
    QCOMPARE(f.ui->button_flashing->isVisible(), inBootloader);
    QVERIFY(f.ui->pushButton_Back->isEnabled());

    QTimer::singleShot(0, f.ui->pushButton_Exit,
                       [this] { QTest::mouseClick(f.ui->pushButton_Exit, Qt::LeftButton); });
    QCOMPARE(WindowFixture::runEventLoop(), 0);
    // Where the aborted exchange went unanswered, the release restarts the count before its
    // reset. A motor at another bit rate hears neither, and gets no reset after a restart it did
    // not answer.
    QCOMPARE(f.resetsSent(), motorRate == 125000 ? 1 : 0);
    QTRY_COMPARE(f.motor->mode(), MotorSimulator::Mode::Application);
}

void TestSafety::clicksDuringARefreshAreTurnedAway_data()
{
    // What an operator's click (or a stray one through the busy dialog) would start.
    QTest::addColumn<QByteArray>("slot");
    QTest::newRow("Refresh") << QByteArray("on_refresh_btn_clicked");
    QTest::newRow("Open Configuration") << QByteArray("on_pushButton_openConfiguration_clicked");
    QTest::newRow("Open Coil Test") << QByteArray("on_pushButton_open_coil_test_clicked");
    QTest::newRow("Detect") << QByteArray("on_pushButton_autoDetect_clicked");
    QTest::newRow("Back") << QByteArray();
}

void TestSafety::clicksDuringARefreshAreTurnedAway()
{
    QFETCH(QByteArray, slot);
    HangGuard hang(60, QTest::currentDataTag());
    f.startMotor(125000);
    f.createWindow();
    identifyMotor();
    f.motor->setReplyLatency(150);
    const int requestsBefore = f.bootRequests();
    const int readsBefore = f.blocksSent(CMD_TYPE_GET_APPLICATION_VERSION);

    bool clicked = false;
    f.onceWhen([&] { return f.blocksSent(CMD_TYPE_GET_APPLICATION_VERSION) > readsBefore; },
               [&] {
                   clicked = true;
                   if (slot.isEmpty())
                       QTest::mouseClick(f.ui->pushButton_Back, Qt::LeftButton);
                   else
                       QVERIFY(QMetaObject::invokeMethod(f.window.get(), slot.constData()));
               });
    QTest::mouseClick(f.ui->refresh_btn, Qt::LeftButton);

    QVERIFY(clicked);
    // The refresh under way ran to its end undisturbed, and nothing else ran inside it.
    QCOMPARE(f.ui->lineEditAppVersion->text(), motorVersion());
    QCOMPARE(f.ui->lineEditBootVersion->text(), QString::fromLatin1(f.motor->bootloaderVersion()));
    QCOMPARE(f.bootRequests(), requestsBefore + 1);
    QVERIFY(f.window->bootCommSent());
    QCOMPARE(f.motor->mode(), MotorSimulator::Mode::Bootloader);
    QCOMPARE(f.window->link()->bitRate(), 125000u);
    QCOMPARE(f.currentPage(), int(FlashLoader::PageAction));
    QVERIFY(f.modals->seen().isEmpty());
    QVERIFY(!busyDialog());
    QVERIFY(!f.window->workGate()->busy());

    // Afterwards the page works as usual.
    f.motor->setReplyLatency(0);
    QTest::mouseClick(f.ui->refresh_btn, Qt::LeftButton);
    QCOMPARE(f.bootRequests(), requestsBefore + 2);
    QCOMPARE(f.ui->lineEditAppVersion->text(), motorVersion());
    QVERIFY(f.ui->pushButton_Back->isEnabled());
}

enum LeaveBy { ByClose, ByExit, ByQuit };
enum Moment {
    DuringRead,            // a refresh's first read, of an identified motor
    AfterAbort,            // Refresh, Abort, then leave: the reviewer's hang
    DuringConnect,         // "Open Configuration" on a backend whose connect never completes
    DuringDetect,          // auto-detect listening for an announcement that never comes
    DuringBootloaderProbe, // asking for a bootloader that does not answer, on the operator's word
};

void TestSafety::leavingDuringAnExchangeEnds_data()
{
    QTest::addColumn<int>("leaveBy");
    QTest::addColumn<int>("moment");
    QTest::addColumn<int>("resets"); // the motor was left in its bootloader: one reset

    QTest::newRow("close during a read") << int(ByClose) << int(DuringRead) << 1;
    QTest::newRow("Exit during a read") << int(ByExit) << int(DuringRead) << 1;
    QTest::newRow("quit requested during a read") << int(ByQuit) << int(DuringRead) << 1;
    QTest::newRow("close after Abort") << int(ByClose) << int(AfterAbort) << 1;
    QTest::newRow("Exit after Abort") << int(ByExit) << int(AfterAbort) << 1;
    QTest::newRow("close during a connect") << int(ByClose) << int(DuringConnect) << 0;
    QTest::newRow("Exit during a connect") << int(ByExit) << int(DuringConnect) << 0;
    QTest::newRow("quit requested during a connect") << int(ByQuit) << int(DuringConnect) << 0;
    QTest::newRow("close during auto-detect") << int(ByClose) << int(DuringDetect) << 0;
    QTest::newRow("Exit during auto-detect") << int(ByExit) << int(DuringDetect) << 0;
    QTest::newRow("close during the bootloader probe")
        << int(ByClose) << int(DuringBootloaderProbe) << 0;
    QTest::newRow("Exit during the bootloader probe")
        << int(ByExit) << int(DuringBootloaderProbe) << 0;
}

void TestSafety::leavingDuringAnExchangeEnds()
{
    QFETCH(int, leaveBy);
    QFETCH(int, moment);
    QFETCH(int, resets);
    HangGuard hang(60, QTest::currentDataTag());

    // Auto-detect does not listen or ask at 1 Mbit/s: it hears nothing for its whole run.
    const bool detecting = moment == DuringDetect || moment == DuringBootloaderProbe;
    f.startMotor(detecting ? 1000000 : 125000);
    // A version read that would outlast the leave's bound many times over, were it not cut short.
    if (moment == DuringBootloaderProbe)
        f.timing.bootloaderProbeMs = 10000;
    f.createWindow();
    const auto leave = [this, leaveBy] {
        if (leaveBy == ByClose)
            f.window->close();
        else if (leaveBy == ByExit)
            QTest::mouseClick(f.ui->pushButton_Exit, Qt::LeftButton);
        else
            QCoreApplication::quit();
    };

    QElapsedTimer sinceLeave;
    bool aborted = false;
    const auto leaveNow = [&] {
        sinceLeave.start();
        leave();
    };
    switch (moment) {
    case DuringRead:
    case AfterAbort: {
        identifyMotor();
        if (QTest::currentTestFailed())
            return;
        f.motor->setReplyLatency(200);
        const int readsBefore = f.blocksSent(CMD_TYPE_GET_APPLICATION_VERSION);
        QTimer::singleShot(0, f.ui->refresh_btn,
                           [this] { QTest::mouseClick(f.ui->refresh_btn, Qt::LeftButton); });
        const auto reading = [this, readsBefore] {
            return f.blocksSent(CMD_TYPE_GET_APPLICATION_VERSION) > readsBefore;
        };
        if (moment == DuringRead) {
            f.onceWhen(reading, leaveNow);
        } else {
            f.onceWhen(reading, [&] { aborted = pressAbort(); });
            f.onceWhen([&] { return aborted && !busyDialog(); }, leaveNow);
        }
        break;
    }
    case DuringConnect:
        f.bus->setConnectDelay(-1);
        QTimer::singleShot(0, f.ui->pushButton_openConfiguration,
                           [this] { f.openConfiguration(); });
        f.onceWhen([this] { return f.window->link()->busy(); }, leaveNow);
        break;
    case DuringDetect:
        QTimer::singleShot(0, f.ui->pushButton_autoDetect, [this] {
            QTest::mouseClick(f.ui->pushButton_autoDetect, Qt::LeftButton);
        });
        f.onceWhen([this] { return f.window->link()->busy(); }, leaveNow);
        break;
    case DuringBootloaderProbe:
        f.modals->queueButtons({QDialogButtonBox::Yes});
        QTimer::singleShot(0, f.ui->pushButton_autoDetect, [this] {
            QTest::mouseClick(f.ui->pushButton_autoDetect, Qt::LeftButton);
        });
        f.onceWhen([this] { return f.blocksSent(CMD_TYPE_GET_BOOTLOADER_VERSION) > 0; }, leaveNow);
        break;
    }

    QCOMPARE(WindowFixture::runEventLoop(15000), 0);
    QVERIFY2(sinceLeave.isValid(), "the leave never came");
    // The wait under way was cut short: leaving takes the release's exchange, not the waits'.
    QVERIFY2(sinceLeave.elapsed() < 2000, qPrintable(QString::number(sinceLeave.elapsed())));
    QCOMPARE(f.resetsSent(), resets);
    QVERIFY(!f.window->bootCommSent());
    QTRY_COMPARE(f.motor->mode(), MotorSimulator::Mode::Application);
    // Leaving is not an error: no box on the way out (the probe was asked for first).
    QCOMPARE(f.modals->seen().size(), moment == DuringBootloaderProbe ? 1 : 0);
    if (moment == DuringBootloaderProbe) {
        QVERIFY(f.modals->texts().first().startsWith(QLatin1String("No motor announced itself")));
        // It was cut short at the first rate asked.
        for (const auto &r : f.bus->records()) {
            if (r.frame.frameId() == ZelCommunication::BootloaderRxId)
                QCOMPARE(r.bitRate, 125000);
        }
    }
}

// A listener on the loopback address that accepts nothing, its queue filled: a client's connect
// there stays pending, as with a server that does not answer.
class ConnectionSink
{
public:
    ~ConnectionSink()
    {
#ifdef Q_OS_UNIX
        m_fillers.clear();
        if (m_fd >= 0)
            ::close(m_fd);
#endif
    }
    bool open()
    {
#ifdef Q_OS_UNIX
        m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address = {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof(address);
        if (m_fd < 0 || ::bind(m_fd, reinterpret_cast<sockaddr *>(&address), length) != 0 ||
            ::listen(m_fd, 0) != 0 ||
            ::getsockname(m_fd, reinterpret_cast<sockaddr *>(&address), &length) != 0)
            return false;
        m_port = ntohs(address.sin_port);
        // The queue of a listener with no backlog holds one connection: fill it.
        for (int i = 0; i < 2; ++i) {
            m_fillers.push_back(std::make_unique<QTcpSocket>());
            m_fillers.back()->connectToHost(QHostAddress::LocalHost, m_port);
        }
        return m_fillers.front()->waitForConnected(2000);
#else
        return false;
#endif
    }
    quint16 port() const { return m_port; }

private:
    int m_fd = -1;
    quint16 m_port = 0;
    std::vector<std::unique_ptr<QTcpSocket>> m_fillers;
};

void TestSafety::clicksDuringAConnectAreTurnedAway_data()
{
    QTest::addColumn<QString>("plugin");
    QTest::addColumn<int>("connectDelay"); // simcan: ms until connected, -1 never
    QTest::addColumn<bool>("connects");
    QTest::newRow("simcan, connect never completes") << "simcan" << -1 << false;
    QTest::newRow("simcan, connect completes late") << "simcan" << 200 << true;
    // A network backend whose server takes no more connections (on this machine only).
    QTest::newRow("virtualcan, server that does not accept") << "virtualcan" << 0 << false;
}

void TestSafety::clicksDuringAConnectAreTurnedAway()
{
    QFETCH(QString, plugin);
    QFETCH(int, connectDelay);
    QFETCH(bool, connects);
    HangGuard hang(60, QTest::currentDataTag());

    f.startMotor(125000);
    // The connect's limit, short: that it gives up, once, is what counts here.
    f.timing.connectMs = 500;
    f.createWindow();
    ConnectionSink sink;
    if (plugin == QLatin1String("virtualcan")) {
        if (!sink.open())
            QSKIP("no loopback listener whose queue can be filled");
        qputenv("ZEL_CAN_PLUGIN", "virtualcan");
        qputenv("ZEL_CAN_INTERFACE",
                QStringLiteral("tcp://127.0.0.1:%1/can0").arg(sink.port()).toLatin1());
    } else {
        f.bus->setConnectDelay(connectDelay);
    }

    int hostile = 0;
    f.onceWhen([this] { return f.window->link()->busy(); },
               [&] {
                   for (const char *slot : {"on_pushButton_openConfiguration_clicked",
                                            "on_pushButton_open_coil_test_clicked",
                                            "on_pushButton_autoDetect_clicked"}) {
                       QVERIFY(QMetaObject::invokeMethod(f.window.get(), slot));
                       ++hostile;
                   }
               });
    f.openConfiguration();
    if (hostile == 0)
        QSKIP("the backend failed at once instead of keeping its connect pending");
    QCOMPARE(hostile, 3);

    if (connects) {
        QTRY_COMPARE_WITH_TIMEOUT(f.ui->lineEditAppVersion->text(), motorVersion(), 5000);
        QCOMPARE(f.currentPage(), int(FlashLoader::PageAction));
        QCOMPARE(f.bootRequests(), 1);
        QVERIFY(f.modals->seen().isEmpty());
    } else {
        // The one open that ran gave up after its connect timeout, once.
        QTRY_COMPARE(f.modals->texts(), QStringList{WindowFixture::PcanWarning});
        QCOMPARE(f.currentPage(), int(FlashLoader::PageConnection));
        QVERIFY(!f.window->link()->isOpen());
    }
}

enum Action {
    DetectAfterBack,
    CoilTestAfterBack,
    OpenAtAnotherRateAfterBack,
    ExitWithTheLinkClosed,
};

void TestSafety::motorIsReleasedBeforeTheLinkLeavesIt_data()
{
    QTest::addColumn<int>("action");
    QTest::addColumn<int>("motorRate");
    QTest::newRow("Detect after Back") << int(DetectAfterBack) << 250000;
    QTest::newRow("Open Coil Test after Back") << int(CoilTestAfterBack) << 1000000;
    QTest::newRow("Open Configuration at another rate after Back")
        << int(OpenAtAnotherRateAfterBack) << 125000;
    QTest::newRow("Exit after the link failed to reopen") << int(ExitWithTheLinkClosed) << 125000;
}

void TestSafety::motorIsReleasedBeforeTheLinkLeavesIt()
{
    QFETCH(int, action);
    QFETCH(int, motorRate);
    HangGuard hang(60, QTest::currentDataTag());
    f.startMotor(motorRate);
    f.createWindow();
    identifyMotor(motorRate);
    if (QTest::currentTestFailed())
        return;
    QVector<MotorSimulator::Mode> modes;
    QObject watching; // ends the connection with this function
    connect(f.motor.get(), &MotorSimulator::modeChanged, &watching,
            [&modes](MotorSimulator::Mode m) { modes.append(m); });
    QTest::mouseClick(f.ui->pushButton_Back, Qt::LeftButton);
    QTRY_COMPARE(f.currentPage(), int(FlashLoader::PageConnection));

    switch (action) {
    case DetectAfterBack: {
        // The open link is closed on purpose: not a lost adapter.
        QSignalSpy lost(f.window->link(), &ZelCommunication::adapterLost);
        f.selectBitRate(1000000);
        QTest::mouseClick(f.ui->pushButton_autoDetect, Qt::LeftButton);
        QCOMPARE(lost.count(), 0);
        // Back in its application, the motor announces itself and is found.
        QCOMPARE(f.ui->comboBox_baud->currentIndex(), 1);
        QCOMPARE(f.ui->lineEdit_motor_CANID->text(), QStringLiteral("0x00000012"));
        QVERIFY(f.modals->seen().isEmpty());
        QCOMPARE(modes, QVector<MotorSimulator::Mode>{MotorSimulator::Mode::Application});
        QCOMPARE(f.resetsSent(), 1);
        QVERIFY(!f.window->bootCommSent());
        break;
    }
    case CoilTestAfterBack:
        QTest::mouseClick(f.ui->pushButton_open_coil_test, Qt::LeftButton);
        QTRY_COMPARE(f.currentPage(), int(FlashLoader::PageCoilTest));
        // Released, then put into its bootloader again by the coil-test page.
        QTRY_COMPARE(modes, (QVector<MotorSimulator::Mode>{MotorSimulator::Mode::Application,
                                                           MotorSimulator::Mode::Bootloader}));
        QCOMPARE(f.resetsSent(), 1);
        QVERIFY(f.window->bootCommSent());
        break;
    case OpenAtAnotherRateAfterBack:
        f.selectBitRate(250000);
        f.openConfiguration();
        QTRY_COMPARE_WITH_TIMEOUT(f.modals->texts(), QStringList{WindowFixture::CablesWarning},
                                  10000);
        QCOMPARE(modes, QVector<MotorSimulator::Mode>{MotorSimulator::Mode::Application});
        QCOMPARE(f.resetsSent(), 1);
        QVERIFY(!f.window->bootCommSent());
        break;
    case ExitWithTheLinkClosed:
        f.bus->setConnectFailure(125000);
        f.openConfiguration();
        QTRY_COMPARE(f.modals->texts(), QStringList{WindowFixture::PcanWarning});
        QVERIFY(!f.window->link()->isOpen());
        QVERIFY(f.window->bootCommSent());
        f.bus->setConnectFailure(125000, false);
        break;
    }

    QTimer::singleShot(0, f.ui->pushButton_Exit,
                       [this] { QTest::mouseClick(f.ui->pushButton_Exit, Qt::LeftButton); });
    QCOMPARE(WindowFixture::runEventLoop(), 0);
    // Exactly one reset for each time the motor was put into its bootloader, and none at
    // another rate.
    QCOMPARE(f.resetsSent(), action == CoilTestAfterBack ? 2 : 1);
    for (const auto &r : f.bus->records()) {
        if (r.frame.frameId() == ZelCommunication::BootloaderRxId && r.frame.payload().size() > 4 &&
            quint8(r.frame.payload()[4]) == CMD_TYPE_BOOT)
            QCOMPARE(r.bitRate, motorRate);
    }
    QTRY_COMPARE(f.motor->mode(), MotorSimulator::Mode::Application);
}

QTEST_MAIN(TestSafety)
#include "tst_safety.moc"
