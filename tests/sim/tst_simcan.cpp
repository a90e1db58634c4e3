#include "simcanbus.h"

#include <QCanBus>
#include <QtTest>

#include <memory>

namespace {
std::unique_ptr<QCanBusDevice> openDevice(const QString &iface, int bitRate)
{
    std::unique_ptr<QCanBusDevice> d(
        QCanBus::instance()->createDevice(QStringLiteral("simcan"), iface));
    if (!d)
        return d;
    d->setConfigurationParameter(QCanBusDevice::BitRateKey, bitRate);
    d->connectDevice();
    return d;
}

// A device created and asked to connect; connectDevice's answer goes to `accepted`.
std::unique_ptr<QCanBusDevice> requestDevice(const QString &iface, int bitRate, bool &accepted)
{
    std::unique_ptr<QCanBusDevice> d(
        QCanBus::instance()->createDevice(QStringLiteral("simcan"), iface));
    accepted = false;
    if (!d)
        return d;
    d->setConfigurationParameter(QCanBusDevice::BitRateKey, bitRate);
    accepted = d->connectDevice();
    return d;
}

QList<QCanBusFrame> drain(QCanBusDevice *d)
{
    QList<QCanBusFrame> frames;
    while (d->framesAvailable())
        frames.append(d->readFrame());
    return frames;
}

qint64 framesIn(const QSignalSpy &framesWritten)
{
    qint64 total = 0;
    for (const QList<QVariant> &args : framesWritten)
        total += args.at(0).toLongLong();
    return total;
}

// Sets an environment variable (unsets it for a null value) until the end of the scope.
class ScopedEnv
{
public:
    ScopedEnv(const char *name, const QByteArray &value)
        : m_name(name)
        , m_had(qEnvironmentVariableIsSet(name))
        , m_old(qgetenv(name))
    {
        if (value.isNull())
            qunsetenv(name);
        else
            qputenv(name, value);
    }
    ~ScopedEnv()
    {
        if (m_had)
            qputenv(m_name, m_old);
        else
            qunsetenv(m_name);
    }
    ScopedEnv(const ScopedEnv &) = delete;
    ScopedEnv &operator=(const ScopedEnv &) = delete;

private:
    const char *m_name;
    bool m_had;
    QByteArray m_old;
};

int g_counter = 0;
} // namespace

class TestSimCan : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void pluginIsFound();
    void deliversAsynchronouslyToOthersOnly();
    void otherBitRateGetsErrorFrames();
    void keepsIdentifierFormat_data();
    void keepsIdentifierFormat();
    void appliesReceiveFilters();
    void recordsEveryFrameWithTime();
    void keepsNothingUnlessAskedToRecord();
    void faults_data();
    void faults();
    void busesAreSeparatedByInterfaceName();
    void writeModes_data();
    void writeModes();
    void closeDropsQueuedFrames();
    void waitForFramesWrittenAsDocumented();
    void modeDefaultsComeFromTheEnvironment_data();
    void modeDefaultsComeFromTheEnvironment();
    void connectDelay();
    void connectThatNeverCompletes();

private:
    QString m_iface;
};

void TestSimCan::initTestCase()
{
    // Signal spies keep the arguments of these types.
    qRegisterMetaType<QCanBusDevice::CanBusError>();
    qRegisterMetaType<QCanBusDevice::CanBusDeviceState>();
}

void TestSimCan::init()
{
    m_iface = QStringLiteral("simcan%1").arg(++g_counter);
    SimCanBus::resetAll();
}

void TestSimCan::pluginIsFound()
{
    QVERIFY(QCanBus::instance()->plugins().contains(QStringLiteral("simcan")));
    auto d = openDevice(m_iface, 125000);
    QVERIFY(d);
    QCOMPARE(d->state(), QCanBusDevice::ConnectedState);
}

void TestSimCan::deliversAsynchronouslyToOthersOnly()
{
    auto a = openDevice(m_iface, 500000);
    auto b = openDevice(m_iface, 500000);
    auto c = openDevice(m_iface, 500000);
    QSignalSpy bSpy(b.get(), &QCanBusDevice::framesReceived);
    QVERIFY(a->writeFrame(QCanBusFrame(0x100, QByteArray::fromHex("0102"))));
    // Nothing arrives before the event loop runs, as with a real adapter.
    QCOMPARE(b->framesAvailable(), 0);
    QVERIFY(bSpy.wait(1000));
    const auto atB = drain(b.get());
    QCOMPARE(atB.size(), 1);
    QCOMPARE(atB[0].frameId(), quint32(0x100));
    QCOMPARE(atB[0].payload(), QByteArray::fromHex("0102"));
    QTRY_COMPARE(c->framesAvailable(), 1);
    QCoreApplication::processEvents();
    QCOMPARE(a->framesAvailable(), 0); // no echo
}

