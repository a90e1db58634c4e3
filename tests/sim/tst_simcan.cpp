/*
 * Exercises the "simcan" CAN bus plugin end to end through QCanBus. Devices are created by the
 * plugin factory on an interface name, and frames written on one are checked on the others. The
 * tests also drive the SimCanBus object that each interface name maps to, which controls write
 * queueing, bus timing, recording, delays and injected faults. Before every test, init picks a new
 * interface name and calls SimCanBus::resetAll, so settings changed by one test do not reach the
 * next. The helpers in the anonymous namespace open devices, read queues empty, total
 * framesWritten counts and set environment variables for the length of a scope.
 */
#include "simcanbus.h"

#include <QCanBus>
#include <QtTest>

#include <memory>

namespace {
// Sets the bit rate before connecting, so the device joins the bus at that rate. It returns null
// only when the plugin yields no device, and ignores connectDevice's result, so callers check
// state() themselves.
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
    // Cleared before the null check, so a missing device also reads as refused.
    accepted = false;
    if (!d)
        return d;
    d->setConfigurationParameter(QCanBusDevice::BitRateKey, bitRate);
    accepted = d->connectDevice();
    return d;
}

// Reads every frame queued on d right now, in arrival order; frames that arrive later are not
// waited for.
QList<QCanBusFrame> drain(QCanBusDevice *d)
{
    QList<QCanBusFrame> frames;
    while (d->framesAvailable())
        frames.append(d->readFrame());
    return frames;
}

// Sums the frame counts carried by framesWritten signals, since one signal may report several
// frames. For example, two queued frames reported by one signal give a signal count of 1 but a
// total of 2.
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
    // m_had and m_old are taken before the change, in member order, so the destructor can tell an
    // unset variable from one set to an empty value. A null QByteArray unsets the variable; an
    // empty but non-null one, as in the "empty" data row, sets it to "".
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
        // Puts back exactly the earlier state: the old value if the variable existed, otherwise it
        // is removed again.
        if (m_had)
            qputenv(m_name, m_old);
        else
            qunsetenv(m_name);
    }
    // Copying is removed because each copy would restore the variable in its own destructor.
    ScopedEnv(const ScopedEnv &) = delete;
    ScopedEnv &operator=(const ScopedEnv &) = delete;

private:
    // Only the pointer is kept, so the name must outlive the object; the string literals used here
    // do.
    const char *m_name;
    bool m_had;
    QByteArray m_old;
};

// init increments this before each test function and each data row, so every run gets its own bus
// name, "simcan1", "simcan2" and so on.
int g_counter = 0;
} // namespace

// QtTest calls initTestCase once, then runs the slots in declaration order, calling init before
// each test function and before each row of its _data table.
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
    void reopenedAdapterHearsNothingFromBefore();
    void waitForFramesWrittenAsDocumented();
    void modeDefaultsComeFromTheEnvironment_data();
    void modeDefaultsComeFromTheEnvironment();
    void resetRestoresEveryMode();
    void connectDelay();
    void connectThatNeverCompletes();
    void disconnectDelay();
    void readErrorLeavesTheDeviceConnected();
    void frameBits_data();
    void frameBits();
    void frameDuration();
    void busTimeQueuesFramesBehindEachOther_data();
    void busTimeQueuesFramesBehindEachOther();

private:
    // Interface name for the current run, set by init; every device opened on it shares one
    // SimCanBus.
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
    // Returns the buses' modes to their defaults, so a run starts without earlier recording,
    // delays or planned faults.
    SimCanBus::resetAll();
}

void TestSimCan::pluginIsFound()
{
    // The plugin must be found by its key before createDevice can return a device for it.
    QVERIFY(QCanBus::instance()->plugins().contains(QStringLiteral("simcan")));
    auto d = openDevice(m_iface, 125000);
    QVERIFY(d);
    // With no connect delay set, connectDevice completes at once, so the device is connected
    // without running the event loop.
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
    // Delivery happens from the event loop, which the spy's wait runs for up to one second.
    QVERIFY(bSpy.wait(1000));
    const auto atB = drain(b.get());
    QCOMPARE(atB.size(), 1);
    QCOMPARE(atB[0].frameId(), quint32(0x100));
    QCOMPARE(atB[0].payload(), QByteArray::fromHex("0102"));
    // c may not have its frame yet even though b does, so this check retries while events are
    // processed.
    QTRY_COMPARE(c->framesAvailable(), 1);
    // Gives a possible echo to a one more turn of the event loop before checking that none
    // arrived.
    QCoreApplication::processEvents();
    QCOMPARE(a->framesAvailable(), 0); // no echo
}

