/*
 * Checks the parameter store and single records without JSON or a device: the defaults of a fresh
 * store and record, how the type enum prints, how AddParam updates an existing record in place,
 * what Clear keeps, the sorted order of objects and keys, and the per-record and store-wide range
 * checks. Each test builds its own ZelParams from nullptr and reaches records through find, which
 * returns a pointer into map_objects that stays valid across later AddParam calls.
 */
#include "zelparams.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QtTest>

#include <limits>

class TestZelParams : public QObject
{
    Q_OBJECT
private slots:
    void defaults();
    void typesPrintByName();
    void addParamUpdatesInPlace();
    void clearKeepsTitlesAndVersion();
    void storeOrder();
    void inRange_data();
    void inRange();
    void allInRange();
};

// A fresh store has no objects or titles, and required_version is an empty string that is not
// null, so isNull and isEmpty answer differently for it.
void TestZelParams::defaults()
{
    ZelParams store(nullptr);
    QVERIFY(store.map_objects.empty());
    QVERIFY(store.titles.isEmpty());
    QVERIFY(!store.required_version.isNull());
    QVERIFY(store.required_version.isEmpty());

    // A default record is untyped: ZM_LAST_DATA_TYPE is the value 9, one past ZM_ENUM, and the
    // index is the largest quint16.
    const ZelParam p;
    QCOMPARE(p.datatype, ZelParams::ZM_LAST_DATA_TYPE);
    QCOMPARE(int(p.datatype), 9);
    // desc starts as an empty non-null string while unit and scope start null; the range test
    // shows that a null scope is checked like "basic".
    QVERIFY(p.desc.isEmpty() && !p.desc.isNull());
    QVERIFY(p.unit.isNull());
    QCOMPARE(p.ndx, quint16(0xFFFF));
    // The default value is a signed int 0, even though unsigned records loaded from a file hold
    // uint values.
    QCOMPARE(p.value.userType(), int(QMetaType::Int));
    QCOMPARE(p.value.toInt(), 0);
    QVERIFY(p.options.isEmpty());
    QCOMPARE(p.min, 0);
    QCOMPARE(p.max, 0);
    QCOMPARE(p.fmin, 0.0f);
    QCOMPARE(p.fmax, 0.0f);
    QVERIFY(p.scope.isNull());
    QVERIFY(!p.value_on_device.isValid());
    // All four widget pointers start null; the device tests show that with no widget attached the
    // stored value is what gets written.
    QVERIFY(!p.unit_label && !p.device_value_label && !p.combobox && !p.checkbox);
}

// QDebug prints enumerator names rather than numbers, and typeName returns the same text, which is
// what fromJson matches against a parameter's datatype field.
void TestZelParams::typesPrintByName()
{
    QString text;
    QDebug(&text) << ZelParams::ZM_FLOAT << ZelParams::ZM_LAST_DATA_TYPE;
    QVERIFY2(text.contains("ZM_FLOAT") && text.contains("ZM_LAST_DATA_TYPE"), qPrintable(text));
    QCOMPARE(ZelParams::typeName(ZelParams::ZM_UINT16), QString("ZM_UINT16"));
    QCOMPARE(int(ZelParams::ZM_ENUM), 8);
    QCOMPARE(sizeof(ZelDataType_t), size_t(4));
}