void TestSimCan::otherBitRateGetsErrorFrames()
{
    auto a = openDevice(m_iface, 250000);
    auto b = openDevice(m_iface, 500000);
    QVERIFY(a->writeFrame(QCanBusFrame(0x1FFFFFFF, QByteArray::fromHex("0181"))));
    QTRY_COMPARE(b->framesAvailable(), 1);
    const QCanBusFrame f = b->readFrame();
    QCOMPARE(f.frameType(), QCanBusFrame::ErrorFrame);
    QVERIFY(!b->interpretErrorFrame(f).isEmpty());
}

void TestSimCan::keepsIdentifierFormat_data()
{
    QTest::addColumn<quint32>("id");
    QTest::addColumn<bool>("extended");
    QTest::newRow("11-bit") << quint32(0x123) << false;
    QTest::newRow("29-bit small id") << quint32(0x123) << true;
    QTest::newRow("29-bit") << quint32(0x1FFFFFFF) << true;
}

void TestSimCan::keepsIdentifierFormat()
{
    QFETCH(quint32, id);
    QFETCH(bool, extended);
    auto a = openDevice(m_iface, 125000);
    auto b = openDevice(m_iface, 125000);
    QCanBusFrame frame(id, QByteArray(8, '\x11'));
    frame.setExtendedFrameFormat(extended);
    QVERIFY(a->writeFrame(frame));
    QTRY_COMPARE(b->framesAvailable(), 1);
    const QCanBusFrame got = b->readFrame();
    QCOMPARE(got.frameId(), id);
    QCOMPARE(got.hasExtendedFrameFormat(), extended);
    QVERIFY(!a->writeFrame(QCanBusFrame(0x1, QByteArray(9, '\0')))); // classic CAN: 8 bytes max
}

void TestSimCan::appliesReceiveFilters()
{
    auto a = openDevice(m_iface, 125000);
    auto b = openDevice(m_iface, 125000);
    QCanBusDevice::Filter onlyExtended;
    onlyExtended.frameId = 0x1FFFFFFF;
    onlyExtended.frameIdMask = 0;
    onlyExtended.type = QCanBusFrame::DataFrame;
    onlyExtended.format = QCanBusDevice::Filter::MatchExtendedFormat;
    b->setConfigurationParameter(QCanBusDevice::RawFilterKey,
                                 QVariant::fromValue(QList<QCanBusDevice::Filter>{onlyExtended}));
    a->writeFrame(QCanBusFrame(0x101, QByteArray("base")));
    QCanBusFrame ext(0x1FFFFFFF, QByteArray("ext"));
    ext.setExtendedFrameFormat(true);
    a->writeFrame(ext);
    QTRY_COMPARE(b->framesAvailable(), 1);
    QCOMPARE(b->readFrame().payload(), QByteArray("ext"));
}

void TestSimCan::recordsEveryFrameWithTime()
{
    SimCanBus *bus = SimCanBus::bus(m_iface);
    bus->setRecording(true);
    auto a = openDevice(m_iface, 1000000);
    a->writeFrame(QCanBusFrame(0x100, QByteArray("1")));
    a->writeFrame(QCanBusFrame(0x100, QByteArray("2")));
    QTRY_COMPARE(a->framesToWrite(), 0);
    bus->injectFrame(QCanBusFrame(0x41, QByteArray("3")));
    const auto r = bus->records();
    QCOMPARE(r.size(), 3);
    QCOMPARE(r[0].bitRate, 1000000);
    QCOMPARE(r[2].bitRate, 0);
    QCOMPARE(r[1].frame.payload(), QByteArray("2"));
    QVERIFY(r[0].nsecs <= r[1].nsecs && r[1].nsecs <= r[2].nsecs);
    bus->clearRecords();
    QVERIFY(bus->records().isEmpty());
}