void TestSimCan::otherBitRateGetsErrorFrames()
{
    auto a = openDevice(m_iface, 250000);
    auto b = openDevice(m_iface, 500000);
    // A frame sent at 250 kbit/s reaches a node listening at 500 kbit/s only as an error frame,
    // which interpretErrorFrame turns into text.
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
    // The same small id with the extended flag set: the receiver must keep the flag as sent, not
    // infer it from the size of the id.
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
    // A 9-byte payload is over the classic CAN limit, so writeFrame refuses it.
    QVERIFY(!a->writeFrame(QCanBusFrame(0x1, QByteArray(9, '\0')))); // classic CAN: 8 bytes max
}

void TestSimCan::appliesReceiveFilters()
{
    auto a = openDevice(m_iface, 125000);
    auto b = openDevice(m_iface, 125000);
    QCanBusDevice::Filter onlyExtended;
    onlyExtended.frameId = 0x1FFFFFFF;
    // A mask of 0 compares no identifier bits, so the filter keeps every extended data frame and
    // drops base frames such as 0x101.
    onlyExtended.frameIdMask = 0;
    onlyExtended.type = QCanBusFrame::DataFrame;
    onlyExtended.format = QCanBusDevice::Filter::MatchExtendedFormat;
    b->setConfigurationParameter(QCanBusDevice::RawFilterKey,
                                 QVariant::fromValue(QList<QCanBusDevice::Filter>{onlyExtended}));
    a->writeFrame(QCanBusFrame(0x101, QByteArray("base")));
    QCanBusFrame ext(0x1FFFFFFF, QByteArray("ext"));
    ext.setExtendedFrameFormat(true);
    a->writeFrame(ext);
    // Only one frame passes: the base frame written first never reaches b's queue.
    QTRY_COMPARE(b->framesAvailable(), 1);
    QCOMPARE(b->readFrame().payload(), QByteArray("ext"));
}

void TestSimCan::recordsEveryFrameWithTime()
{
    // Recording is turned on before any device opens, so every frame is kept.
    SimCanBus *bus = SimCanBus::bus(m_iface);
    bus->setRecording(true);
    auto a = openDevice(m_iface, 1000000);
    a->writeFrame(QCanBusFrame(0x100, QByteArray("1")));
    a->writeFrame(QCanBusFrame(0x100, QByteArray("2")));
    // The default write mode may queue frames, so the test waits for the queue to empty before
    // reading the records.
    QTRY_COMPARE(a->framesToWrite(), 0);
    // The frame is injected as another node would send it, without a device. Without a bit rate it
    // is recorded with bitRate 0, and the records read right after show it was recorded with no
    // event loop turn.
    bus->injectFrame(QCanBusFrame(0x41, QByteArray("3")));
    const auto r = bus->records();
    QCOMPARE(r.size(), 3);
    QCOMPARE(r[0].bitRate, 1000000);
    QCOMPARE(r[2].bitRate, 0);
    QCOMPARE(r[1].frame.payload(), QByteArray("2"));
    // Records keep bus order, so their nanosecond times never go down.
    QVERIFY(r[0].nsecs <= r[1].nsecs && r[1].nsecs <= r[2].nsecs);
    bus->clearRecords();
    QVERIFY(bus->records().isEmpty());
}

