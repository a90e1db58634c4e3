/*
 * Checks the write image that GetParamsData builds for the device, and how UpdateValueFromDevice
 * decodes a device reply. The image holds one 8-byte record per typed parameter, in object then
 * key order, with the value in its last four bytes. Each value comes from the attached editor
 * widget, except for a private record written with the argument false, and from the stored value
 * when no widget is attached. A reply is matched by index and type to records that still have a
 * read-back label; that label receives the text and value_on_device receives the number. Widgets
 * are parented to a local page so they are destroyed along with it.
 */
#include "debugon.h"
#include "zelparams.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QtTest>

namespace {

// Builds a typed record at one index. Its scope defaults to "basic", which makes the record
// subject to the range check and lets its editor widgets decide what is written.
ZelParam record(ZelDataType_t type, quint16 ndx, const QVariant &value,
                const QString &scope = "basic")
{
    ZelParam p;
    p.datatype = type;
    p.ndx = ndx;
    p.value = value;
    p.scope = scope;
    return p;
}

} // namespace

class TestZelParamsDevice : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase() { keepDebugOn("zel.params"); }
    void imageFromStoredValues_data();
    void imageFromStoredValues();
    void imageOrderAndUntyped();
    void imageFromWidgets();
    void imageWithoutWidgets();
    void debugLines();
    void deviceValueText_data();
    void deviceValueText();
    void deviceValueMatchesIndexTypeAndScreen();
    void shortDeviceValueIgnored();
};

// Each row is one record with no widgets, written with the argument false, so the image holds
// exactly that one 8-byte record. The type and index travel as int because those are the column
// types.
void TestZelParamsDevice::imageFromStoredValues_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<int>("ndx");
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<QString>("scope");
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QByteArray>("image");

    const QStringList lmh{"Low", "Mid", "High"};
    QTest::newRow("uint16 300") << int(ZelParams::ZM_UINT16) << 7 << QVariant(300u) << "basic"
                                << QStringList() << QByteArray::fromHex("070001002c010000");
    QTest::newRow("float 1.5") << int(ZelParams::ZM_FLOAT) << 300 << QVariant(1.5) << "basic"
                               << QStringList() << QByteArray::fromHex("2c0106000000c03f");
    QTest::newRow("uint8 200") << int(ZelParams::ZM_UINT8) << 1 << QVariant(200u) << "basic"
                               << QStringList() << QByteArray::fromHex("01000200c8000000");
    QTest::newRow("int8 -2") << int(ZelParams::ZM_INT8) << 1 << QVariant(-2) << "basic"
                             << QStringList() << QByteArray::fromHex("01000500feffffff");
    // Values given as qlonglong or qulonglong, as an editor may store them, encode like plain ints
    // of the same number.
    QTest::newRow("int32 from editor")
        << int(ZelParams::ZM_INT32) << 0x1234 << QVariant(qlonglong(-100000)) << "basic"
        << QStringList() << QByteArray::fromHex("341203006079feff");
    QTest::newRow("uint32 from editor")
        << int(ZelParams::ZM_UINT32) << 2 << QVariant(qulonglong(4294967295ULL)) << "basic"
        << QStringList() << QByteArray::fromHex("02000000ffffffff");
    // A stored enum is written as the position of its text in options (High is at 2). A text that
    // is not among the options and an empty options list give the same value field.
    QTest::newRow("private enum for a user")
        << int(ZelParams::ZM_ENUM) << 4 << QVariant(QString("High")) << "private" << lmh
        << QByteArray::fromHex("0400080002000000");
    QTest::newRow("pro enum not an option")
        << int(ZelParams::ZM_ENUM) << 4 << QVariant(QString("Max")) << "pro" << lmh
        << QByteArray::fromHex("04000800ffffffff");
    QTest::newRow("private enum without options")
        << int(ZelParams::ZM_ENUM) << 4 << QVariant(QString("High")) << "private" << QStringList()
        << QByteArray::fromHex("04000800ffffffff");
    // A private record is still written for a user, from its stored value, because it has no
    // widget here.
    QTest::newRow("private bool") << int(ZelParams::ZM_BOOL) << 2 << QVariant(true) << "private"
                                  << QStringList() << QByteArray::fromHex("0200070001000000");
    QTest::newRow("private float") << int(ZelParams::ZM_FLOAT) << 2 << QVariant(-2.0) << "pro"
                                   << QStringList() << QByteArray::fromHex("02000600000000c0");
}

// The bytes are compared as hex so that a failure prints readable bytes.
void TestZelParamsDevice::imageFromStoredValues()
{
    QFETCH(int, type);
    QFETCH(int, ndx);
    QFETCH(QVariant, value);
    QFETCH(QString, scope);
    QFETCH(QStringList, options);
    QFETCH(QByteArray, image);
    ZelParams store(nullptr);
    ZelParam p = record(ZelDataType_t(type), quint16(ndx), value, scope);
    p.options = options;
    store.AddParam("parameters", "k", p);
    QCOMPARE(store.GetParamsData(false).toHex(), image.toHex());
}