void TestSimCan::keepsNothingUnlessAskedToRecord()
{
    SimCanBus *bus = SimCanBus::bus(m_iface);
    QVERIFY(!bus->recording());
    int onBus = 0;
    const QObject scope; // ends the connection with the test
    connect(bus, &SimCanBus::frameOnBus, &scope, [&onBus] { ++onBus; });
    auto a = openDevice(m_iface, 500000);
    auto b = openDevice(m_iface, 500000);
    QVERIFY(a->writeFrame(QCanBusFrame(0x100, QByteArray("1"))));
    bus->injectFrame(QCanBusFrame(0x41, QByteArray("2")));
    QTRY_COMPARE(b->framesAvailable(), 2);
    QCOMPARE(onBus, 2);
    QVERIFY(bus->records().isEmpty());

    bus->setRecording(true);
    QVERIFY(a->writeFrame(QCanBusFrame(0x100, QByteArray("3"))));
    QTRY_COMPARE(bus->records().size(), 1);
    QCOMPARE(bus->records().first().frame.payload(), QByteArray("3"));
    // Back to the default: recording stops and what was kept goes.
    SimCanBus::resetAll();
    QVERIFY(!bus->recording());
    QVERIFY(bus->records().isEmpty());
    QVERIFY(a->writeFrame(QCanBusFrame(0x100, QByteArray("4"))));
    QTRY_COMPARE(b->framesAvailable(), 4);
    QVERIFY(bus->records().isEmpty());
}

void TestSimCan::faults_data()
{
    QTest::addColumn<bool>("queued");
    QTest::newRow("immediate writes") << false;
    QTest::newRow("write queue") << true;
}

void TestSimCan::faults()
{
    QFETCH(bool, queued);
    SimCanBus *bus = SimCanBus::bus(m_iface);
    bus->setWriteQueue(queued);
    bus->setConnectFailure(125000);
    auto failed = openDevice(m_iface, 125000);
    QCOMPARE(failed->state(), QCanBusDevice::UnconnectedState);
    QCOMPARE(failed->error(), QCanBusDevice::ConnectionError);
    QVERIFY(!failed->writeFrame(QCanBusFrame(0x1, QByteArray("x"))));

    auto a = openDevice(m_iface, 250000);
    auto b = openDevice(m_iface, 250000);
    auto slow = openDevice(m_iface, 125000);
    QCOMPARE(slow->state(), QCanBusDevice::UnconnectedState);

    QSignalSpy errors(a.get(), &QCanBusDevice::errorOccurred);
    bus->failNextWrites(2, 0x100);
    QVERIFY(a->writeFrame(QCanBusFrame(0x200, QByteArray("other id"))));
    // A queued write is accepted; its fault shows when the bus takes the frame.
    QCOMPARE(a->writeFrame(QCanBusFrame(0x100, QByteArray("1"))), queued);
    QCOMPARE(a->writeFrame(QCanBusFrame(0x100, QByteArray("2"))), queued);
    QVERIFY(a->writeFrame(QCanBusFrame(0x100, QByteArray("3"))));
    if (queued)
        QCOMPARE(errors.count(), 0);
    QTRY_COMPARE(errors.count(), 2);
    QCOMPARE(errors[0][0].value<QCanBusDevice::CanBusError>(), QCanBusDevice::WriteError);
    QCOMPARE(a->error(), QCanBusDevice::WriteError);
    QCOMPARE(a->framesToWrite(), 0);

    bus->injectErrorFrame(QCanBusFrame::BusOffError);
    bus->injectFrame(QCanBusFrame(0x181, QByteArray("at 500k")), 500000);
    bus->injectFrame(QCanBusFrame(0x182, QByteArray("at 250k")), 250000);
    QTRY_COMPARE(b->framesAvailable(), 4);
    const auto got = drain(b.get());
    QCOMPARE(got[0].payload(), QByteArray("other id"));
    QCOMPARE(got[1].payload(), QByteArray("3"));
    QCOMPARE(got[2].frameType(), QCanBusFrame::ErrorFrame);
    QVERIFY(got[2].error() & QCanBusFrame::BusOffError);
    QCOMPARE(got[3].frameId(), quint32(0x182));

    bus->setConnectFailure(125000, false);
    auto again = openDevice(m_iface, 125000);
    QCOMPARE(again->state(), QCanBusDevice::ConnectedState);
}

void TestSimCan::busesAreSeparatedByInterfaceName()
{
    auto a = openDevice(m_iface, 500000);
    auto other = openDevice(m_iface + QStringLiteral("x"), 500000);
    auto b = openDevice(m_iface, 500000);
    a->writeFrame(QCanBusFrame(0x100, QByteArray("1")));
    QTRY_COMPARE(b->framesAvailable(), 1);
    QCOMPARE(other->framesAvailable(), 0);
}

