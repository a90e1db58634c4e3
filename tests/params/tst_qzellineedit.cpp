// The parameter editor: what it shows, what it accepts, what it keeps in the record, and how it
// looks; and the page's presentation of parameters without widgets.
#include "paramview.h"
#include "qzellineedit.h"

#include <QtTest>

namespace {
// Editor looks: Normal (an empty style sheet) for accepted in-range text, RedText for text that
// parses but lies out of range, and RedBackground for text that does not parse for the type.
const QString Normal;
const QString RedText = QStringLiteral("color: red;");
const QString RedBackground = QStringLiteral("background-color: red; color: black;");

// Builds a record with the fields the editor reads; the unit "hex" makes it a hex parameter.
ZelParam record(ZelParams::ZelDataType type, const QVariant &value, qint64 min, qint64 max,
                const QString &unit = QString())
{
    ZelParam p;
    p.datatype = type;
    p.value = value;
    p.min = min;
    p.max = max;
    p.unit = unit;
    p.scope = QStringLiteral("basic");
    return p;
}
} // namespace

Q_DECLARE_METATYPE(ZelParam)

class TestQZelLineEdit : public QObject
{
    Q_OBJECT
private slots:
    void editing_data();
    void editing();
    void floatBounds();
    void hexPresentationRoundTrips_data();
    void hexPresentationRoundTrips();
    void rangeAndDeviceTexts_data();
    void rangeAndDeviceTexts();
    void groups();
};

// Each row gives the editor's first text and hex label, then the effect of one setText. Unparsed
// text leaves the record's value as it was. Parsed text is kept even when out of range, so uint16
// with range 10..20 keeps 25, shown in red text. Unsigned values come back as qulonglong and
// signed values as qlonglong.
void TestQZelLineEdit::editing_data()
{
    QTest::addColumn<ZelParam>("param");
    QTest::addColumn<QString>("initialText");
    QTest::addColumn<QString>("initialLabel"); // "-": no decimal label
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("look");
    QTest::addColumn<QString>("label");
    QTest::addColumn<QVariant>("kept"); // the record's value afterwards

    const ZelParam hex8 = record(ZelParams::ZM_UINT8, 171u, 0, 255, QStringLiteral("hex"));
    QTest::newRow("hex: starts as 0xab")
        << hex8 << "0xab"
        << " = 171"
        << "0xab" << Normal << " = 171" << QVariant(qulonglong(171));
    // 0x100 is 256, which does not fit a byte, so it is refused, the label empties, and 171 stays.
    QTest::newRow("hex: 0x100 is too much for a byte")
        << hex8 << "0xab"
        << " = 171"
        << "0x100" << RedBackground << "" << QVariant(qulonglong(171));
    QTest::newRow("hex: without prefix") << hex8 << "0xab"
                                         << " = 171"
                                         << "1f" << Normal << " = 31" << QVariant(qulonglong(31));

    const ZelParam u16 = record(ZelParams::ZM_UINT16, 12u, 10, 20);
    QTest::newRow("uint16: out of range kept")
        << u16 << "12"
        << "-"
        << "25" << RedText << "-" << QVariant(qulonglong(25));
    QTest::newRow("uint16: not a number")
        << u16 << "12"
        << "-"
        << "abc" << RedBackground << "-" << QVariant(qulonglong(12));
    QTest::newRow("uint16: back in range") << u16 << "12"
                                           << "-"
                                           << "15" << Normal << "-" << QVariant(qulonglong(15));

    const ZelParam i8 = record(ZelParams::ZM_INT8, 0, -128, 127);
    QTest::newRow("int8: -128") << i8 << "0"
                                << "-"
                                << "-128" << Normal << "-" << QVariant(qlonglong(-128));
    QTest::newRow("int8: -129") << i8 << "0"
                                << "-"
                                << "-129" << RedText << "-" << QVariant(qlonglong(-129));
    // For int8, 200 and -129 both parse and are kept, only shown in red, while 256 is refused and
    // the value stays 0.
    QTest::newRow("int8: 200 parses, out of range")
        << i8 << "0"
        << "-"
        << "200" << RedText << "-" << QVariant(qlonglong(200));
    QTest::newRow("int8: 256") << i8 << "0"
                               << "-"
                               << "256" << RedBackground << "-" << QVariant(qlonglong(0));

    const ZelParam u32 = record(ZelParams::ZM_UINT32, 0u, 0, 4294967295LL);
    QTest::newRow("uint32: largest")
        << u32 << "0"
        << "-"
        << "4294967295" << Normal << "-" << QVariant(qulonglong(4294967295ULL));
    // 4294967296 is one past the 32-bit maximum, and -1 is refused for an unsigned type; both
    // leave the value at 0.
    QTest::newRow("uint32: one more")
        << u32 << "0"
        << "-"
        << "4294967296" << RedBackground << "-" << QVariant(qulonglong(0));
    QTest::newRow("uint32: negative") << u32 << "0"
                                      << "-"
                                      << "-1" << RedBackground << "-" << QVariant(qulonglong(0));

    // A negative value of a hex parameter shows with its sign, and is taken back as it is.
    const ZelParam hex32 =
        record(ZelParams::ZM_INT32, -31, -2147483648LL, 2147483647LL, QStringLiteral("hex"));
    QTest::newRow("hex int32: negative")
        << hex32 << "-0x1f"
        << " = -31"
        << "-0x1f" << Normal << " = -31" << QVariant(qlonglong(-31));
}