// An empty store gives an empty image, even with the argument true.
void TestZelParamsDevice::imageOrderAndUntyped()
{
    ZelParams store(nullptr);
    QVERIFY(store.GetParamsData(true).isEmpty());

    store.AddParam("parameters", "b", record(ZelParams::ZM_UINT8, 1, 11u));
    store.AddParam("parameters", "a.x", record(ZelParams::ZM_UINT8, 2, 12u));
    store.AddParam("parameters", "untyped", record(ZelParams::ZM_LAST_DATA_TYPE, 9, 5));
    store.AddParam("parameters", "A", record(ZelParams::ZM_UINT8, 3, 13u));
    store.AddParam("Alpha", "z", record(ZelParams::ZM_UINT8, 4, 14u));

    // Four typed records give 32 bytes: Alpha sorts before parameters, the keys inside it follow
    // in byte order, and the ZM_LAST_DATA_TYPE record is skipped.
    const QByteArray image = store.GetParamsData(false);
    QCOMPARE(image.toHex(), QByteArray("040002000e000000"    // object Alpha first
                                       "030002000d000000"    // A
                                       "020002000c000000"    // a.x
                                       "010002000b000000")); // b; the untyped record adds nothing
}

// Widgets are attached through find after AddParam so that they sit on the stored records. For the
// basic records, the checkbox state and the combo index replace the stored false and "Low".
// right(8) below is the last record, c.secret, because the keys sort a, b, c.
void TestZelParamsDevice::imageFromWidgets()
{
    QWidget page;
    ZelParams store(nullptr);
    ZelParam flag = record(ZelParams::ZM_BOOL, 2, false);
    ZelParam mode = record(ZelParams::ZM_ENUM, 3, QString("Low"));
    mode.options = QStringList{"Low", "Mid", "High"};
    ZelParam secret = record(ZelParams::ZM_BOOL, 4, false, "private");
    store.AddParam("parameters", "a.flag", flag);
    store.AddParam("parameters", "b.mode", mode);
    store.AddParam("parameters", "c.secret", secret);

    auto *check = new QCheckBox(&page);
    check->setChecked(true);
    auto *combo = new QComboBox(&page);
    combo->addItems(mode.options);
    combo->setCurrentIndex(1);
    auto *secretCheck = new QCheckBox(&page);
    secretCheck->setChecked(true);
    store.find("parameters", "a.flag")->checkbox = check;
    store.find("parameters", "b.mode")->combobox = combo;
    store.find("parameters", "c.secret")->checkbox = secretCheck;

    // The editors decide for visible records; a user's private record sends its file value.
    QCOMPARE(store.GetParamsData(false).toHex(), QByteArray("0200070001000000"
                                                            "0300080001000000"
                                                            "0400070000000000"));
    // An admin's edits of private records count too.
    QCOMPARE(store.GetParamsData(true).right(8).toHex(), QByteArray("0400070001000000"));

    // An empty combo has current index -1, which writes the same value field as an enum text that
    // is not in options.
    combo->clear();
    // mid(8, 8) is the second record, b.mode.
    QCOMPARE(store.GetParamsData(true).mid(8, 8).toHex(), QByteArray("03000800ffffffff"));
}

// Inside the block, an unchecked box and a combo at index 0 override the stored true and "High".
void TestZelParamsDevice::imageWithoutWidgets()
{
    // Once the page has destroyed its editors the stored values are sent.
    ZelParams store(nullptr);
    ZelParam flag = record(ZelParams::ZM_BOOL, 2, true);
    ZelParam mode = record(ZelParams::ZM_ENUM, 3, QString("High"));
    mode.options = QStringList{"Low", "Mid", "High"};
    store.AddParam("parameters", "a.flag", flag);
    store.AddParam("parameters", "b.mode", mode);
    {
        QWidget page;
        auto *check = new QCheckBox(&page);
        auto *combo = new QComboBox(&page);
        combo->addItem("Low");
        store.find("parameters", "a.flag")->checkbox = check;
        store.find("parameters", "b.mode")->combobox = combo;
        QCOMPARE(store.GetParamsData(true).toHex(), QByteArray("0200070000000000"
                                                               "0300080000000000"));
    }
    // The widget fields read null once their widgets are gone, so the store falls back to stored
    // values: true for the flag, and the position of "High" in options for the mode.
    QVERIFY(!store.find("parameters", "a.flag")->checkbox);
    QCOMPARE(store.GetParamsData(true).toHex(), QByteArray("0200070001000000"
                                                           "0300080002000000"));
}