void TestSimCan::keepsNothingUnlessAskedToRecord()
{
    SimCanBus *bus = SimCanBus::bus(m_iface);
    QVERIFY(!bus->recording());
    int onBus = 0;
    // Destroying scope at the end of the function disconnects the lambda, which refers to the
    // local onBus, while the bus object lives on.
    const QObject scope; // ends the connection with the test
    connect(bus, &SimCanBus::frameOnBus, &scope, [&onBus] { ++onBus; });
    auto a = openDevice(m_iface, 500000);
    auto b = openDevice(m_iface, 500000);
    QVERIFY(a->writeFrame(QCanBusFrame(0x100, QByteArray("1"))));
    bus->injectFrame(QCanBusFrame(0x41, QByteArray("2")));
    QTRY_COMPARE(b->framesAvailable(), 2);
    // frameOnBus fires for written and injected frames alike, even with recording off.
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
    // b still holds the three earlier frames, so a count of 4 means the new one arrived.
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
    // Any device connecting at 125 kbit/s now fails with ConnectionError; devices at other rates
    // are unaffected.
    bus->setConnectFailure(125000);
    auto failed = openDevice(m_iface, 125000);
    QCOMPARE(failed->state(), QCanBusDevice::UnconnectedState);
    QCOMPARE(failed->error(), QCanBusDevice::ConnectionError);
    // writeFrame is refused while the device is unconnected.
    QVERIFY(!failed->writeFrame(QCanBusFrame(0x1, QByteArray("x"))));

    auto a = openDevice(m_iface, 250000);
    auto b = openDevice(m_iface, 250000);
    auto slow = openDevice(m_iface, 125000);
    // The failure stays in force for later devices at that rate until it is cleared below.
    QCOMPARE(slow->state(), QCanBusDevice::UnconnectedState);

    QSignalSpy errors(a.get(), &QCanBusDevice::errorOccurred);
    // The next two writes with id 0x100 fail. The 0x200 frame does not match and is sent, and the
    // third 0x100 frame goes out because both faults are used up, so "1" and "2" fail while "3"
    // reaches b.
    bus->failNextWrites(2, 0x100);
    QVERIFY(a->writeFrame(QCanBusFrame(0x200, QByteArray("other id"))));
    // A queued write is accepted; its fault shows when the bus takes the frame.
    QCOMPARE(a->writeFrame(QCanBusFrame(0x100, QByteArray("1"))), queued);
    QCOMPARE(a->writeFrame(QCanBusFrame(0x100, QByteArray("2"))), queued);
    QVERIFY(a->writeFrame(QCanBusFrame(0x100, QByteArray("3"))));
    if (queued)
        QCOMPARE(errors.count(), 0);
    // Two WriteError signals are expected in both modes; with the queue they come from the event
    // loop rather than from writeFrame.
    QTRY_COMPARE(errors.count(), 2);
    QCOMPARE(errors[0][0].value<QCanBusDevice::CanBusError>(), QCanBusDevice::WriteError);
    QCOMPARE(a->error(), QCanBusDevice::WriteError);
    // Failed frames do not stay queued.
    QCOMPARE(a->framesToWrite(), 0);

    // The injected error frame and the frame injected at 250 kbit/s both reach b, which is on that
    // bus rate.
    bus->injectErrorFrame(QCanBusFrame::BusOffError);
    bus->injectFrame(QCanBusFrame(0x181, QByteArray("at 500k")), 500000);
    bus->injectFrame(QCanBusFrame(0x182, QByteArray("at 250k")), 250000);
    QTRY_COMPARE(b->framesAvailable(), 4);
    const auto got = drain(b.get());
    // b's queue holds a's two sent frames, then the bus-off error frame, then 0x182. The frame
    // injected at 500 kbit/s is not ahead of 0x182.
    QCOMPARE(got[0].payload(), QByteArray("other id"));
    QCOMPARE(got[1].payload(), QByteArray("3"));
    QCOMPARE(got[2].frameType(), QCanBusFrame::ErrorFrame);
    QVERIFY(got[2].error() & QCanBusFrame::BusOffError);
    QCOMPARE(got[3].frameId(), quint32(0x182));

    // Passing false clears the failure for 125 kbit/s, so a new device at that rate connects.
    bus->setConnectFailure(125000, false);
    auto again = openDevice(m_iface, 125000);
    QCOMPARE(again->state(), QCanBusDevice::ConnectedState);
}

