// Telemetry decoding, staleness and the CAN message log, without the window.
#include "canmessagelog.h"
#include "telemetrydecoder.h"
#include "telemetrymonitor.h"

#include <QtTest>

namespace {
using TelemetryDecoder::Label;

// Payloads are written as hex text; fromHex turns them into the raw bytes the decoder reads.
QByteArray hex(const char *text)
{
    return QByteArray::fromHex(text);
}

// "row,column=text" for every cell, then "label=text", in the order given.
QStringList flatten(const TelemetryDecoder::Texts &texts)
{
    // Indexed by the Label's integer value, so this order must follow the enum's values.
    static const char *const names[] = {"RPM", "Torque", "Power", "Warning", "Error"};
    QStringList out;
    // Cells come first, then labels, each in the decoder's order, so the expected lists check
    // order as well as text.
    for (const auto &c : texts.cells)
        out << QStringLiteral("%1,%2=%3").arg(c.row).arg(c.column).arg(c.text);
    for (const auto &l : texts.labels)
        out << QStringLiteral("%1=%2").arg(QLatin1String(names[int(l.label)]), l.text);
    return out;
}

// A clock the test moves by hand.
struct ManualClock
{
    // Set by hand before each call; the staleness checks below read it as milliseconds.
    qint64 now = 0;
    MonotonicClock clock()
    {
        // The lambda captures this and reads now at each call, so later changes to now are seen,
        // and the ManualClock must outlive whatever holds the clock.
        return [this] { return now; };
    }
};
} // namespace

class TestTelemetry : public QObject
{
    Q_OBJECT
private slots:
    void decoding_data();
    void decoding();
    void baseIdentifier_data();
    void baseIdentifier();
    void staleMessagesAreBlankedOnce();
    void steadyClockCountsWallTime();
    void logRowsCountsAndIntervals();
    void logIdentifiersInFull_data();
    void logIdentifiersInFull();
};