// A private record's line carries the "Private:" prefix only when written with the argument false;
// with true, the same record logs the plain line. Each record also logs a TxParam line with its
// index, type name and value bytes in hex. QTest fails the test if an expected message never
// arrives.
void TestZelParamsDevice::debugLines()
{
    ZelParams store(nullptr);
    store.AddParam("parameters", "p.secret", record(ZelParams::ZM_UINT16, 7, 300u, "private"));
    QTest::ignoreMessage(QtDebugMsg, QRegularExpression("^ZEL: Private: p.secret : uint 300 =="));
    QTest::ignoreMessage(QtDebugMsg, "ZEL: TxParam - id:7 type:ZM_UINT16 value:2c010000");
    store.GetParamsData(false);
    QTest::ignoreMessage(QtDebugMsg, QRegularExpression("^ZEL: p.secret : uint 300 =="));
    QTest::ignoreMessage(QtDebugMsg, "ZEL: TxParam - id:7 type:ZM_UINT16 value:2c010000");
    store.GetParamsData(true);
}

// Each row feeds one reply for index 5 with the given type and bytes, then checks both the label
// text and value_on_device, including its QVariant type. Unsigned types and bool yield uint,
// signed types and enum yield int, and floats yield float.
void TestZelParamsDevice::deviceValueText_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<QString>("unit");
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QVariant>("onDevice");

    const auto le = [](const char *h) { return QByteArray::fromHex(h); };
    QTest::newRow("uint") << int(ZelParams::ZM_UINT16) << "rpm" << le("2c010000") << "300"
                          << QVariant(300u);
    // With unit "hex", integers print with a 0x prefix and lowercase digits; floats ignore the
    // unit and always print four decimals.
    QTest::newRow("uint large") << int(ZelParams::ZM_UINT32) << "" << le("ffffffff") << "4294967295"
                                << QVariant(4294967295u);
    QTest::newRow("uint hex") << int(ZelParams::ZM_UINT8) << "hex" << le("ab000000") << "0xab"
                              << QVariant(171u);
    QTest::newRow("uint hex large") << int(ZelParams::ZM_UINT32) << "hex" << le("efbeadde")
                                    << "0xdeadbeef" << QVariant(0xdeadbeefu);
    QTest::newRow("int negative") << int(ZelParams::ZM_INT8) << "" << le("feffffff") << "-2"
                                  << QVariant(-2);
    // A negative value in hex keeps its sign after the prefix, so -255 prints as 0x-ff rather than
    // as a two's-complement pattern.
    QTest::newRow("int hex negative")
        << int(ZelParams::ZM_INT16) << "hex" << le("01ffffff") << "0x-ff" << QVariant(-255);
    // The literal is written as -2147483647 - 1 because 2147483648 does not fit in int, so
    // negating that literal would not give an int.
    QTest::newRow("int hex most negative") << int(ZelParams::ZM_INT32) << "hex" << le("00000080")
                                           << "0x-80000000" << QVariant(-2147483647 - 1);
    QTest::newRow("int hex positive")
        << int(ZelParams::ZM_INT32) << "hex" << le("00010000") << "0x100" << QVariant(256);
    QTest::newRow("float") << int(ZelParams::ZM_FLOAT) << "" << le("0000c03f") << "1.5000"
                           << QVariant(1.5f);
    QTest::newRow("float rounded")
        << int(ZelParams::ZM_FLOAT) << "hex" << le("cdcccc3d") << "0.1000" << QVariant(0.1f);
    QTest::newRow("float negative")
        << int(ZelParams::ZM_FLOAT) << "" << le("000020c1") << "-10.0000" << QVariant(-10.0f);
    // Any nonzero word reads as true, while value_on_device keeps the raw number, 256 here, not a
    // bool.
    QTest::newRow("bool false") << int(ZelParams::ZM_BOOL) << "" << le("00000000") << "false"
                                << QVariant(0u);
    QTest::newRow("bool non-zero")
        << int(ZelParams::ZM_BOOL) << "" << le("00010000") << "true" << QVariant(256u);
    // Enum replies index into the options Low and Mid; 2, 3 and -1 fall outside them, print <Err>
    // and log an error line.
    QTest::newRow("enum option") << int(ZelParams::ZM_ENUM) << "" << le("01000000") << "Mid"
                                 << QVariant(1);
    QTest::newRow("enum one past options")
        << int(ZelParams::ZM_ENUM) << "" << le("02000000") << "<Err>" << QVariant(2);
    QTest::newRow("enum 3 of two options")
        << int(ZelParams::ZM_ENUM) << "" << le("03000000") << "<Err>" << QVariant(3);
    QTest::newRow("enum negative")
        << int(ZelParams::ZM_ENUM) << "" << le("ffffffff") << "<Err>" << QVariant(-1);
    // Only the first four bytes of the reply are read.
    QTest::newRow("extra bytes ignored")
        << int(ZelParams::ZM_UINT16) << "" << le("0700000099") << "7" << QVariant(7u);
}