void TestSimCan::busesAreSeparatedByInterfaceName()
{
    auto a = openDevice(m_iface, 500000);
    // An interface name with one more character is a different bus, so other hears nothing from a.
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
    // The mode reads back as it was set.
    QCOMPARE(bus->writeQueue(), queued);
    auto a = openDevice(m_iface, 500000);
    auto b = openDevice(m_iface, 500000);
    QSignalSpy written(a.get(), &QCanBusDevice::framesWritten);
    QVERIFY(a->writeFrame(QCanBusFrame(0x100, QByteArray("1"))));
    QVERIFY(a->writeFrame(QCanBusFrame(0x100, QByteArray("2"))));
    // Either way framesWritten comes later, never from inside writeFrame.
    QCOMPARE(written.count(), 0);
    // In immediate mode both frames are on the bus, and recorded, when writeFrame returns, with
    // nothing pending. In queued mode both wait for the event loop and nothing is recorded yet. In
    // neither mode has b received anything.
    QCOMPARE(a->framesToWrite(), queued ? 2 : 0);
    QCOMPARE(bus->records().size(), queued ? 0 : 2);
    QCOMPARE(b->framesAvailable(), 0);

    // framesIn sums the counts, so this check holds whether the two frames were reported in one
    // signal or two.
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
    // Disconnecting with a frame still queued drops it: framesToWrite is 0 at once and
    // framesWritten is never emitted for it.
    a->disconnectDevice();
    QCOMPARE(a->state(), QCanBusDevice::UnconnectedState);
    QCOMPARE(a->framesToWrite(), 0);

    // A frame queued later elsewhere goes out; the dropped one never does.
    QVERIFY(c->writeFrame(QCanBusFrame(0x101, QByteArray("later"))));
    QTRY_COMPARE(b->framesAvailable(), 1);
    QCOMPARE(b->readFrame().payload(), QByteArray("later"));
    // Only "later" was recorded, so the dropped frame never reached the bus.
    QCOMPARE(bus->records().size(), 1);
    QCOMPARE(written.count(), 0);

    // Reopened, the adapter starts with an empty queue.
    QVERIFY(a->connectDevice());
    QCOMPARE(a->framesToWrite(), 0);
}

// A frame handed on to an adapter that then left the bus (to listen at another rate, say) is not
// received once it is back: a reset empties a real adapter's receive queue.
void TestSimCan::reopenedAdapterHearsNothingFromBefore()
{
    // Without the queue, the frame is handed to the listener inside writeFrame, before the
    // listener's event loop reads it. That is the situation this test needs.
    SimCanBus::bus(m_iface)->setWriteQueue(false);
    auto listener = openDevice(m_iface, 250000);
    auto motor = openDevice(m_iface, 250000);
    QVERIFY(motor->writeFrame(QCanBusFrame(0x100, QByteArray("before"))));
    // The listener moves on before its event loop took the frame in.
    listener->disconnectDevice();
    listener->setConfigurationParameter(QCanBusDevice::BitRateKey, 250000);
    QVERIFY(listener->connectDevice());
    // QTRY covers a connect that does not finish at once.
    QTRY_COMPARE(listener->state(), QCanBusDevice::ConnectedState);
    QVERIFY(motor->writeFrame(QCanBusFrame(0x100, QByteArray("after"))));
    QTRY_COMPARE(listener->framesAvailable(), 1);
    // Gives a leftover "before" frame time to show up before the queue is counted.
    QTest::qWait(20);
    const QList<QCanBusFrame> heard = drain(listener.get());
    QCOMPARE(heard.size(), 1);
    QCOMPARE(heard.first().payload(), QByteArray("after"));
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
    // Returns true once both queued frames have gone out, after which both are recorded.
    QVERIFY(a->waitForFramesWritten(5000));
    QCOMPARE(a->framesToWrite(), 0);
    QCOMPARE(bus->records().size(), 2);

    // A write the bus refuses ends the wait as a failure.
    QSignalSpy errors(a.get(), &QCanBusDevice::errorOccurred);
    // With no id given, the next write of any id fails.
    bus->failNextWrites(1);
    QVERIFY(a->writeFrame(QCanBusFrame(0x100, QByteArray("refused"))));
    // A refused write makes the wait return false, raises one WriteError, empties the queue and
    // adds no record, so the count stays at 2.
    QVERIFY(!a->waitForFramesWritten(5000));
    QCOMPARE(errors.count(), 1);
    QCOMPARE(errors[0][0].value<QCanBusDevice::CanBusError>(), QCanBusDevice::WriteError);
    QCOMPARE(a->framesToWrite(), 0);
    QCOMPARE(bus->records().size(), 2);

    // Without the queue the device is unbuffered: the frame is on the bus, there is no wait.
    bus->setWriteQueue(false);
    QVERIFY(a->writeFrame(QCanBusFrame(0x100, QByteArray("3"))));
    // Unbuffered, the frame is already recorded when writeFrame returns, so there is nothing to
    // wait for and the call returns false.
    QVERIFY(!a->waitForFramesWritten(5000));
    QCOMPARE(bus->records().size(), 3);
    QTRY_COMPARE(b->framesAvailable(), 3);
}