void TestSimCan::writeModes_data()
{
    QTest::addColumn<bool>("queued");
    QTest::newRow("immediate") << false;
    QTest::newRow("queued") << true;
}

void TestSimCan::writeModes()
{
    QFETCH(bool, queued);
    SimCanBus *bus = SimCanBus::bus(m_iface);
    bus->setRecording(true);
    bus->setWriteQueue(queued);
    QCOMPARE(bus->writeQueue(), queued);
    auto a = openDevice(m_iface, 500000);
    auto b = openDevice(m_iface, 500000);
    QSignalSpy written(a.get(), &QCanBusDevice::framesWritten);
    QVERIFY(a->writeFrame(QCanBusFrame(0x100, QByteArray("1"))));
    QVERIFY(a->writeFrame(QCanBusFrame(0x100, QByteArray("2"))));
    // Either way framesWritten comes later, never from inside writeFrame.
    QCOMPARE(written.count(), 0);
    QCOMPARE(a->framesToWrite(), queued ? 2 : 0);
    QCOMPARE(bus->records().size(), queued ? 0 : 2);
    QCOMPARE(b->framesAvailable(), 0);

    QTRY_COMPARE(framesIn(written), qint64(2));
    QCOMPARE(a->framesToWrite(), 0);
    QCOMPARE(bus->records().size(), 2);
    // The queue is taken whole on one turn and reported at once.
    if (queued)
        QCOMPARE(written.count(), 1);
    QTRY_COMPARE(b->framesAvailable(), 2);
    const auto got = drain(b.get());
    QCOMPARE(got[0].payload(), QByteArray("1"));
    QCOMPARE(got[1].payload(), QByteArray("2"));
}

void TestSimCan::closeDropsQueuedFrames()
{
    SimCanBus *bus = SimCanBus::bus(m_iface);
    bus->setRecording(true);
    bus->setWriteQueue(true);
    auto a = openDevice(m_iface, 500000);
    auto b = openDevice(m_iface, 500000);
    auto c = openDevice(m_iface, 500000);
    QSignalSpy written(a.get(), &QCanBusDevice::framesWritten);
    QVERIFY(a->writeFrame(QCanBusFrame(0x100, QByteArray("lost"))));
    QCOMPARE(a->framesToWrite(), 1);
    a->disconnectDevice();
    QCOMPARE(a->state(), QCanBusDevice::UnconnectedState);
    QCOMPARE(a->framesToWrite(), 0);

    // A frame queued later elsewhere goes out; the dropped one never does.
    QVERIFY(c->writeFrame(QCanBusFrame(0x101, QByteArray("later"))));
    QTRY_COMPARE(b->framesAvailable(), 1);
    QCOMPARE(b->readFrame().payload(), QByteArray("later"));
    QCOMPARE(bus->records().size(), 1);
    QCOMPARE(written.count(), 0);

    // Reopened, the adapter starts with an empty queue.
    QVERIFY(a->connectDevice());
    QCOMPARE(a->framesToWrite(), 0);
}

void TestSimCan::waitForFramesWrittenAsDocumented()
{
    SimCanBus *bus = SimCanBus::bus(m_iface);
    bus->setRecording(true);
    bus->setWriteQueue(true);
    auto a = openDevice(m_iface, 500000);
    auto b = openDevice(m_iface, 500000);
    // Nothing pending: nothing to wait for.
    QVERIFY(!a->waitForFramesWritten(1000));

    QVERIFY(a->writeFrame(QCanBusFrame(0x100, QByteArray("1"))));
    QVERIFY(a->writeFrame(QCanBusFrame(0x100, QByteArray("2"))));
    QCOMPARE(a->framesToWrite(), 2);
    QVERIFY(a->waitForFramesWritten(5000));
    QCOMPARE(a->framesToWrite(), 0);
    QCOMPARE(bus->records().size(), 2);

    // A write the bus refuses ends the wait as a failure.
    QSignalSpy errors(a.get(), &QCanBusDevice::errorOccurred);
    bus->failNextWrites(1);
    QVERIFY(a->writeFrame(QCanBusFrame(0x100, QByteArray("refused"))));
    QVERIFY(!a->waitForFramesWritten(5000));
    QCOMPARE(errors.count(), 1);
    QCOMPARE(errors[0][0].value<QCanBusDevice::CanBusError>(), QCanBusDevice::WriteError);
    QCOMPARE(a->framesToWrite(), 0);
    QCOMPARE(bus->records().size(), 2);

    // Without the queue the device is unbuffered: the frame is on the bus, there is no wait.
    bus->setWriteQueue(false);
    QVERIFY(a->writeFrame(QCanBusFrame(0x100, QByteArray("3"))));
    QVERIFY(!a->waitForFramesWritten(5000));
    QCOMPARE(bus->records().size(), 3);
    QTRY_COMPARE(b->framesAvailable(), 3);
}