void TestQZelLineEdit::editing()
{
    QFETCH(ZelParam, param);
    QFETCH(QString, initialText);
    QFETCH(QString, initialLabel);
    QFETCH(QString, typed);
    QFETCH(QString, look);
    QFETCH(QString, label);
    QFETCH(QVariant, kept);

    QWidget page;
    // The editor writes into this record, since the test reads param.value after setText.
    QZelLineEdit editor(param, &page);
    QCOMPARE(editor.text(), initialText);
    QCOMPARE(editor.styleSheet(), Normal);
    QCOMPARE(editor.hexLabel() ? editor.hexLabel()->text() : QStringLiteral("-"), initialLabel);
    // The hex label sits at a fixed position beside the text.
    if (editor.hexLabel())
        QCOMPARE(editor.hexLabel()->pos(), QPoint(200, 5));

    // As pasted: every text typed on the way would be checked, and kept when it parses.
    editor.setText(typed);
    QCOMPARE(editor.styleSheet(), look);
    QCOMPARE(editor.hexLabel() ? editor.hexLabel()->text() : QStringLiteral("-"), label);
    // The type is checked separately so that a signed result cannot pass for an unsigned one of
    // equal value.
    QCOMPARE(param.value.userType(), kept.userType());
    QCOMPARE(param.value, kept);
}

// Float limits come from fmin and fmax, not from min and max. "0,5" with a comma is refused, while
// 0.95 is over 0.9 and is kept as the float 0.95f widened to double.
void TestQZelLineEdit::floatBounds()
{
    ZelParam p = record(ZelParams::ZM_FLOAT, 0.5, 0, 0);
    p.fmin = 0.1f;
    p.fmax = 0.9f;
    QZelLineEdit editor(p, nullptr);
    QCOMPARE(editor.text(), QStringLiteral("0.5"));
    editor.setText(QStringLiteral("0,5"));
    QCOMPARE(editor.styleSheet(), RedBackground);
    editor.setText(QStringLiteral("0.95"));
    QCOMPARE(editor.styleSheet(), RedText);
    QCOMPARE(p.value, QVariant(double(0.95f)));
    editor.setText(QStringLiteral("0.25"));
    QCOMPARE(editor.styleSheet(), Normal);
}