void TestSimCan::modeDefaultsComeFromTheEnvironment_data()
{
    QTest::addColumn<QByteArray>("writeQueueEnv"); // null: unset
    QTest::addColumn<QByteArray>("busTimeEnv");
    QTest::addColumn<bool>("writeQueue");
    QTest::addColumn<bool>("busTime");
    // Only "0" turns the write queue off and only "1" turns bus time on. Unset, empty and other
    // values keep the defaults: queue on, bus time off.
    QTest::newRow("unset") << QByteArray() << QByteArray() << true << false;
    QTest::newRow("0 and 1") << QByteArray("0") << QByteArray("1") << false << true;
    QTest::newRow("1 and 0") << QByteArray("1") << QByteArray("0") << true << false;
    QTest::newRow("other words") << QByteArray("off") << QByteArray("on") << true << false;
    QTest::newRow("empty") << QByteArray("") << QByteArray("") << true << false;
}

void TestSimCan::modeDefaultsComeFromTheEnvironment()
{
    QFETCH(QByteArray, writeQueueEnv);
    QFETCH(QByteArray, busTimeEnv);
    QFETCH(bool, writeQueue);
    QFETCH(bool, busTime);
    // Both variables are set before the bus for this new interface name is first asked for. They
    // stay set through the resetAll below and are restored when the function returns.
    const ScopedEnv queueEnv("ZEL_SIMCAN_WRITE_QUEUE", writeQueueEnv);
    const ScopedEnv timeEnv("ZEL_SIMCAN_BUS_TIME", busTimeEnv);
    SimCanBus *fresh = SimCanBus::bus(m_iface);
    QCOMPARE(fresh->writeQueue(), writeQueue);
    QCOMPARE(fresh->busTimeModel(), busTime);

    fresh->setWriteQueue(!writeQueue);
    fresh->setBusTimeModel(!busTime);
    // resetAll restores the defaults the environment selects, not fixed ones.
    SimCanBus::resetAll();
    QCOMPARE(fresh->writeQueue(), writeQueue);
    QCOMPARE(fresh->busTimeModel(), busTime);
}

void TestSimCan::resetRestoresEveryMode()
{
    SimCanBus *bus = SimCanBus::bus(m_iface);
    const bool queueDefault = bus->writeQueue();
    const bool busTimeDefault = bus->busTimeModel();
    bus->setRecording(true);
    bus->setWriteQueue(!queueDefault);
    bus->setBusTimeModel(!busTimeDefault);
    // A connect delay of -1 means a connect never completes, as connectThatNeverCompletes shows.
    bus->setConnectDelay(-1);
    bus->setDisconnectDelay(100);
    bus->setConnectFailure(125000);
    bus->failNextWrites(1);

    SimCanBus::resetAll();
    QVERIFY(!bus->recording());
    QCOMPARE(bus->writeQueue(), queueDefault);
    QCOMPARE(bus->busTimeModel(), busTimeDefault);
    // After the reset both delays are 0 and the connect failure and planned write failure are
    // gone, so a device at 125 kbit/s connects and writes without error.
    QCOMPARE(bus->connectDelay(), 0);
    QCOMPARE(bus->disconnectDelay(), 0);
    auto a = openDevice(m_iface, 125000);
    auto b = openDevice(m_iface, 125000);
    QCOMPARE(a->state(), QCanBusDevice::ConnectedState);
    QVERIFY(a->writeFrame(QCanBusFrame(0x100, QByteArray("1"))));
    QTRY_COMPARE(b->framesAvailable(), 1);
    QCOMPARE(a->error(), QCanBusDevice::NoError);
}

