#include "windowfixture.h"

#include "busydialog.h"
#include "simtestsupport.h"
#include "zelcommunication.h"
#include "zelresources.h"

#include <QPushButton>
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

const char WindowFixture::AdminPassword[] = "Zel#Pro";
const QString WindowFixture::CommError = QStringLiteral("N/A - Communication Error");
const QString WindowFixture::PcanWarning = QStringLiteral(
    "Couldn't connect to PCAN adapter!\nPlease attach PCAN adapter or close any programs already "
    "using it and then try again.");
const QString WindowFixture::CablesWarning =
    QStringLiteral("Communication Error! Please check cables and power!");
const QByteArray WindowFixture::MotorVersion = "ZelDriveA7 1.4.2";

void WindowFixture::initTestCase()
{
    zelInitResources();
    QCoreApplication::setOrganizationName(QStringLiteral("ZEL-test"));
    QCoreApplication::setApplicationName(QStringLiteral("flash-test"));
    // A settings store of the test program's own: tests running side by side (ctest -j, the
    // -immediate variants) would otherwise change each other's "serial" and paths.
    static QTemporaryDir settingsDir;
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settingsDir.path());
    // The unit records too: a record file of the program's own, never a line database.
    qputenv("XDG_DATA_HOME", QFile::encodeName(settingsDir.filePath(QStringLiteral("data"))));
    qunsetenv("ZEL_LINE_DB");
}

void WindowFixture::init(const QString &busPrefix)
{
    static int n = 0;
    iface = busPrefix + QString::number(++n);
    qputenv("ZEL_CAN_PLUGIN", "simcan");
    qputenv("ZEL_CAN_INTERFACE", iface.toLatin1());
    SimCanBus::resetAll();
    bus = SimCanBus::bus(iface);
    bus->setRecording(true);
    modals = std::make_unique<ModalAnswerer>();
    timing = quickTiming();
    // Each test starts from the form's own defaults, not from what an earlier one opened.
    QSettings().remove(QStringLiteral("connection"));
}

ZelCommunication::Timing WindowFixture::quickTiming()
{
    ZelCommunication::Timing t;
    t.readMs = 400;
    t.oldSwitchMs = 400;
    t.resetMs = 300;
    t.parameterReadMs = 400;
    t.parameterWriteMs = 1000;
    t.downloadAckMs = 1000;
    t.upgradeMs = 400;
    // The motor announces itself every 100 ms.
    t.detectListenMs = 300;
    t.bootloaderProbeMs = 150;
    // The pause between a block's frames is the link's own tests' (a real bootloader needs it;
    // the simulated one takes frames as they come): here it would only slow every download.
    t.interFramePauseUs = 0;
    return t;
}

void WindowFixture::cleanup()
{
    m_pollers.clear();
    for (const QMetaObject::Connection &c : m_watchers)
        QObject::disconnect(c);
    m_watchers.clear();
    window.reset();
    motor.reset();
    modals.reset();
    ui = nullptr;
}

void WindowFixture::createWindow(const QString &admin)
{
    window = std::make_unique<FlashLoader>(admin);
    window->link()->setTiming(timing);
    ui = window->form();
    window->show();
    QTRY_COMPARE(ui->tabWidget->currentIndex(), int(FlashLoader::PageConnection));
}

void WindowFixture::startMotor(int bitRate)
{
    motor = std::make_unique<MotorSimulator>();
    motor->setPlugin(QStringLiteral("simcan"));
    motor->setInterface(iface);
    motor->setBitRate(bitRate);
    motor->setAnnouncementPeriod(100);
    motor->setApplicationVersion(MotorVersion);
    motor->setBootloaderVersion(MotorSimulator::bootloaderVersionText(QStringLiteral("0.5")));
    motor->setProductionInfo("ZelDriveA7;2026-12-01;42");
    QVERIFY(motor->start());
}

void WindowFixture::selectBitRate(int bitRate)
{
    ui->comboBox_baud->setCurrentIndex(bitRate == 125000   ? 0
                                       : bitRate == 250000 ? 1
                                       : bitRate == 500000 ? 2
                                                           : 3);
}

void WindowFixture::openConfiguration()
{
    QTest::mouseClick(ui->pushButton_openConfiguration, Qt::LeftButton);
}

bool WindowFixture::pressAbort() const
{
    auto *busy = window ? window->findChild<BusyDialog *>() : nullptr;
    if (!busy || !busy->isVisible())
        return false;
    for (QPushButton *b : busy->findChildren<QPushButton *>()) {
        if (b->text() == QLatin1String("Abort")) {
            b->click();
            return true;
        }
    }
    return false;
}

int WindowFixture::bootRequests(uint32_t id) const
{
    int count = 0;
    for (const auto &r : bus->records()) {
        if (r.frame.frameId() == id && r.frame.payload() == QByteArray::fromHex("000040"))
            ++count;
    }
    return count;
}

int WindowFixture::blocksSent(CmdType command) const
{
    int count = 0;
    for (const QByteArray &block : blocksOnBus(bus, ZelCommunication::BootloaderRxId)) {
        if (commandField(block).startsWith(char(command)))
            ++count;
    }
    return count;
}

void WindowFixture::onceWhen(std::function<bool()> cond, std::function<void()> action)
{
    auto timer = std::make_unique<QTimer>();
    QTimer *t = timer.get();
    auto done = std::make_shared<bool>(false);
    t->setInterval(5);
    QObject::connect(t, &QTimer::timeout, [t, done, cond, action] {
        if (*done || !cond())
            return;
        *done = true;
        t->stop();
        action();
    });
    t->start();
    // A condition of the bus is also looked at as each frame goes on it: on a busy machine the
    // poll may come only after the exchange it waits for has ended. The action still runs from
    // the event loop, on its next turn, never inside the bus's delivery.
    if (bus)
        m_watchers.push_back(QObject::connect(bus, &SimCanBus::frameOnBus, t, [t, done, cond,
                                                                               action] {
            if (*done || !cond())
                return;
            *done = true;
            t->stop();
            QTimer::singleShot(0, t, action);
        }));
    m_pollers.push_back(std::move(timer));
}

void WindowFixture::onceOnBus(std::function<bool()> cond, std::function<void()> action)
{
    auto done = std::make_shared<bool>(false);
    m_watchers.push_back(QObject::connect(bus, &SimCanBus::frameOnBus, [done, cond, action] {
        if (*done || !cond())
            return;
        *done = true;
        action();
    }));
}

int WindowFixture::runEventLoop(int limitMs)
{
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, [] { QCoreApplication::exit(99); });
    guard.start(limitMs);
    return QCoreApplication::exec();
}
