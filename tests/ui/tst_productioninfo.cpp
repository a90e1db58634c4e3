// The production line's texts, in an English locale.
#include "frame.h"
#include "productioninfo.h"
#include "unitrecord.h"

#include <QtTest>

// Each slot pair runs once per row that its _data function adds; the slots test text building and
// parsing only, and create no window or connection.
class TestProductionInfo : public QObject
{
    Q_OBJECT
private slots:
    void compose_data();
    void compose();
    void limits_data();
    void limits();
    void nonceText();
    void unlockKey_data();
    void unlockKey();
};

void TestProductionInfo::compose_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QDate>("date");
    QTest::addColumn<qint64>("serial");
    QTest::addColumn<QString>("text");
    // The serial gets an S prefix and is zero-padded to eight digits: 7 becomes S00000007. The
    // name comes first, then the date in parentheses.
    QTest::newRow("serial 7") << "A" << QDate(2027, 1, 1) << qint64(7)
                              << "A (01 Jan 2027) S00000007";
    // An empty name still leaves the space before the parenthesis, so the text starts with a
    // blank.
    QTest::newRow("empty name") << "" << QDate(2027, 1, 1) << qint64(7)
                                << " (01 Jan 2027) S00000007";
    QTest::newRow("example") << "ZelDriveA7" << QDate(2026, 12, 5) << qint64(42)
                             << "ZelDriveA7 (05 Dec 2026) S00000042";
    QTest::newRow("the page's largest serial")
        << "A" << QDate(2027, 1, 1) << qint64(99999999) << "A (01 Jan 2027) S99999999";
    // Padded, never cut.
    QTest::newRow("nine digits") << "A" << QDate(2027, 1, 1) << qint64(123456789)
                                 << "A (01 Jan 2027) S123456789";
    // 64-bit: no digit lost, no sign.
    QTest::newRow("2^31") << "A" << QDate(2027, 1, 1) << Q_INT64_C(2147483648)
                          << "A (01 Jan 2027) S2147483648";
    // 4294967301 is 2^32 + 5, so a 32-bit truncation would show S00000005 instead.
    QTest::newRow("2^32 + 5") << "A" << QDate(2027, 1, 1) << Q_INT64_C(4294967301)
                              << "A (01 Jan 2027) S4294967301";
    // MaxSerial is eighteen nines, as the expected text spells out.
    QTest::newRow("18 digits") << "A" << QDate(2027, 1, 1) << ProductionInfo::MaxSerial
                               << "A (01 Jan 2027) S999999999999999999";
}

void TestProductionInfo::compose()
{
    QFETCH(QString, name);
    QFETCH(QDate, date);
    QFETCH(qint64, serial);
    QFETCH(QString, text);
    // The locale is fixed to English so that month names such as Jan and Dec do not follow the
    // machine's locale.
    QCOMPARE(ProductionInfo::compose(name, date, serial, QLocale(QLocale::English)), text);
    // What the records read back from the string.
    QCOMPARE(UnitRecords::serialFromProductionInfo(text), std::optional<qint64>(serial));
}

void TestProductionInfo::limits_data()
{
    QTest::addColumn<qint64>("serial");
    QTest::addColumn<QString>("problem"); // empty: it fits
    QTest::newRow("0") << qint64(0) << "";
    QTest::newRow("2^32 + 5") << Q_INT64_C(4294967301) << "";
    QTest::newRow("the largest") << ProductionInfo::MaxSerial << "";
    // MaxSerial + 1 is 10^18, a nineteen-digit serial, so it is the first value rejected.
    QTest::newRow("one beyond")
        << ProductionInfo::MaxSerial + 1
        << "serial 1000000000000000000 does not fit the production info (at most 18 digits)";
    QTest::newRow("the largest qint64")
        << std::numeric_limits<qint64>::max()
        << "serial 9223372036854775807 does not fit the production info (at most 18 digits)";
    QTest::newRow("negative") << qint64(-1) << "serial -1 is not a serial number (none is below 0)";
}

void TestProductionInfo::limits()
{
    QFETCH(qint64, serial);
    QFETCH(QString, problem);
    // An empty string from serialProblem means the serial is accepted; any other string is the
    // message shown to the user.
    QCOMPARE(ProductionInfo::serialProblem(serial), problem);
    // The largest serial is one the records find again, as written and as typed.
    if (problem.isEmpty())
        QCOMPARE(UnitRecords::parseSerial(QString::number(serial)), std::optional<qint64>(serial));
    // The string fits the motor's command up to its last byte.
    QCOMPARE(ProductionInfo::textProblem(QString(ProductionInfo::MaxTextBytes, QLatin1Char('a'))),
             QString());
    // U+00E9 takes two bytes in UTF-8, so MaxTextBytes / 2 of them are expected to stay within the
    // byte limit.
    QCOMPARE(ProductionInfo::textProblem(QString(ProductionInfo::MaxTextBytes / 2, QChar(0xe9))),
             QString());
    // One ASCII character past the limit gives 65535 bytes against 65534, and the message states
    // both numbers.
    QCOMPARE(
        ProductionInfo::textProblem(QString(ProductionInfo::MaxTextBytes + 1, QLatin1Char('a'))),
        QStringLiteral("the production info is 65535 bytes long; the motor's command takes "
                       "at most 65534"));
}

void TestProductionInfo::nonceText()
{
    // The nonce is always eight hexadecimal digits, lowercase and zero-padded, zero included.
    QCOMPARE(ProductionInfo::nonceText(0x1234), QStringLiteral("00001234"));
    QCOMPARE(ProductionInfo::nonceText(0xDEADBEEF), QStringLiteral("deadbeef"));
    QCOMPARE(ProductionInfo::nonceText(0), QStringLiteral("00000000"));
}

void TestProductionInfo::unlockKey_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<uint>("key");
    QTest::newRow("eight digits") << "deadbeef" << true << 0xdeadbeefu;
    // A 0x prefix and capital letters are accepted and give the same key as the lowercase form.
    QTest::newRow("capitals and 0x") << "0xDEADBEEF" << true << 0xdeadbeefu;
    QTest::newRow("short") << "1f" << true << 0x1fu;
    QTest::newRow("empty") << "" << false << 0u;
    QTest::newRow("not hexadecimal") << "xyz" << false << 0u;
    // 100000000 in hexadecimal is 2^32, one past the largest 32-bit value, so it is rejected
    // instead of wrapping to 0.
    QTest::newRow("wider than 32 bits") << "100000000" << false << 0u;
    QTest::newRow("negative") << "-1" << false << 0u;
}

void TestProductionInfo::unlockKey()
{
    QFETCH(QString, text);
    QFETCH(bool, ok);
    QFETCH(uint, key);
    quint32 parsed = 0;
    // The parsed value is compared only when parsing succeeds; after a failure the test does not
    // check it.
    QCOMPARE(ProductionInfo::parseUnlockKey(text, &parsed), ok);
    if (ok)
        QCOMPARE(uint(parsed), key);
}

// The limit is the command field's, less the command byte.
static_assert(ProductionInfo::MaxTextBytes == Frame::MaxLength - 1, "the command field's length");

// Without an application object, as an appless main runs, the tests cannot create widgets.
QTEST_APPLESS_MAIN(TestProductionInfo)
#include "tst_productioninfo.moc"