void TestSimCan::connectDelay()
{
    SimCanBus *bus = SimCanBus::bus(m_iface);
    // Connecting now takes 40 ms. connectDevice returns true but leaves the device in
    // ConnectingState, where it refuses writes and is not counted as open.
    bus->setConnectDelay(40);
    bool accepted = false;
    auto a = requestDevice(m_iface, 500000, accepted);
    QVERIFY(accepted);
    QCOMPARE(a->state(), QCanBusDevice::ConnectingState);
    QVERIFY(!a->writeFrame(QCanBusFrame(0x100, QByteArray("early"))));
    QCOMPARE(bus->openDeviceCount(), 0);

    auto closedEarly = requestDevice(m_iface, 500000, accepted);
    QVERIFY(accepted);
    // Closing during the delay ends the connect at once in UnconnectedState, and the device stays
    // there after the delay would have run out.
    closedEarly->disconnectDevice();
    QCOMPARE(closedEarly->state(), QCanBusDevice::UnconnectedState);
    // Requested after the closed one, so connected after its delay would have run out.
    auto b = requestDevice(m_iface, 500000, accepted);
    QVERIFY(accepted);

    // The spy starts after a entered ConnectingState, so its one signal is the change to
    // ConnectedState.
    QSignalSpy states(a.get(), &QCanBusDevice::stateChanged);
    // Delays end in request order, so once b, asked last, is connected, a must be too.
    QTRY_COMPARE(b->state(), QCanBusDevice::ConnectedState);
    QCOMPARE(a->state(), QCanBusDevice::ConnectedState);
    QCOMPARE(states.count(), 1);
    QCOMPARE(closedEarly->state(), QCanBusDevice::UnconnectedState);
    // Counts a and b; closedEarly never joined the bus.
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
    // Only later is counted; the devices still connecting are not open.
    QCOMPARE(bus->openDeviceCount(), 1);
    QVERIFY(!never->writeFrame(QCanBusFrame(0x100, QByteArray("x"))));

    // Closing or deleting it while it connects is clean.
    deleted.reset();
    never->disconnectDevice();
    QCOMPARE(never->state(), QCanBusDevice::UnconnectedState);
    QVERIFY(later->writeFrame(QCanBusFrame(0x100, QByteArray("1"))));
    QTRY_COMPARE(later->framesToWrite(), 0);
    // One more event loop turn, so a frame wrongly routed to never would show up.
    QCoreApplication::processEvents();
    QCOMPARE(never->framesAvailable(), 0);
}

void TestSimCan::disconnectDelay()
{
    SimCanBus *bus = SimCanBus::bus(m_iface);
    // Closing now takes 40 ms, during which the device is in ClosingState.
    bus->setDisconnectDelay(40);
    auto a = openDevice(m_iface, 500000);
    auto b = openDevice(m_iface, 500000);
    QCOMPARE(a->state(), QCanBusDevice::ConnectedState);
    QSignalSpy states(a.get(), &QCanBusDevice::stateChanged);

    a->disconnectDevice();
    QCOMPARE(a->state(), QCanBusDevice::ClosingState);
    // Off the bus already, and not to be connected again until it is unconnected, as Qt refuses
    // for any backend.
    QCOMPARE(bus->openDeviceCount(), 1);
    QVERIFY(!a->connectDevice());
    QCOMPARE(a->error(), QCanBusDevice::ConnectionError);
    QVERIFY(b->writeFrame(QCanBusFrame(0x100, QByteArray("1"))));
    QTRY_COMPARE(a->state(), QCanBusDevice::UnconnectedState);
    QCOMPARE(a->framesAvailable(), 0);
    // The spy saw ClosingState, then UnconnectedState.
    QCOMPARE(states.count(), 2); // closing, unconnected

    a->setConfigurationParameter(QCanBusDevice::BitRateKey, 250000);
    // With no connect delay, the device is connected at its new rate when connectDevice returns.
    QVERIFY(a->connectDevice());
    QCOMPARE(a->state(), QCanBusDevice::ConnectedState);
    // Deleting a device that is still closing is clean.
    b->disconnectDevice();
    b.reset();
    // b was deleted while closing, so only a, at its new rate, remains open.
    QCOMPARE(bus->openBitRates(), QVector<int>{250000});
}

void TestSimCan::readErrorLeavesTheDeviceConnected()
{
    SimCanBus *bus = SimCanBus::bus(m_iface);
    auto a = openDevice(m_iface, 500000);
    auto b = openDevice(m_iface, 500000);
    QSignalSpy errorsA(a.get(), &QCanBusDevice::errorOccurred);
    QSignalSpy errorsB(b.get(), &QCanBusDevice::errorOccurred);
    QSignalSpy statesA(a.get(), &QCanBusDevice::stateChanged);

    // The read error reaches a, not the device passed in, at once and without the event loop. a
    // stays connected with no state change and still receives frames.
    bus->reportReadError(b.get());
    QCOMPARE(errorsA.count(), 1);
    QCOMPARE(errorsA[0][0].value<QCanBusDevice::CanBusError>(), QCanBusDevice::ReadError);
    QCOMPARE(errorsB.count(), 0);
    QCOMPARE(statesA.count(), 0);
    QCOMPARE(a->state(), QCanBusDevice::ConnectedState);
    QVERIFY(b->writeFrame(QCanBusFrame(0x100, QByteArray("1"))));
    QTRY_COMPARE(a->framesAvailable(), 1);
}