void TestTelemetry::decoding_data()
{
    QTest::addColumn<int>("message");
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<QStringList>("shown");
    // Each row gives the message's index past the base identifier, its raw payload and every cell
    // and label text it yields, in order.
    QTest::newRow("message 0") << 0 << hex("10278588FF341264")
                               << QStringList{"0,1=10000",        "1,1=Speed", "2,1=Boost",
                                              "3,1=Not Enabeled", "4,1=Run",   "5,1=-120",
                                              "6,1=466",          "7,1=100",   "Torque=-120 Nm",
                                              "RPM=466 RPM"};
    // Only seven bytes here, one short of the first row's eight, yet every cell and both labels
    // still come out.
    QTest::newRow("RPM truncated toward zero, flags of an idle motor")
        << 0 << hex("0000600000E7FF")
        << QStringList{"0,1=0", "1,1=Torque", "2,1=Normal", "3,1=Enabeled", "4,1=Idle",
                       "5,1=0", "6,1=-2",     "7,1=0",      "Torque=0 Nm",  "RPM=-2 RPM"};
    QTest::newRow("message 1") << 1 << hex("1000F4FF3930")
                               << QStringList{"8,1=16", "9,1=-12", "14,5=12345", "Power=-12 W"};
    // A list of bits ends with a comma, and the label repeats the cell's list after its "W: "
    // prefix.
    QTest::newRow("warning list") << 2 << hex("0500800000000000")
                                  << QStringList{"10,1=0,2,23,", "Warning=W: 0,2,23,"};
    // With no bit set the cell is empty and the label keeps only its prefix.
    QTest::newRow("no warning") << 2 << hex("0000000000000000")
                                << QStringList{"10,1=", "Warning=W: "};
    QTest::newRow("error list, last bit")
        << 3 << hex("0100000000000080") << QStringList{"11,1=0,63,", "Error=E: 0,63,"};
    QTest::newRow("message 4 unsigned")
        << 4 << hex("0080FFFF0300C8FA")
        << QStringList{"12,1=32768", "13,1=65535", "14,1=3", "0,3=200", "1,3=250"};
    QTest::newRow("message 5 signed bytes")
        << 5 << hex("80FF007F01FE1E00") << QStringList{"2,3=-128", "3,3=-1", "4,3=0",  "5,3=127",
                                                       "6,3=1",    "7,3=-2", "8,3=30", "9,3=0"};
    QTest::newRow("message 6 signed")
        << 6 << hex("807F00FF0080FF7F")
        << QStringList{"10,3=-128", "11,3=127", "12,3=0", "13,3=-1", "14,3=-32768", "0,5=32767"};
    QTest::newRow("message 7") << 7 << hex("01FF02FE03FD04FC")
                               << QStringList{"1,5=1", "2,5=-1", "3,5=2", "4,5=-2",
                                              "5,5=3", "6,5=-3", "7,5=4", "8,5=-4"};
    QTest::newRow("message 8") << 8 << hex("0AF6146E9C")
                               << QStringList{"9,5=10", "10,5=-10", "11,5=20", "12,5=110",
                                              "13,5=-100"};
    // A payload shorter than the message reads its absent bytes as zero instead of failing, so all
    // four entries are still shown.
    QTest::newRow("short message 1: missing bytes read 0")
        << 1 << hex("01") << QStringList{"8,1=1", "9,1=0", "14,5=0", "Power=0 W"};
    QTest::newRow("short message 0: high byte missing")
        << 0 << hex("FF")
        << QStringList{"0,1=255", "1,1=Torque", "2,1=Normal", "3,1=Not Enabeled", "4,1=Init",
                       "5,1=0",   "6,1=0",      "7,1=0",      "Torque=0 Nm",      "RPM=0 RPM"};
    // An empty payload still yields every cell of message 6, each zero.
    QTest::newRow("empty message 6")
        << 6 << QByteArray()
        << QStringList{"10,3=0", "11,3=0", "12,3=0", "13,3=0", "14,3=0", "0,5=0"};
}

void TestTelemetry::decoding()
{
    QFETCH(int, message);
    QFETCH(QByteArray, payload);
    QFETCH(QStringList, shown);
    // The whole flattened list is compared, so a missing, extra or reordered entry fails as surely
    // as a wrong text.
    QCOMPARE(flatten(TelemetryDecoder::decode(message, payload)), shown);
}

void TestTelemetry::baseIdentifier_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("base");
    // baseId reads hexadecimal with or without 0x, keeps the low 16 bits, and gives 0 for text
    // that is not a number or is empty.
    QTest::newRow("form default") << "0x64" << 0x64;
    QTest::newRow("without 0x") << "1a0" << 0x1A0;
    QTest::newRow("cut to 16 bits") << "0x10064" << 0x64;
    QTest::newRow("not a number") << "0xzz" << 0;
    QTest::newRow("empty") << "" << 0;
}

void TestTelemetry::baseIdentifier()
{
    QFETCH(QString, text);
    QFETCH(int, base);
    QCOMPARE(int(TelemetryDecoder::baseId(text)), base);
    // The same three checks run for each base, including 0: offsets 0 to 8 name messages, and
    // offset 9 is outside them and gives -1.
    QCOMPARE(TelemetryDecoder::messageIndex(uint16_t(base), uint16_t(base)), 0);
    QCOMPARE(TelemetryDecoder::messageIndex(uint16_t(base + 8), uint16_t(base)), 8);
    QCOMPARE(TelemetryDecoder::messageIndex(uint16_t(base + 9), uint16_t(base)), -1);
}