// AddParam on an existing object and key overwrites every field the file sets, but it does not
// copy value_on_device, neither on the first insert nor on an update.
void TestZelParams::addParamUpdatesInPlace()
{
    ZelParams store(nullptr);
    ZelParam first;
    first.desc = "first";
    first.datatype = ZelParams::ZM_UINT8;
    first.ndx = 3;
    first.value = 7u;
    first.options = QStringList{"x"};
    first.value_on_device = 99; // not copied
    store.AddParam("parameters", "motor.speed", first);

    // find returns a pointer into the store; it is held across the second AddParam, which only
    // works because that call updates the record in place.
    ZelParam *stored = store.find("parameters", "motor.speed");
    QVERIFY(stored);
    QVERIFY(!stored->value_on_device.isValid());
    stored->value_on_device = 42; // as a read from the motor would

    ZelParam second;
    second.desc = "second";
    second.unit = "rpm";
    second.datatype = ZelParams::ZM_INT16;
    second.ndx = 4;
    second.value = -5;
    second.options = QStringList{"a", "b"};
    second.min = -10;
    second.max = 10;
    second.fmin = 1.5f;
    second.fmax = 2.5f;
    second.scope = "pro";
    store.AddParam("parameters", "motor.speed", second);

    QCOMPARE(store.map_objects.size(), size_t(1));
    QCOMPARE(store.map_objects.at("parameters").size(), size_t(1));
    QCOMPARE(store.find("parameters", "motor.speed"), stored); // same record, updated
    QCOMPARE(stored->desc, QString("second"));
    QCOMPARE(stored->unit, QString("rpm"));
    QCOMPARE(stored->datatype, ZelParams::ZM_INT16);
    QCOMPARE(stored->ndx, quint16(4));
    QCOMPARE(stored->value, QVariant(-5));
    QCOMPARE(stored->options, (QStringList{"a", "b"}));
    QCOMPARE(stored->min, -10);
    QCOMPARE(stored->max, 10);
    QCOMPARE(stored->fmin, 1.5f);
    QCOMPARE(stored->fmax, 2.5f);
    QCOMPARE(stored->scope, QString("pro"));
    // The device reading survives the update because AddParam does not copy value_on_device.
    QCOMPARE(stored->value_on_device, QVariant(42));

    // A new object name creates a second inner map, and the earlier pointer still addresses the
    // first record.
    store.AddParam("other", "k", second);
    QCOMPARE(store.map_objects.size(), size_t(2));
    QVERIFY(store.find("other", "k") != stored);
}

// Clear empties map_objects only; titles and required_version survive, unlike an accepted
// fromJson, which resets both.
void TestZelParams::clearKeepsTitlesAndVersion()
{
    ZelParams store(nullptr);
    store.AddParam("parameters", "a", ZelParam());
    store.titles.insert("g", "Group");
    store.required_version = "1.2";
    store.Clear();
    QVERIFY(store.map_objects.empty());
    QVERIFY(!store.find("parameters", "a"));
    QCOMPARE(store.titles.value("g"), QString("Group"));
    QCOMPARE(store.required_version, QString("1.2"));
}

// Objects and keys iterate in byte order whatever the insertion order: uppercase sorts before
// lowercase, so "B.z" ('B' is 0x42) precedes "a" (0x61), and "a" precedes its extension "a.x".
// GetParamsData writes records in this same order.
void TestZelParams::storeOrder()
{
    ZelParams store(nullptr);
    for (const char *key : {"b", "a.x", "A", "B.z", "a"})
        store.AddParam("parameters", key, ZelParam());
    store.AddParam("beta", "k", ZelParam());
    store.AddParam("Alpha", "k", ZelParam());

    QStringList objects;
    for (const auto &o : store.map_objects)
        objects << o.first;
    QCOMPARE(objects, (QStringList{"Alpha", "beta", "parameters"}));

    QStringList keys;
    for (const auto &p : store.map_objects.at("parameters"))
        keys << p.first;
    QCOMPARE(keys, (QStringList{"A", "B.z", "a", "a.x", "b"}));
}