void TestSimCan::frameBits_data()
{
    QTest::addColumn<quint32>("id");
    QTest::addColumn<bool>("extended");
    QTest::addColumn<bool>("remote");
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<int>("bits");
    // Unstuffed, a base frame has 47 + 8 per byte bits and an extended one 67 + 8 per byte;
    // the rest is stuffing, counted by hand from the bits and their CRC.
    QTest::newRow("base, id 0, no data: 34 dominant bits, 6 stuffed")
        << quint32(0) << false << false << QByteArray() << 53;
    // 47 + 8 × 8 = 111 bits with no stuffing; the 0x100 row below differs only by 2 stuffed header
    // bits, giving 113.
    QTest::newRow("base 0x155, 8 x 0x55: alternating, none stuffed")
        << quint32(0x155) << false << false << QByteArray(8, char(0x55)) << 111;
    QTest::newRow("base 0x100, 8 x 0x55: 2 stuffed in the header")
        << quint32(0x100) << false << false << QByteArray(8, char(0x55)) << 113;
    QTest::newRow("base 0x100, 8 x 0x00: 2 in the header, 13 from the length code on")
        << quint32(0x100) << false << false << QByteArray(8, '\0') << 126;
    QTest::newRow("base 0x7FF, no data: 2 in the identifier, 1 after it")
        << quint32(0x7FF) << false << false << QByteArray() << 50;
    QTest::newRow("base 0x78, no data: a stuff bit starts the next run")
        << quint32(0x78) << false << false << QByteArray() << 52;
    QTest::newRow("remote 0x7C0: the recessive RTR breaks a run")
        << quint32(0x7C0) << false << true << QByteArray() << 50;
    QTest::newRow("extended 0x15555555, 8 x 0x55: none stuffed")
        << quint32(0x15555555) << true << false << QByteArray(8, char(0x55)) << 131;
    // 67 unstuffed bits plus 7 stuffed gives 74.
    QTest::newRow("extended 0, no data: 7 stuffed")
        << quint32(0) << true << false << QByteArray() << 74;
    // 67 + 2 × 8 = 83 unstuffed bits, plus 6 + 3 + 1 stuffed, gives 93.
    QTest::newRow("extended 0x1FFFFFFF, 01 81: 6 in the ones, 3 after, 1 in the CRC")
        << quint32(0x1FFFFFFF) << true << false << QByteArray::fromHex("0181") << 93;
}

void TestSimCan::frameBits()
{
    QFETCH(quint32, id);
    QFETCH(bool, extended);
    QFETCH(bool, remote);
    QFETCH(QByteArray, payload);
    QFETCH(int, bits);
    QCanBusFrame frame(id, payload);
    frame.setExtendedFrameFormat(extended);
    if (remote)
        frame.setFrameType(QCanBusFrame::RemoteRequestFrame);
    // frameBits is checked only on frames that QCanBusFrame accepts as valid.
    QVERIFY(frame.isValid());
    QCOMPARE(SimCanBus::frameBits(frame), bits);
}

void TestSimCan::frameDuration()
{
    const QCanBusFrame empty(0, QByteArray());                 // 53 bits
    const QCanBusFrame full(0x155, QByteArray(8, char(0x55))); // 111 bits
    // The duration is bits × 10^9 / rate in nanoseconds: 111 bits at 1 Mbit/s is 111 × 1000 =
    // 111000 ns, and 53 bits at 125 kbit/s is 53 × 8000 ns.
    QCOMPARE(SimCanBus::frameDurationNs(full, 1000000), qint64(111000));
    QCOMPARE(SimCanBus::frameDurationNs(empty, 125000), qint64(53 * 8000));
    // Rounded up: a frame is never shorter than its bits.
    QCOMPARE(SimCanBus::frameDurationNs(empty, 33333), qint64(1590016));
    // A rate of 0 gives a duration of 0.
    QCOMPARE(SimCanBus::frameDurationNs(empty, 0), qint64(0));
    QCanBusFrame error(QCanBusFrame::ErrorFrame);
    error.setError(QCanBusFrame::BusError);
    // Error frames count as 0 bits.
    QCOMPARE(SimCanBus::frameBits(error), 0);
}

void TestSimCan::busTimeQueuesFramesBehindEachOther_data()
{
    QTest::addColumn<bool>("queued");
    QTest::newRow("immediate writes") << false;
    QTest::newRow("write queue") << true;
}

