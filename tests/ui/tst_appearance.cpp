// The application's look: style, palette and style sheet.
#include "appearance.h"

#include <QApplication>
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
        QCOMPARE(qApp->styleSheet(),
                 QStringLiteral("QPushButton {border: 1px solid #2ad2ca;}"
                                "QPushButton:hover {background-color: #2ad2ca;}"
                                "QGroupBox {font-weight: bold; text-transform: uppercase; "
                                "background-color: #4a4a4a; color: #2ad2ca}"
                                "QPushButton {min-height:20px; min-width:80px}"));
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
