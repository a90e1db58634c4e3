// The application's look: style, palette and style sheet.
#include "appearance.h"

#include <QApplication>
#include <QPainter>
#include <QPushButton>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTest>

#include <cmath>

// Checks what applyZelLook does to the running application: palette colours by role, style-sheet
// text, and rendered buttons in the disabled and hovered states. All the test functions share one
// application, and styleUnderTheSheet removes the sheet, so it has to stay the last slot declared.
class TestAppearance : public QObject
{
    Q_OBJECT

private slots:
    // The look is applied once, before any test function runs, and the later checks depend on it.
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
        // Each role must have the same colour in the Active, Inactive and Disabled groups, so the
        // palette alone cannot make a disabled widget look different.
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
        // The disabled-button rule comes after the four fixed rules; only its presence is checked,
        // not its wording.
        QVERIFY(qApp->styleSheet().contains(QStringLiteral("QPushButton:disabled")));
    }

    void disabledButtonsLookDisabled()
    {
        // The palette gives every colour group the same colours: only the sheet tells them apart.
        QPushButton button(QStringLiteral("Update firmware"));
        button.resize(160, 30);
        // Polishing first makes the style sheet apply before the enabled picture is taken, so both
        // grabs use the styled look.
        button.ensurePolished();
        const QImage enabled = button.grab().toImage();
        button.setEnabled(false);
        const QImage disabled = button.grab().toImage();
        QVERIFY(enabled != disabled);
        // The text is dimmer: the brightest pixel of the disabled button is darker.
        const auto brightest = [](const QImage &image) {
            // qGray gives 0 to 255; starting at 0 means any visible pixel raises the result.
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

    void hoveredButtonTextIsReadable()
    {
        QPushButton button(QStringLiteral("Update firmware"));
        button.resize(160, 30);
        button.ensurePolished();
        // Drawn as the style draws it with the pointer over it.
        QStyleOptionButton option;
        option.initFrom(&button);
        option.text = button.text();
        option.state |= QStyle::State_MouseOver | QStyle::State_Enabled;
        QImage image(button.size(), QImage::Format_ARGB32);
        // A transparent start means only pixels the style paints take part in the colour count.
        image.fill(Qt::transparent);
        {
            QPainter painter(&image);
            button.style()->drawControl(QStyle::CE_PushButton, &option, &painter, &button);
        }
        // The background is the commonest colour; the text the one furthest from it.
        QHash<QRgb, int> counts;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                ++counts[image.pixel(x, y)];
        // The search starts at key 0, transparent black; counts.value returns 0 for a missing key,
        // so the first colour with any count replaces it.
        QRgb background = 0;
        for (auto it = counts.cbegin(); it != counts.cend(); ++it)
            if (it.value() > counts.value(background))
                background = it.key();
        // The hover background must be the sheet's #2ad2ca.
        QCOMPARE(QColor(background), QColor(0x2a, 0xd2, 0xca));
        // Relative luminance as defined by WCAG 2: each sRGB channel is linearised, so 255 gives
        // 1.0 and 0 gives 0.0, and the channels are weighted by their share of perceived
        // brightness.
        const auto luminance = [](QRgb c) {
            const auto channel = [](int v) {
                const double s = v / 255.0;
                return s <= 0.03928 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4);
            };
            return 0.2126 * channel(qRed(c)) + 0.7152 * channel(qGreen(c)) +
                   0.0722 * channel(qBlue(c));
        };
        // 1 is the contrast of the background with itself. Antialiased edge colours take part as
        // well, but only the highest ratio, which comes from the text, matters.
        double best = 1;
        for (auto it = counts.cbegin(); it != counts.cend(); ++it) {
            const double a = luminance(it.key());
            const double b = luminance(background);
            best = qMax(best, (qMax(a, b) + 0.05) / (qMin(a, b) + 0.05));
        }
        // 4.5:1 is the WCAG minimum contrast for normal-size text.
        QVERIFY2(best >= 4.5, qPrintable(QString::number(best)));
    }

    void styleUnderTheSheet()
    {
        // While a sheet is set the application's style is the sheet's wrapper; removing the sheet
        // shows the style underneath.
        qApp->setStyleSheet(QString());
        // With no sheet set, the style underneath must be Fusion.
        QCOMPARE(QApplication::style()->objectName(), QStringLiteral("fusion"));
    }
};

QTEST_MAIN(TestAppearance)
#include "tst_appearance.moc"
