// The production line's texts, in an English locale.
#include "productioninfo.h"

#include <QtTest>

class TestProductionInfo : public QObject
{
    Q_OBJECT
private slots:
    void compose_data();
    void compose();
    void nonceText();
    void unlockKey_data();
    void unlockKey();
};

void TestProductionInfo::compose_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QDate>("date");
    QTest::addColumn<int>("serial");
    QTest::addColumn<QString>("text");
    QTest::newRow("serial 7") << "A" << QDate(2027, 1, 1) << 7 << "A (01 Jan 2027) S00000007";
    QTest::newRow("empty name") << "" << QDate(2027, 1, 1) << 7 << " (01 Jan 2027) S00000007";
    QTest::newRow("example") << "ZelDriveA7" << QDate(2026, 12, 5) << 42
                             << "ZelDriveA7 (05 Dec 2026) S00000042";
    QTest::newRow("largest serial")
        << "A" << QDate(2027, 1, 1) << 99999999 << "A (01 Jan 2027) S99999999";
    // Padded, never cut.
    QTest::newRow("nine digits") << "A" << QDate(2027, 1, 1) << 123456789
                                 << "A (01 Jan 2027) S123456789";
}

void TestProductionInfo::compose()
{
    QFETCH(QString, name);
    QFETCH(QDate, date);
    QFETCH(int, serial);
    QFETCH(QString, text);
    QCOMPARE(ProductionInfo::compose(name, date, serial, QLocale(QLocale::English)), text);
}

void TestProductionInfo::nonceText()
{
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
    QTest::newRow("capitals and 0x") << "0xDEADBEEF" << true << 0xdeadbeefu;
    QTest::newRow("short") << "1f" << true << 0x1fu;
    QTest::newRow("empty") << "" << false << 0u;
    QTest::newRow("not hexadecimal") << "xyz" << false << 0u;
    QTest::newRow("wider than 32 bits") << "100000000" << false << 0u;
    QTest::newRow("negative") << "-1" << false << 0u;
}

void TestProductionInfo::unlockKey()
{
    QFETCH(QString, text);
    QFETCH(bool, ok);
    QFETCH(uint, key);
    quint32 parsed = 0;
    QCOMPARE(ProductionInfo::parseUnlockKey(text, &parsed), ok);
    if (ok)
        QCOMPARE(uint(parsed), key);
}

QTEST_APPLESS_MAIN(TestProductionInfo)
#include "tst_productioninfo.moc"
