// The advice for an adapter that does not open: each front end names the way its operator
// chooses another adapter, never the other's.
#include "adapteradvice.h"

#include <QtTest>

// Each row gives a plugin, its error and a front end; remedy's advice must hold one phrase and
// lack another.
class TestAdapterAdvice : public QObject
{
    Q_OBJECT
private slots:
    void namesTheFrontEndsOwnWay_data();
    void namesTheFrontEndsOwnWay();
};

void TestAdapterAdvice::namesTheFrontEndsOwnWay_data()
{
    QTest::addColumn<QString>("plugin");
    QTest::addColumn<QString>("error");
    QTest::addColumn<int>("front");
    QTest::addColumn<QString>("said");
    QTest::addColumn<QString>("notSaid");
    // Both PEAK rows share this error, so only the front end decides which way of choosing another
    // adapter is named.
    const QString noDriver = QStringLiteral("Cannot load library pcanbasic");
    QTest::newRow("no PEAK driver, window")
        << "peakcan" << noDriver << int(AdapterAdvice::Front::Window)
        << "choose \"socketcan can0\" in the CAN adapter list" << "ZEL_CAN_PLUGIN";
    QTest::newRow("no PEAK driver, command line")
        << "peakcan" << noDriver << int(AdapterAdvice::Front::CommandLine)
        << "--plugin socketcan --interface can0" << "ZEL_CAN_PLUGIN";
    QTest::newRow("PEAK adapter not attached, command line")
        << "peakcan" << "The device is not connected" << int(AdapterAdvice::Front::CommandLine)
        << "--demo" << "ZEL_CAN_PLUGIN";
    // The SocketCAN advice must carry the 500000 bit rate passed to remedy and must not mention
    // --plugin.
    QTest::newRow("SocketCAN interface missing, window")
        << "socketcan" << "No such device" << int(AdapterAdvice::Front::Window)
        << "sudo ip link set can0 up type can bitrate 500000" << "--plugin";
}

void TestAdapterAdvice::namesTheFrontEndsOwnWay()
{
    QFETCH(QString, plugin);
    QFETCH(QString, error);
    QFETCH(int, front);
    QFETCH(QString, said);
    QFETCH(QString, notSaid);
    // can0 and 500000 are fixed to match the phrases in the table; the int column is cast back to
    // the enum.
    const QString advice = AdapterAdvice::remedy(plugin, QStringLiteral("can0"), error, 500000,
                                                 AdapterAdvice::Front(front));
    // The advice is the failure message, so a mismatch prints the whole text.
    QVERIFY2(advice.contains(said), qPrintable(advice));
    QVERIFY2(!advice.contains(notSaid), qPrintable(advice));
}

QTEST_GUILESS_MAIN(TestAdapterAdvice)
#include "tst_adapteradvice.moc"