void TestTelemetry::staleMessagesAreBlankedOnce()
{
    ManualClock t;
    TelemetryMonitor monitor(t.clock());
    const QByteArray m0 = hex("10278588FF341264");
    const uint16_t base = 0x64;

    t.now = 500;
    // Ten entries, as in the "message 0" decoding row: eight cells and two labels.
    QCOMPARE(flatten(monitor.frame(base, base, m0)).size(), 10); // decoded, nothing stale yet
    // More than a second after the start every other message is blanked, by any frame.
    t.now = 1001;
    // 0x300 is not one of the base's messages, yet any frame makes the monitor look for stale
    // messages.
    QStringList blanked = flatten(monitor.frame(0x300, base, hex("01")));
    QCOMPARE(blanked.size(), 37 + 3); // 45 cells in all, 8 of them message 0's; 3 labels
    QVERIFY(blanked.contains("10,1="));
    QVERIFY(blanked.contains("14,5="));
    // Labels are blanked to "--" after their prefix, while cells become empty.
    QVERIFY(blanked.contains("Power=--"));
    QVERIFY(blanked.contains("Warning=W: --"));
    QVERIFY(blanked.contains("Error=E: --"));
    // Message 0 arrived at 500, only 501 ms ago, so its cells stay.
    QVERIFY(!blanked.contains("0,1="));
    // Blanked once: the next frames change nothing.
    t.now = 1500;
    // Cells already blanked are not reported again, so this frame at 1500 changes nothing.
    QVERIFY(monitor.frame(0x300, base, hex("01")).cells.isEmpty());
    // Message 0 goes stale more than 1000 ms after its own last frame.
    QVERIFY(monitor.frame(0x300, base, hex("01")).cells.isEmpty());
    // 1501 - 500 = 1001 ms since message 0's frame, past the limit, so its eight cells and two
    // labels are blanked now.
    t.now = 1501;
    QCOMPARE(flatten(monitor.frame(0x300, base, hex("01"))),
             (QStringList{"0,1=", "1,1=", "2,1=", "3,1=", "4,1=", "5,1=", "6,1=", "7,1=",
                          "Torque=--", "RPM=--"}));
    // Back with its next frame, and stale again a second after that one.
    t.now = 1600;
    // A new frame of message 0 decodes it again and restarts its own timeout from 1600.
    QCOMPARE(flatten(monitor.frame(base, base, m0)).first(), QStringLiteral("0,1=10000"));
    t.now = 2600;
    // 2600 - 1600 = 1000 ms is not more than the limit, so nothing goes stale; at 2601 message 0's
    // eight cells do.
    QVERIFY(monitor.frame(0x300, base, hex("01")).cells.isEmpty());
    t.now = 2601;
    QCOMPARE(monitor.frame(0x300, base, hex("01")).cells.size(), 8);
}

void TestTelemetry::steadyClockCountsWallTime()
{
    // Staleness counts real time, also while the process sleeps (processor time would not).
    const MonotonicClock clock = steadyClock();
    const qint64 before = clock();
    // The 60 ms sleep is checked against 50, leaving slack for a coarse clock while still failing
    // a clock that stops during the sleep.
    QTest::qSleep(60);
    QVERIFY2(clock() - before >= 50, qPrintable(QString::number(clock() - before)));
}