void TestSimCan::modeDefaultsComeFromTheEnvironment_data()
{
    QTest::addColumn<QByteArray>("writeQueueEnv"); // null: unset
    QTest::addColumn<bool>("writeQueue");
    QTest::newRow("unset") << QByteArray() << true;
    QTest::newRow("0") << QByteArray("0") << false;
    QTest::newRow("1") << QByteArray("1") << true;
    QTest::newRow("other words") << QByteArray("off") << true;
    QTest::newRow("empty") << QByteArray("") << true;
}

void TestSimCan::modeDefaultsComeFromTheEnvironment()
{
    QFETCH(QByteArray, writeQueueEnv);
    QFETCH(bool, writeQueue);
    const ScopedEnv queueEnv("ZEL_SIMCAN_WRITE_QUEUE", writeQueueEnv);
    SimCanBus *fresh = SimCanBus::bus(m_iface);
    QCOMPARE(fresh->writeQueue(), writeQueue);

    fresh->setWriteQueue(!writeQueue);
    SimCanBus::resetAll();
    QCOMPARE(fresh->writeQueue(), writeQueue);
}

void TestSimCan::connectDelay()
{
    SimCanBus *bus = SimCanBus::bus(m_iface);
    bus->setConnectDelay(40);
    bool accepted = false;
    auto a = requestDevice(m_iface, 500000, accepted);
    QVERIFY(accepted);
    QCOMPARE(a->state(), QCanBusDevice::ConnectingState);
    QVERIFY(!a->writeFrame(QCanBusFrame(0x100, QByteArray("early"))));
    QCOMPARE(bus->openDeviceCount(), 0);

    auto closedEarly = requestDevice(m_iface, 500000, accepted);
    QVERIFY(accepted);
    closedEarly->disconnectDevice();
    QCOMPARE(closedEarly->state(), QCanBusDevice::UnconnectedState);
    // Requested after the closed one, so connected after its delay would have run out.
    auto b = requestDevice(m_iface, 500000, accepted);
    QVERIFY(accepted);

    QSignalSpy states(a.get(), &QCanBusDevice::stateChanged);
    QTRY_COMPARE(b->state(), QCanBusDevice::ConnectedState);
    QCOMPARE(a->state(), QCanBusDevice::ConnectedState);
    QCOMPARE(states.count(), 1);
    QCOMPARE(closedEarly->state(), QCanBusDevice::UnconnectedState);
    QCOMPARE(bus->openDeviceCount(), 2);

    QVERIFY(a->writeFrame(QCanBusFrame(0x100, QByteArray("1"))));
    QTRY_COMPARE(b->framesAvailable(), 1);
    QCOMPARE(closedEarly->framesAvailable(), 0);
}

void TestSimCan::connectThatNeverCompletes()
{
    SimCanBus *bus = SimCanBus::bus(m_iface);
    bus->setConnectDelay(-1);
    bool accepted = false;
    auto never = requestDevice(m_iface, 500000, accepted);
    QVERIFY(accepted);
    auto deleted = requestDevice(m_iface, 500000, accepted);
    QVERIFY(accepted);
    QCOMPARE(never->state(), QCanBusDevice::ConnectingState);

    // A device asked later with a delay connects; the first still waits.
    bus->setConnectDelay(30);
    auto later = requestDevice(m_iface, 500000, accepted);
    QTRY_COMPARE(later->state(), QCanBusDevice::ConnectedState);
    QCOMPARE(never->state(), QCanBusDevice::ConnectingState);
    QCOMPARE(bus->openDeviceCount(), 1);
    QVERIFY(!never->writeFrame(QCanBusFrame(0x100, QByteArray("x"))));

    // Closing or deleting it while it connects is clean.
    deleted.reset();
    never->disconnectDevice();
    QCOMPARE(never->state(), QCanBusDevice::UnconnectedState);
    QVERIFY(later->writeFrame(QCanBusFrame(0x100, QByteArray("1"))));
    QTRY_COMPARE(later->framesToWrite(), 0);
    QCoreApplication::processEvents();
    QCOMPARE(never->framesAvailable(), 0);
}

QTEST_GUILESS_MAIN(TestSimCan)
#include "tst_simcan.moc"
