// The flashing page's arithmetic, without widgets.
#include "flashingsteps.h"

#include <QtTest>

class TestFlashingSteps : public QObject
{
    Q_OBJECT
private slots:
    void fileFilter();
};

void TestFlashingSteps::fileFilter()
{
    const QString zff = QStringLiteral("Zel Verovu Firmware (*.zff)");
    // The firmware-image filter is appended after Qt's ";;" separator only when the second
    // argument is true; otherwise the filter comes back unchanged.
    QCOMPARE(FlashingSteps::fileFilter(zff, false), zff);
    QCOMPARE(FlashingSteps::fileFilter(zff, true),
             zff + QStringLiteral(";;Firmware image (*.bin)"));
}

QTEST_APPLESS_MAIN(TestFlashingSteps)
#include "tst_flashingsteps.moc"
