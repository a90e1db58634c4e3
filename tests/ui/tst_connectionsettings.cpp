/*
 * Checks the helpers the connection page relies on: the mapping from baud combo index to bit rate,
 * from a detected bit rate back to an index, parsing of CAN id text, and formatting of a detected
 * id. The first two are checked together from one table, so each row pins both directions for the
 * same rate.
 */
#include "connectionsettings.h"

#include <QtTest>

using namespace ConnectionSettings;

class TestConnectionSettings : public QObject
{
    Q_OBJECT
private slots:
    void bitRates_data();
    void bitRates();
    void canIds_data();
    void canIds();
    void detectedIdText();
};

void TestConnectionSettings::bitRates_data()
{
    QTest::addColumn<int>("index");
    QTest::addColumn<int>("bitRate");
    QTest::addColumn<int>("detectedIndex"); // what a detection at that rate selects
    QTest::newRow("125k") << 0 << 125000 << 0;
    QTest::newRow("250k") << 1 << 250000 << 1;
    QTest::newRow("500k") << 2 << 500000 << 2;
    // Detection never selects 1 Mbit/s: the page reports "Detection error" instead.
    QTest::newRow("1M") << 3 << 1000000 << -1;
    // Index 7 and index -1 both fall back to 1 Mbit/s, and detecting that rate still selects
    // nothing.
    QTest::newRow("index past the table") << 7 << 1000000 << -1;
    QTest::newRow("no selection") << -1 << 1000000 << -1;
}

void TestConnectionSettings::bitRates()
{
    QFETCH(int, index);
    QFETCH(int, bitRate);
    QFETCH(int, detectedIndex);
    QCOMPARE(int(bitRateForIndex(index)), bitRate);
    QCOMPARE(indexForDetectedBitRate(quint32(bitRate)), detectedIndex);
    // A detected rate of 0 must never select an entry, whatever the row.
    QCOMPARE(indexForDetectedBitRate(0), -1);
}

void TestConnectionSettings::canIds_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<int>("id");
    QTest::newRow("form default") << "0x12" << true << 0x12;
    QTest::newRow("no prefix") << "12" << true << 0x12;
    QTest::newRow("upper case") << "0X7FF" << true << 0x7FF;
    // 0x1FFFFFFF, the largest 29-bit extended-frame id, must parse.
    QTest::newRow("29-bit") << "0x1FFFFFFF" << true << 0x1FFFFFFF;
    QTest::newRow("blanks around") << " 0x12 " << true << 0x12;
    QTest::newRow("not hex") << "0xZZ" << false << 0;
    QTest::newRow("decimal with letters") << "12g" << false << 0;
    QTest::newRow("empty") << "" << false << 0;
}

void TestConnectionSettings::canIds()
{
    QFETCH(QString, text);
    QFETCH(bool, ok);
    QFETCH(int, id);
    // Starting at -1 shows that a failed parse leaves the output untouched.
    int parsed = -1;
    QCOMPARE(parseCanId(text, &parsed), ok);
    if (ok)
        QCOMPARE(parsed, id);
    else
        QCOMPARE(parsed, -1);
}

void TestConnectionSettings::detectedIdText()
{
    // Ids are shown as 0x plus eight lowercase hex digits, padded with zeros.
    QCOMPARE(ConnectionSettings::detectedIdText(0x12), QStringLiteral("0x00000012"));
    QCOMPARE(ConnectionSettings::detectedIdText(0x1ABCDEF0), QStringLiteral("0x1abcdef0"));
}

QTEST_GUILESS_MAIN(TestConnectionSettings)
#include "tst_connectionsettings.moc"