// Hex text of signed types keeps the sign and shows the magnitude, so -2^31 becomes "-0x80000000".
// Unsigned values above 2^31 show as themselves.
void TestQZelLineEdit::hexPresentationRoundTrips_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<QString>("text");
    const int u32 = ZelParams::ZM_UINT32;
    const int i32 = ZelParams::ZM_INT32;
    QTest::newRow("zero") << u32 << QVariant(0u) << "0x0";
    QTest::newRow("above 2^31, unsigned") << u32 << QVariant(0xdeadbeefu) << "0xdeadbeef";
    QTest::newRow("largest unsigned") << u32 << QVariant(4294967295u) << "0xffffffff";
    QTest::newRow("negative, signed") << i32 << QVariant(-1) << "-0x1";
    QTest::newRow("most negative") << i32 << QVariant(int(-2147483647 - 1)) << "-0x80000000";
}

void TestQZelLineEdit::hexPresentationRoundTrips()
{
    QFETCH(int, type);
    QFETCH(QVariant, value);
    QFETCH(QString, text);
    QString shown;
    QVERIFY(ParamView::hexEditorText(value, &shown, nullptr));
    QCOMPARE(shown, text);
    // What the editor shows, it takes back as the same number.
    QVariant back;
    QVERIFY(ParamView::parseEditorText(ZelParams::ZelDataType(type), true, shown, &back));
    // Compared as long long, so 0xdeadbeef must come back as 3735928559, not as a negative 32-bit
    // number.
    QCOMPARE(back.toLongLong(), value.toLongLong());
}

// Range text uses fmin..fmax with four decimals for floats, min..max for other types, and nothing
// for bool. The on-motor text is "?" for a hex parameter not yet read and empty for the other
// unread types. Once read, hex shows 0xff for 255 and decimal shows 42.
void TestQZelLineEdit::rangeAndDeviceTexts_data()
{
    QTest::addColumn<ZelParam>("param");
    QTest::addColumn<QString>("range");
    QTest::addColumn<QString>("onMotor");
    ZelParam f = record(ZelParams::ZM_FLOAT, 1.0, 0, 0);
    f.fmin = 0.5f;
    f.fmax = 2.0f;
    QTest::newRow("float") << f << "(0.5000 .. 2.0000)"
                           << "";
    QTest::newRow("int16 defaults")
        << record(ZelParams::ZM_INT16, 0, -32768, 32767) << "(-32768 .. 32767)"
        << "";
    QTest::newRow("bool") << record(ZelParams::ZM_BOOL, true, 0, 0) << ""
                          << "";
    ZelParam hexRead = record(ZelParams::ZM_UINT16, 0u, 0, 65535, QStringLiteral("hex"));
    QTest::newRow("hex, nothing read yet") << hexRead << "(0 .. 65535)"
                                           << "?";
    hexRead.value_on_device = 255u;
    QTest::newRow("hex, read") << hexRead << "(0 .. 65535)"
                               << "0xff";
    ZelParam read = record(ZelParams::ZM_UINT8, 0u, 0, 255);
    read.value_on_device = 42u;
    QTest::newRow("decimal, read") << read << "(0 .. 255)"
                                   << "42";
}

void TestQZelLineEdit::rangeAndDeviceTexts()
{
    QFETCH(ZelParam, param);
    QFETCH(QString, range);
    QFETCH(QString, onMotor);
    QCOMPARE(ParamView::rangeText(param), range);
    QCOMPARE(ParamView::deviceValueText(param), onMotor);
}

// The group is the name up to its first dot; a name with no dot, or one that starts with a dot,
// has no group.
void TestQZelLineEdit::groups()
{
    QCOMPARE(ParamView::groupOf(QStringLiteral("motor.speed")), QStringLiteral("motor"));
    QCOMPARE(ParamView::groupOf(QStringLiteral("motor.limits.max")), QStringLiteral("motor"));
    QCOMPARE(ParamView::groupOf(QStringLiteral(".hidden")), QString());
    QCOMPARE(ParamView::groupOf(QStringLiteral("plain")), QString());
}

QTEST_MAIN(TestQZelLineEdit)
#include "tst_qzellineedit.moc"
