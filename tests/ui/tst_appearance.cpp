// The application's look: style, palette and style sheet.
#include "appearance.h"

#include <QApplication>
#include <QPushButton>
#include <QStyle>
#include <QTest>

class TestAppearance : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { applyZelLook(*qApp); }

    void palette_data()
    {
        QTest::addColumn<int>("role");
        QTest::addColumn<QColor>("colour");
        QTest::newRow("Window") << int(QPalette::Window) << QColor(0x4a, 0x4a, 0x4a);
        QTest::newRow("WindowText") << int(QPalette::WindowText) << QColor(Qt::white);
        QTest::newRow("Base") << int(QPalette::Base) << QColor(0x11, 0x11, 0x11);
        QTest::newRow("AlternateBase") << int(QPalette::AlternateBase) << QColor(0x4a, 0x4a, 0x4a);
        QTest::newRow("ToolTipBase") << int(QPalette::ToolTipBase) << QColor(Qt::black);
        QTest::newRow("ToolTipText") << int(QPalette::ToolTipText) << QColor(Qt::white);
        QTest::newRow("Text") << int(QPalette::Text) << QColor(Qt::white);
        QTest::newRow("Button") << int(QPalette::Button) << QColor(0x4a, 0x4a, 0x4a);
        QTest::newRow("ButtonText") << int(QPalette::ButtonText) << QColor(Qt::white);
        QTest::newRow("BrightText") << int(QPalette::BrightText) << QColor(Qt::red);
        QTest::newRow("Link") << int(QPalette::Link) << QColor(0x2a, 0xd2, 0xca);
        QTest::newRow("Highlight") << int(QPalette::Highlight) << QColor(0x2a, 0xd2, 0xca);
        QTest::newRow("HighlightedText") << int(QPalette::HighlightedText) << QColor(Qt::black);
    }

    void palette()
    {
        QFETCH(int, role);
        QFETCH(QColor, colour);
        const QPalette p = QApplication::palette();
        for (auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
            QCOMPARE(p.color(group, QPalette::ColorRole(role)), colour);
    }

    void styleSheet()
    {
        // The four given rules, in order, then what makes a disabled button look disabled.
        QVERIFY(qApp->styleSheet().startsWith(
            QStringLiteral("QPushButton {border: 1px solid #2ad2ca;}"
                           "QPushButton:hover {background-color: #2ad2ca;}"
                           "QGroupBox {font-weight: bold; text-transform: uppercase; "
                           "background-color: #4a4a4a; color: #2ad2ca}"
                           "QPushButton {min-height:20px; min-width:80px}")));
        QVERIFY(qApp->styleSheet().contains(QStringLiteral("QPushButton:disabled")));
    }

    void disabledButtonsLookDisabled()
    {
        // The palette gives every colour group the same colours: only the sheet tells them apart.
        QPushButton button(QStringLiteral("Update firmware"));
        button.resize(160, 30);
        button.ensurePolished();
        const QImage enabled = button.grab().toImage();
        button.setEnabled(false);
        const QImage disabled = button.grab().toImage();
        QVERIFY(enabled != disabled);
        // The text is dimmer: the brightest pixel of the disabled button is darker.
        const auto brightest = [](const QImage &image) {
            int best = 0;
            for (int y = 0; y < image.height(); ++y)
                for (int x = 0; x < image.width(); ++x)
                    best = qMax(best, qGray(image.pixel(x, y)));
            return best;
        };
        QVERIFY2(brightest(disabled) < brightest(enabled),
                 qPrintable(
                     QStringLiteral("%1 vs %2").arg(brightest(disabled)).arg(brightest(enabled))));
    }

    void styleUnderTheSheet()
    {
        // While a sheet is set the application's style is the sheet's wrapper; removing the sheet
        // shows the style underneath.
        qApp->setStyleSheet(QString());
        QCOMPARE(QApplication::style()->objectName(), QStringLiteral("fusion"));
    }
};

QTEST_MAIN(TestAppearance)
#include "tst_appearance.moc"