void TestTelemetry::logRowsCountsAndIntervals()
{
    ManualClock t;
    CanMessageLog log(t.clock());
    t.now = 100;
    // The first frame of an identifier adds a row; its count reads "0" and its interval "-", since
    // there is no earlier frame of it.
    CanMessageLog::Entry e = log.record(0x181, hex("0102A0"));
    QCOMPARE(e.row, 0);
    QVERIFY(e.added);
    QCOMPARE(e.id, QStringLiteral("0x181"));
    // Data is shown as lowercase hex with no separators.
    QCOMPARE(e.data, QStringLiteral("0102a0"));
    QCOMPARE(e.count, QStringLiteral("0"));
    QCOMPARE(e.interval, QStringLiteral("-"));

    t.now = 130;
    e = log.record(0x181, hex("FF"));
    QCOMPARE(e.row, 0);
    QVERIFY(!e.added);
    QCOMPARE(e.data, QStringLiteral("ff"));
    QCOMPARE(e.count, QStringLiteral("1"));
    // 130 - 100 = 30: the time since this identifier's previous frame.
    QCOMPARE(e.interval, QStringLiteral("30"));

    // Rows keep the order identifiers were first seen in.
    t.now = 140;
    // A new identifier takes the next row, and an empty payload gives empty data text.
    e = log.record(0x7, QByteArray());
    QCOMPARE(e.row, 1);
    QVERIFY(e.added);
    QCOMPARE(e.id, QStringLiteral("0x7"));
    QCOMPARE(e.data, QString());
    t.now = 99140;
    e = log.record(0x181, hex("00"));
    QCOMPARE(e.row, 0);
    QCOMPARE(e.count, QStringLiteral("2"));
    // 99140 - 130 = 99010: measured from 0x181's own last frame, not from 0x7's at 140.
    QCOMPARE(e.interval, QStringLiteral("99010"));
    QCOMPARE(log.rowOf(0x7), 1);
    QCOMPARE(log.rowOf(0x8), -1);
    QCOMPARE(log.rowCount(), 2);
    // cnt counts the frames after the first: three frames of 0x181 give 2, the one frame of 0x7
    // gives 0.
    QCOMPARE(log.stats()[0].cnt, 2u);
    QCOMPARE(log.stats()[1].cnt, 0u);
}

void TestTelemetry::logIdentifiersInFull_data()
{
    QTest::addColumn<uint>("id");
    QTest::addColumn<int>("format"); // 11 or 29 bits; 0: the number alone
    QTest::addColumn<QString>("text");
    QTest::newRow("11-bit zero") << 0x0u << 11 << "0x0";
    QTest::newRow("11-bit, one digit") << 0x7u << 11 << "0x7";
    QTest::newRow("11-bit, two digits") << 0x64u << 11 << "0x64";
    QTest::newRow("11-bit, highest") << 0x7FFu << 11 << "0x7ff";
    QTest::newRow("29-bit announcement") << 0x1FFFFFFFu << 29 << "0x1fffffff";
    QTest::newRow("29-bit, small number") << 0x64u << 29 << "0x64";
    QTest::newRow("29-bit above 16 bits") << 0x12345u << 29 << "0x12345";
    QTest::newRow("number alone, fits 11 bits") << 0x181u << 0 << "0x181";
    QTest::newRow("number alone, needs 29 bits") << 0xFFFFu << 0 << "0xffff";
}

void TestTelemetry::logIdentifiersInFull()
{
    QFETCH(uint, id);
    QFETCH(int, format);
    QFETCH(QString, text);
    // Format 0 passes the bare number, converted to an Id implicitly.
    const CanMessageLog::Id canId = format ? CanMessageLog::Id(id, format == 29) : id;
    // Lowercase hex without leading zeros, whatever the format.
    QCOMPARE(CanMessageLog::idText(canId), text);

    // The same number in the other format is another identifier, with a row of its own, though
    // its text reads the same.
    CanMessageLog log;
    QCOMPARE(log.record(canId, hex("01")).id, text);
    // The same number with the extended flag flipped.
    const CanMessageLog::Id other(id, !canId.extended);
    const CanMessageLog::Entry e = log.record(other, hex("02"));
    // Above MaxStandard the number does not fit 11 bits, so recording other must update row 0
    // instead of adding a row.
    const bool distinct = id <= CanMessageLog::Id::MaxStandard; // else both are 29-bit
    QCOMPARE(e.added, distinct);
    if (distinct)
        QCOMPARE(e.id, text);
    QCOMPARE(log.rowCount(), distinct ? 2 : 1);
    QCOMPARE(log.rowOf(canId), 0);
    QCOMPARE(log.rowOf(other), distinct ? 1 : 0);
}

QTEST_GUILESS_MAIN(TestTelemetry)
#include "tst_telemetry.moc"