// Each row sets one record's scope, value and both kinds of bounds; datatype stays untyped, so the
// check is chosen by the QVariant's type and the scope alone. Scopes "pro" and "private" pass
// out-of-range values, while other text, including "Pro" and a null scope, is checked like
// "basic".
void TestZelParams::inRange_data()
{
    QTest::addColumn<QString>("scope");
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<qint64>("min");
    QTest::addColumn<qint64>("max");
    QTest::addColumn<float>("fmin");
    QTest::addColumn<float>("fmax");
    QTest::addColumn<bool>("inRange");

    const float lo = std::numeric_limits<float>::lowest();
    const float hi = std::numeric_limits<float>::max();
    QTest::newRow("uint inside") << "basic" << QVariant(15u) << 10LL << 20LL << 0.f << 0.f << true;
    QTest::newRow("uint at min") << "basic" << QVariant(10u) << 10LL << 20LL << 0.f << 0.f << true;
    QTest::newRow("uint at max") << "basic" << QVariant(20u) << 10LL << 20LL << 0.f << 0.f << true;
    QTest::newRow("uint above") << "basic" << QVariant(21u) << 10LL << 20LL << 0.f << 0.f << false;
    QTest::newRow("int below") << "basic" << QVariant(-129) << -128LL << 127LL << 0.f << 0.f
                               << false;
    // Integer values are compared against 64-bit bounds, so qlonglong and qulonglong values, as an
    // editor may give them, are judged by their true numbers: -300 is below -128, and 4294967295
    // reaches the top of its range.
    QTest::newRow("qlonglong from editor")
        << "basic" << QVariant(qlonglong(-300)) << -128LL << 127LL << 0.f << 0.f << false;
    QTest::newRow("qulonglong from editor") << "basic" << QVariant(qulonglong(4294967295ULL)) << 0LL
                                            << 4294967295LL << 0.f << 0.f << true;
    QTest::newRow("qulonglong over")
        << "basic" << QVariant(qulonglong(256)) << 0LL << 255LL << 0.f << 0.f << false;
    // Floating values use fmin and fmax and ignore min and max, which stay 0 here.
    QTest::newRow("float inside") << "basic" << QVariant(0.5) << 0LL << 0LL << 0.1f << 0.9f << true;
    QTest::newRow("float above") << "basic" << QVariant(0.95) << 0LL << 0LL << 0.1f << 0.9f
                                 << false;
    // The double 0.1 is a little below the float 0.1f (about 0.10000000149), so a double
    // comparison would put it under fmin; converted to float it equals fmin and passes.
    QTest::newRow("float bound compared in single precision")
        << "basic" << QVariant(0.1) << 0LL << 0LL << 0.1f << 0.9f << true;
    QTest::newRow("float whole range zero")
        << "basic" << QVariant(0.0) << 0LL << 0LL << lo << hi << true;
    QTest::newRow("float whole range negative")
        << "basic" << QVariant(-1e30) << 0LL << 0LL << lo << hi << true;
    // 1e300 lies beyond the largest float, about 3.4e38, so even bounds covering every finite
    // float reject it.
    QTest::newRow("float beyond float range")
        << "basic" << QVariant(1e300) << 0LL << 0LL << lo << hi << false;
    QTest::newRow("pro out of range")
        << "pro" << QVariant(500) << 0LL << 10LL << 0.f << 0.f << true;
    QTest::newRow("private out of range")
        << "private" << QVariant(0.95) << 0LL << 0LL << 0.1f << 0.9f << true;
    QTest::newRow("basic out of range")
        << "basic" << QVariant(500) << 0LL << 10LL << 0.f << 0.f << false;
    QTest::newRow("other scope like basic")
        << "Pro" << QVariant(500) << 0LL << 10LL << 0.f << 0.f << false;
    QTest::newRow("no scope like basic")
        << QString() << QVariant(500) << 0LL << 10LL << 0.f << 0.f << false;
    // Text, bool and invalid values pass these bounds: bool true stays in range although 5..6
    // excludes 1.
    QTest::newRow("enum text") << "basic" << QVariant(QString("High")) << 0LL << 0LL << 0.f << 0.f
                               << true;
    QTest::newRow("bool") << "basic" << QVariant(true) << 5LL << 6LL << 0.f << 0.f << true;
    QTest::newRow("no value") << "basic" << QVariant() << 5LL << 6LL << 0.f << 0.f << true;
}

void TestZelParams::inRange()
{
    QFETCH(QString, scope);
    QFETCH(QVariant, value);
    QFETCH(qint64, min);
    QFETCH(qint64, max);
    QFETCH(float, fmin);
    QFETCH(float, fmax);
    QFETCH(bool, inRange);
    ZelParam p;
    p.scope = scope;
    p.value = value;
    p.min = min;
    p.max = max;
    p.fmin = fmin;
    p.fmax = fmax;
    QCOMPARE(p.inRange(), inRange);
}

void TestZelParams::allInRange()
{
    ZelParams store(nullptr);
    QVERIFY(store.allInRange());

    ZelParam good;
    good.value = 5u;
    good.max = 10;
    // The copy shares max 10, so only its value, 11, puts it out of range.
    ZelParam bad = good;
    bad.value = 11u;

    store.AddParam("parameters", "a", good);
    store.AddParam("parameters", "z.hidden", good);
    store.AddParam("zz", "k", good);
    QVERIFY(store.allInRange());

    // One record out of range anywhere, even in another object, fails the store.
    store.AddParam("zz", "k", bad);
    QVERIFY(!store.allInRange());

    bad.scope = "private";
    // Re-adding with scope "private" updates the same record, and private records are exempt from
    // the check, so the store passes again.
    store.AddParam("zz", "k", bad);
    QVERIFY(store.allInRange());
}

// No widgets are built here, so the tests run without an application object.
QTEST_APPLESS_MAIN(TestZelParams)
#include "tst_zelparams.moc"