void TestSimCan::busTimeQueuesFramesBehindEachOther()
{
    QFETCH(bool, queued);
    // 10^9 / 20000 = 50000 ns per bit, so the 126-bit first frame lasts 6.3 ms and the 111-bit
    // second frame 5.55 ms, long enough to measure against wall time.
    constexpr int Rate = 20000; // 50 us a bit: frames last milliseconds
    QVector<qint64> atSameRate;
    QVector<qint64> atOtherRate;
    QList<QCanBusFrame> sameRate;
    QList<QCanBusFrame> otherRate;
    SimCanBus *bus = SimCanBus::bus(m_iface);
    bus->setRecording(true);
    bus->setWriteQueue(queued);
    bus->setBusTimeModel(true);
    auto a = openDevice(m_iface, Rate);
    auto b = openDevice(m_iface, Rate);
    // c listens at half the rate, so it gets error frames instead of data.
    auto c = openDevice(m_iface, Rate / 2);
    // Each frame is timed as it is read in the framesReceived slot, so the time can be compared
    // with when the frame left the bus.
    connect(b.get(), &QCanBusDevice::framesReceived, this, [&] {
        while (b->framesAvailable()) {
            atSameRate.append(SimCanBus::nowNsecs());
            sameRate.append(b->readFrame());
        }
    });
    connect(c.get(), &QCanBusDevice::framesReceived, this, [&] {
        while (c->framesAvailable()) {
            atOtherRate.append(SimCanBus::nowNsecs());
            otherRate.append(c->readFrame());
        }
    });

    const QCanBusFrame first(0x100, QByteArray(8, '\0'));
    const QCanBusFrame second(0x155, QByteArray(8, char(0x55)));
    const qint64 firstNs = SimCanBus::frameDurationNs(first, Rate);
    const qint64 secondNs = SimCanBus::frameDurationNs(second, Rate);
    // Taken before the first write, so every later time is at least this.
    const qint64 t0 = SimCanBus::nowNsecs();
    QVERIFY(a->writeFrame(first));
    QVERIFY(a->writeFrame(second));
    QTRY_COMPARE(a->framesToWrite(), 0);
    // Another node's frame waits for the bus like the others.
    const QCanBusFrame injected(0x41, QByteArray("other"));
    // Injected at the same rate, so it waits behind a's frames and b receives it whole.
    bus->injectFrame(injected, Rate);
    QTRY_COMPARE(sameRate.size(), 3);
    QTRY_COMPARE(otherRate.size(), 2);

    QCOMPARE(sameRate[0].payload(), first.payload());
    QCOMPARE(sameRate[1].payload(), second.payload());
    QCOMPARE(sameRate[2].payload(), injected.payload());
    // A frame is delivered only once its full time on the bus is over: the first at t0 + 6.3 ms or
    // later, the second at t0 + 11.85 ms or later.
    QVERIFY(atSameRate[0] >= t0 + firstNs);
    QVERIFY(atSameRate[1] >= t0 + firstNs + secondNs);
    // Nodes at another rate see the garbled frames, also only when they are over.
    QCOMPARE(otherRate[0].frameType(), QCanBusFrame::ErrorFrame);
    QCOMPARE(otherRate[1].frameType(), QCanBusFrame::ErrorFrame);
    QVERIFY(atOtherRate[0] >= t0 + firstNs);
    QVERIFY(atOtherRate[1] >= t0 + firstNs + secondNs);

    // Each frame waited for the bus: it started when the one before had gone.
    const auto r = bus->records();
    QCOMPARE(r.size(), 3);
    QVERIFY(r[0].nsecs >= t0);
    // Record times mark when each frame started on the bus, so each starts exactly when the one
    // before ends: r[1] = r[0] + 6.3 ms, and r[2] = r[1] + 5.55 ms.
    QCOMPARE(r[1].nsecs, r[0].nsecs + firstNs);
    QCOMPARE(r[2].nsecs, r[1].nsecs + secondNs);
    // b receives the injected frame no earlier than its start plus its own duration.
    QVERIFY(atSameRate[2] >= r[2].nsecs + SimCanBus::frameDurationNs(injected, Rate));
}

// Runs the tests in a non-GUI application, whose event loop the QTRY checks and signal spies need.
QTEST_GUILESS_MAIN(TestSimCan)
#include "tst_simcan.moc"
