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

QList<QCanBusFrame> drain(QCanBusDevice *d)
{
    QList<QCanBusFrame> frames;
    while (d->framesAvailable())
        frames.append(d->readFrame());
    return frames;
}

int g_counter = 0;
} // namespace

class TestSimCan : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void pluginIsFound();
    void deliversAsynchronouslyToOthersOnly();
    void otherBitRateGetsErrorFrames();
    void keepsIdentifierFormat_data();
    void keepsIdentifierFormat();
    void appliesReceiveFilters();
    void recordsEveryFrameWithTime();
    void keepsNothingUnlessAskedToRecord();
    void faults();
    void busesAreSeparatedByInterfaceName();

private:
    QString m_iface;
};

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

void TestSimCan::faults()
{
    SimCanBus *bus = SimCanBus::bus(m_iface);
    bus->setConnectFailure(125000);
    auto failed = openDevice(m_iface, 125000);
    QCOMPARE(failed->state(), QCanBusDevice::UnconnectedState);
    QCOMPARE(failed->error(), QCanBusDevice::ConnectionError);
    QVERIFY(!failed->writeFrame(QCanBusFrame(0x1, QByteArray("x"))));

    auto a = openDevice(m_iface, 250000);
    auto b = openDevice(m_iface, 250000);
    auto slow = openDevice(m_iface, 125000);
    QCOMPARE(slow->state(), QCanBusDevice::UnconnectedState);

    bus->failNextWrites(2, 0x100);
    QVERIFY(a->writeFrame(QCanBusFrame(0x200, QByteArray("other id"))));
    QVERIFY(!a->writeFrame(QCanBusFrame(0x100, QByteArray("1"))));
    QCOMPARE(a->error(), QCanBusDevice::WriteError);
    QVERIFY(!a->writeFrame(QCanBusFrame(0x100, QByteArray("2"))));
    QVERIFY(a->writeFrame(QCanBusFrame(0x100, QByteArray("3"))));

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

QTEST_GUILESS_MAIN(TestSimCan)
#include "tst_simcan.moc"
