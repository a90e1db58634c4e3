// The flashing page's arithmetic, without widgets.
#include "flashingsteps.h"

#include <QtTest>

class TestFlashingSteps : public QObject
{
    Q_OBJECT
private slots:
    void progressPercent_data();
    void progressPercent();
    void rebootWait_data();
    void rebootWait();
    void fileFilter();
};

void TestFlashingSteps::progressPercent_data()
{
    QTest::addColumn<int>("offset");
    QTest::addColumn<int>("total");
    QTest::addColumn<int>("percent");
    QTest::newRow("first chunk") << 0 << 300 << 0;
    QTest::newRow("second chunk of 300 bytes") << 256 << 300 << 85;
    QTest::newRow("last chunk of a whole number of chunks") << 65280 << 65536 << 99;
    // No ratio to the last byte: nothing to divide by.
    QTest::newRow("one byte") << 0 << 1 << 0;
    QTest::newRow("empty") << 0 << 0 << 0;
    // offset * 100 passes 2^31 here.
    QTest::newRow("40 MB image") << 30000000 << 40000000 << 75;
}

void TestFlashingSteps::progressPercent()
{
    QFETCH(int, offset);
    QFETCH(int, total);
    QFETCH(int, percent);
    QCOMPARE(FlashingSteps::progressPercent(offset, total), percent);
}

void TestFlashingSteps::rebootWait_data()
{
    QTest::addColumn<uint>("size");
    QTest::addColumn<uint>("seconds");
    QTest::newRow("nothing downloaded yet: the start value") << 0x20000u << 15u;
    QTest::newRow("small application") << 4096u << 15u;
    QTest::newRow("one byte past 128 KiB") << 0x20001u << 20u;
}

void TestFlashingSteps::rebootWait()
{
    QFETCH(uint, size);
    QFETCH(uint, seconds);
    QCOMPARE(FlashingSteps::rebootWaitSeconds(size), seconds);
}

void TestFlashingSteps::fileFilter()
{
    const QString zff = QStringLiteral("Zel Verovu Firmware (*.zff)");
    QCOMPARE(FlashingSteps::fileFilter(zff, false), zff);
    QCOMPARE(FlashingSteps::fileFilter(zff, true), zff + QStringLiteral(";;Firmware image (*.bin)"));
}

QTEST_APPLESS_MAIN(TestFlashingSteps)
#include "tst_flashingsteps.moc"