void TestZelParamsDevice::deviceValueText()
{
    QFETCH(int, type);
    QFETCH(QString, unit);
    QFETCH(QByteArray, data);
    QFETCH(QString, text);
    QFETCH(QVariant, onDevice);

    QWidget page;
    ZelParams store(nullptr);
    ZelParam p = record(ZelDataType_t(type), 5, 1u);
    p.unit = unit;
    p.options = QStringList{"Low", "Mid"};
    store.AddParam("parameters", "k", p);
    ZelParam *stored = store.find("parameters", "k");
    stored->device_value_label = new QLabel("before", &page);

    // The expected error line names ZM_ENUM because only enum rows expect <Err>; its value is the
    // reply bytes in hex.
    const QByteArray errLine =
        "ZEL: Error - Out of range parameter!id:5 type:ZM_ENUM value:" + data.toHex();
    if (text == "<Err>")
        QTest::ignoreMessage(QtDebugMsg, errLine.constData());
    store.UpdateValueFromDevice(5, quint16(type), data);
    QCOMPARE(stored->device_value_label->text(), text);
    QCOMPARE(stored->value_on_device.userType(), onDevice.userType());
    QCOMPARE(stored->value_on_device, onDevice);
    QCOMPARE(stored->value, QVariant(1u)); // the operator's value is never touched by a read
}

// Five records share index 9. A ZM_UINT16 reply reaches only the records with index 9, type
// ZM_UINT16 and a live label, and it updates every such record, not just the first.
void TestZelParamsDevice::deviceValueMatchesIndexTypeAndScreen()
{
    QWidget page;
    ZelParams store(nullptr);
    store.AddParam("parameters", "a", record(ZelParams::ZM_UINT16, 9, 0u));
    store.AddParam("parameters", "b", record(ZelParams::ZM_UINT16, 9, 0u));
    store.AddParam("parameters", "c.other_type", record(ZelParams::ZM_INT16, 9, 0));
    store.AddParam("parameters", "d.other_index", record(ZelParams::ZM_UINT16, 8, 0u));
    store.AddParam("parameters", "e.off_screen", record(ZelParams::ZM_UINT16, 9, 0u));
    for (const char *key : {"a", "b", "c.other_type", "d.other_index"})
        store.find("parameters", key)->device_value_label = new QLabel("-", &page);

    store.UpdateValueFromDevice(9, ZelParams::ZM_UINT16, QByteArray::fromHex("2a000000"));

    for (const char *key : {"a", "b"}) {
        QCOMPARE(store.find("parameters", key)->device_value_label->text(), QString("42"));
        QCOMPARE(store.find("parameters", key)->value_on_device, QVariant(42u));
    }
    for (const char *key : {"c.other_type", "d.other_index"}) {
        QCOMPARE(store.find("parameters", key)->device_value_label->text(), QString("-"));
        QVERIFY(!store.find("parameters", key)->value_on_device.isValid());
    }
    QVERIFY(!store.find("parameters", "e.off_screen")->value_on_device.isValid());

    // A label the page has destroyed counts as off screen.
    delete store.find("parameters", "a")->device_value_label;
    // a's label is gone, so a keeps 42 while b takes 43.
    store.UpdateValueFromDevice(9, ZelParams::ZM_UINT16, QByteArray::fromHex("2b000000"));
    QCOMPARE(store.find("parameters", "a")->value_on_device, QVariant(42u));
    QCOMPARE(store.find("parameters", "b")->value_on_device, QVariant(43u));
}

// Replies of 0 to 3 bytes are dropped without touching the label or value_on_device.
void TestZelParamsDevice::shortDeviceValueIgnored()
{
    QWidget page;
    ZelParams store(nullptr);
    store.AddParam("parameters", "a", record(ZelParams::ZM_UINT32, 1, 0u));
    store.find("parameters", "a")->device_value_label = new QLabel("-", &page);
    for (int n = 0; n < 4; ++n) {
        // A copy that ends where the value ends, so a read past it would be caught by ASan.
        const QByteArray value(QByteArray::fromHex("01020304").constData(), n);
        store.UpdateValueFromDevice(1, ZelParams::ZM_UINT32, value);
        QCOMPARE(store.find("parameters", "a")->device_value_label->text(), QString("-"));
        QVERIFY(!store.find("parameters", "a")->value_on_device.isValid());
    }
}

// QTEST_MAIN, unlike the appless form, creates an application object, which QWidget requires.
QTEST_MAIN(TestZelParamsDevice)
#include "tst_zelparamsdevice.moc"
