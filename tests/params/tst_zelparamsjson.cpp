/*
 * Checks fromJson, which reads a JSON document of titles, required_version and objects of
 * parameters into the store. Each parameter object yields one record: its datatype name picks the
 * type, and the type picks how the value is converted and which bounds are read, with defaults per
 * type and optional user limits. The scope comes from "scope" or "private", and ndx is cut to 16
 * bits. An accepted document replaces the titles and version but merges its records into those
 * already stored. Values too wide for their type are kept as given, so that inRange and allInRange
 * reject them.
 */
#include "debugon.h"
#include "zelparams.h"

#include <QtTest>

#include <limits>

namespace {

// These are the expected fmin and fmax of a float parameter whose file gives no bound.
const float kLowest = std::numeric_limits<float>::lowest();
const float kHighest = std::numeric_limits<float>::max();

// Wraps one parameter under object "parameters" and key "g.k", so oneParameter("5") yields
// {"parameters": {"g.k": 5}} and the record is found at that path.
QByteArray oneParameter(const QByteArray &object)
{
    return "{\"parameters\": {\"g.k\": " + object + "}}";
}

} // namespace

class TestZelParamsJson : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase() { keepDebugOn("zel.params"); }
    void readingRules_data();
    void readingRules();
    void rejectedDocuments_data();
    void rejectedDocuments();
    void syntaxErrorIsLogged();
    void titlesAndVersion();
    void addsWithoutEmptying();
    void valuesBeyondTheirTypeFailTheRangeCheck_data();
    void valuesBeyondTheirTypeFailTheRangeCheck();
};

// Each row loads one parameter and checks every field the reader sets, with userLimits passed as
// the second fromJson argument. Without "scope" or "private", the scope is "private". Integer
// types default to the full range of their width, for example 0..65535 for ZM_UINT16 and
// -32768..32767 for ZM_INT16, with unsigned values stored as uint and signed ones as int.
void TestZelParamsJson::readingRules_data()
{
    QTest::addColumn<QByteArray>("param");
    QTest::addColumn<bool>("userLimits");
    QTest::addColumn<int>("datatype");
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<qint64>("min");
    QTest::addColumn<qint64>("max");
    QTest::addColumn<float>("fmin");
    QTest::addColumn<float>("fmax");
    QTest::addColumn<QString>("scope");
    QTest::addColumn<int>("ndx");

    // Unknown or missing types read back as ZM_LAST_DATA_TYPE.
    const int LAST = ZelParams::ZM_LAST_DATA_TYPE;
    // Defaults per type.
    QTest::newRow("uint32 defaults")
        << QByteArray(R"({"datatype":"ZM_UINT32"})") << false << int(ZelParams::ZM_UINT32)
        << QVariant(0u) << 0LL << 4294967295LL << 0.f << 0.f << "private" << 0;
    QTest::newRow("uint16") << QByteArray(R"({"datatype":"ZM_UINT16","value":300,"ndx":7})")
                            << false << int(ZelParams::ZM_UINT16) << QVariant(300u) << 0LL
                            << 65535LL << 0.f << 0.f << "private" << 7;
    QTest::newRow("uint8") << QByteArray(R"({"datatype":"ZM_UINT8","value":200})") << false
                           << int(ZelParams::ZM_UINT8) << QVariant(200u) << 0LL << 255LL << 0.f
                           << 0.f << "private" << 0;
    QTest::newRow("int32") << QByteArray(R"({"datatype":"ZM_INT32","value":-70000})") << false
                           << int(ZelParams::ZM_INT32) << QVariant(-70000) << -2147483648LL
                           << 2147483647LL << 0.f << 0.f << "private" << 0;
    QTest::newRow("int16") << QByteArray(R"({"datatype":"ZM_INT16"})") << false
                           << int(ZelParams::ZM_INT16) << QVariant(0) << -32768LL << 32767LL << 0.f
                           << 0.f << "private" << 0;
    QTest::newRow("int8 without bounds")
        << QByteArray(R"({"datatype":"ZM_INT8","value":-2})") << false << int(ZelParams::ZM_INT8)
        << QVariant(-2) << -128LL << 127LL << 0.f << 0.f << "private" << 0;
    // Float bounds go to fmin and fmax and default to the float extremes one side at a time; min
    // and max stay 0, and the value stays a double.
    QTest::newRow("float without bounds")
        << QByteArray(R"({"datatype":"ZM_FLOAT","value":1.5})") << false << int(ZelParams::ZM_FLOAT)
        << QVariant(1.5) << 0LL << 0LL << kLowest << kHighest << "private" << 0;
    QTest::newRow("float min only")
        << QByteArray(R"({"datatype":"ZM_FLOAT","min":0.5})") << false << int(ZelParams::ZM_FLOAT)
        << QVariant(0.0) << 0LL << 0LL << 0.5f << kHighest << "private" << 0;
    QTest::newRow("float bounds not whole")
        << QByteArray(R"({"datatype":"ZM_FLOAT","min":-0.25,"max":2.75})") << false
        << int(ZelParams::ZM_FLOAT) << QVariant(0.0) << 0LL << 0LL << -0.25f << 2.75f << "private"
        << 0;
    // Bool records read no bounds, so "min":3 leaves 0. A number 1 becomes true, and an absent
    // value becomes false.
    QTest::newRow("bool true") << QByteArray(R"({"datatype":"ZM_BOOL","value":true,"min":3})")
                               << false << int(ZelParams::ZM_BOOL) << QVariant(true) << 0LL << 0LL
                               << 0.f << 0.f << "private" << 0;
    QTest::newRow("bool absent") << QByteArray(R"({"datatype":"ZM_BOOL"})") << false
                                 << int(ZelParams::ZM_BOOL) << QVariant(false) << 0LL << 0LL << 0.f
                                 << 0.f << "private" << 0;
    QTest::newRow("bool from number")
        << QByteArray(R"({"datatype":"ZM_BOOL","value":1})") << false << int(ZelParams::ZM_BOOL)
        << QVariant(true) << 0LL << 0LL << 0.f << 0.f << "private" << 0;
    // An enum reads no bounds either, and its value stays the option's text rather than becoming
    // an index.
    QTest::newRow("enum keeps text")
        << QByteArray(R"({"datatype":"ZM_ENUM","value":"High","min":1,"max":2})") << false
        << int(ZelParams::ZM_ENUM) << QVariant(QString("High")) << 0LL << 0LL << 0.f << 0.f
        << "private" << 0;

    // Bounds: user limits, and bounds that are not whole signed 32-bit numbers.
    const QByteArray limits = R"({"datatype":"ZM_UINT16","min":0,"max":100,"user_max":50})";
    // user_min and user_max replace min and max only when userLimits is true: here max 100 becomes
    // 50.
    QTest::newRow("user limits on") << limits << true << int(ZelParams::ZM_UINT16) << QVariant(0u)
                                    << 0LL << 50LL << 0.f << 0.f << "private" << 0;
    QTest::newRow("user limits off") << limits << false << int(ZelParams::ZM_UINT16) << QVariant(0u)
                                     << 0LL << 100LL << 0.f << 0.f << "private" << 0;
    // user_min alone replaces the file min -5 with -1 and leaves max at the type default 127.
    QTest::newRow("user_min alone")
        << QByteArray(R"({"datatype":"ZM_INT8","min":-5,"user_min":-1})") << true
        << int(ZelParams::ZM_INT8) << QVariant(0) << -1LL << 127LL << 0.f << 0.f << "private" << 0;
    // A null user_max counts as absent, so the file max 9 stays.
    QTest::newRow("null user_max keeps max")
        << QByteArray(R"({"datatype":"ZM_INT8","max":9,"user_max":null})") << true
        << int(ZelParams::ZM_INT8) << QVariant(0) << -128LL << 9LL << 0.f << 0.f << "private" << 0;
    QTest::newRow("user float max")
        << QByteArray(R"({"datatype":"ZM_FLOAT","max":9.5,"user_max":2.5})") << true
        << int(ZelParams::ZM_FLOAT) << QVariant(0.0) << 0LL << 0LL << kLowest << 2.5f << "private"
        << 0;
    // A bound that is present but is not a whole number within signed 32 bits reads as 0 rather
    // than the type default: ZM_UINT32 with "max":4294967295 ends with max 0, not 4294967295. Text
    // bounds such as "12" also read as 0.
    QTest::newRow("bound not whole")
        << QByteArray(R"({"datatype":"ZM_INT16","min":-1.5,"max":10.5})") << false
        << int(ZelParams::ZM_INT16) << QVariant(0) << 0LL << 0LL << 0.f << 0.f << "private" << 0;
    QTest::newRow("bound beyond int32")
        << QByteArray(R"({"datatype":"ZM_UINT32","min":-2147483649,"max":4294967295})") << false
        << int(ZelParams::ZM_UINT32) << QVariant(0u) << 0LL << 0LL << 0.f << 0.f << "private" << 0;
    // The exact int32 extremes are still accepted as bounds.
    QTest::newRow("bound at int32 edges")
        << QByteArray(R"({"datatype":"ZM_INT32","min":-2147483648,"max":2147483647})") << false
        << int(ZelParams::ZM_INT32) << QVariant(0) << -2147483648LL << 2147483647LL << 0.f << 0.f
        << "private" << 0;
    QTest::newRow("bound as text")
        << QByteArray(R"({"datatype":"ZM_UINT8","max":"12"})") << false << int(ZelParams::ZM_UINT8)
        << QVariant(0u) << 0LL << 0LL << 0.f << 0.f << "private" << 0;
    // A null bound counts as absent and keeps the default 255.
    QTest::newRow("null bound is default")
        << QByteArray(R"({"datatype":"ZM_UINT8","max":null})") << false << int(ZelParams::ZM_UINT8)
        << QVariant(0u) << 0LL << 255LL << 0.f << 0.f << "private" << 0;

    // Values that the 4-byte field cannot hold, or that are given as text.
    QTest::newRow("uint32 largest") << QByteArray(R"({"datatype":"ZM_UINT32","value":4294967295})")
                                    << false << int(ZelParams::ZM_UINT32) << QVariant(4294967295u)
                                    << 0LL << 4294967295LL << 0.f << 0.f << "private" << 0;
    // 4294967296 does not fit a uint, so it is kept as a qlonglong; the same happens to -1 for
    // ZM_UINT8. Both are stored unchanged so that the range check catches them.
    QTest::newRow("uint32 too large kept")
        << QByteArray(R"({"datatype":"ZM_UINT32","value":4294967296})") << false
        << int(ZelParams::ZM_UINT32) << QVariant(qlonglong(4294967296LL)) << 0LL << 4294967295LL
        << 0.f << 0.f << "private" << 0;
    QTest::newRow("uint8 negative kept")
        << QByteArray(R"({"datatype":"ZM_UINT8","value":-1})") << false << int(ZelParams::ZM_UINT8)
        << QVariant(qlonglong(-1)) << 0LL << 255LL << 0.f << 0.f << "private" << 0;
    // Integer values given as text are converted, unlike bounds given as text.
    QTest::newRow("int value as text") << QByteArray(R"({"datatype":"ZM_INT16","value":"-12"})")
                                       << false << int(ZelParams::ZM_INT16) << QVariant(-12)
                                       << -32768LL << 32767LL << 0.f << 0.f << "private" << 0;

    // Scope.
    QTest::newRow("scope pro") << QByteArray(R"({"datatype":"ZM_UINT8","scope":"pro"})") << false
                               << int(ZelParams::ZM_UINT8) << QVariant(0u) << 0LL << 255LL << 0.f
                               << 0.f << "pro" << 0;
    // "scope" is taken verbatim, even unknown text, and wins over "private". "private" counts only
    // as a JSON bool; false or any non-bool, such as 1, yields "basic".
    QTest::newRow("scope wins over private")
        << QByteArray(R"({"datatype":"ZM_UINT8","scope":"basic","private":true})") << false
        << int(ZelParams::ZM_UINT8) << QVariant(0u) << 0LL << 255LL << 0.f << 0.f << "basic" << 0;
    QTest::newRow("scope text kept")
        << QByteArray(R"({"datatype":"ZM_UINT8","scope":"expert"})") << false
        << int(ZelParams::ZM_UINT8) << QVariant(0u) << 0LL << 255LL << 0.f << 0.f << "expert" << 0;
    QTest::newRow("private true") << QByteArray(R"({"datatype":"ZM_UINT8","private":true})")
                                  << false << int(ZelParams::ZM_UINT8) << QVariant(0u) << 0LL
                                  << 255LL << 0.f << 0.f << "private" << 0;
    QTest::newRow("private false")
        << QByteArray(R"({"datatype":"ZM_UINT8","private":false})") << false
        << int(ZelParams::ZM_UINT8) << QVariant(0u) << 0LL << 255LL << 0.f << 0.f << "basic" << 0;
    QTest::newRow("private not bool")
        << QByteArray(R"({"datatype":"ZM_UINT8","private":1})") << false << int(ZelParams::ZM_UINT8)
        << QVariant(0u) << 0LL << 255LL << 0.f << 0.f << "basic" << 0;

    // Unknown data types keep the value as the file gives it and read no bounds.
    QTest::newRow("datatype lower case")
        << QByteArray(R"({"datatype":"zm_uint8","value":3,"max":9})") << false << LAST
        << QVariant(qlonglong(3)) << 0LL << 0LL << 0.f << 0.f << "private" << 0;
    QTest::newRow("datatype qualified")
        << QByteArray(R"({"datatype":"ZelParams::ZM_UINT8"})") << false << LAST << QVariant(0)
        << 0LL << 0LL << 0.f << 0.f << "private" << 0;
    QTest::newRow("datatype ZM_LAST_DATA_TYPE")
        << QByteArray(R"({"datatype":"ZM_LAST_DATA_TYPE"})") << false << LAST << QVariant(0) << 0LL
        << 0LL << 0.f << 0.f << "private" << 0;
    QTest::newRow("no datatype") << QByteArray(R"({"value":"x"})") << false << LAST
                                 << QVariant(QString("x")) << 0LL << 0LL << 0.f << 0.f << "private"
                                 << 0;
    // A parameter that is not an object still creates a record with default fields.
    QTest::newRow("parameter not an object") << QByteArray("5") << false << LAST << QVariant(0)
                                             << 0LL << 0LL << 0.f << 0.f << "private" << 0;

    // Index: a 32-bit whole number stored in 16 bits.
    QTest::newRow("ndx 300") << QByteArray(R"({"datatype":"ZM_UINT8","ndx":300})") << false
                             << int(ZelParams::ZM_UINT8) << QVariant(0u) << 0LL << 255LL << 0.f
                             << 0.f << "private" << 300;
    QTest::newRow("ndx 70000 cut to 16 bits")
        << QByteArray(R"({"datatype":"ZM_UINT8","ndx":70000})") << false << int(ZelParams::ZM_UINT8)
        << QVariant(0u) << 0LL << 255LL << 0.f << 0.f << "private" << 70000 % 65536;
    QTest::newRow("ndx not whole")
        << QByteArray(R"({"datatype":"ZM_UINT8","ndx":2.5})") << false << int(ZelParams::ZM_UINT8)
        << QVariant(0u) << 0LL << 255LL << 0.f << 0.f << "private" << 0;
}

// userType is compared as well as the value, so an int where a uint is expected fails.
void TestZelParamsJson::readingRules()
{
    QFETCH(QByteArray, param);
    QFETCH(bool, userLimits);
    QFETCH(int, datatype);
    QFETCH(QVariant, value);
    QFETCH(qint64, min);
    QFETCH(qint64, max);
    QFETCH(float, fmin);
    QFETCH(float, fmax);
    QFETCH(QString, scope);
    QFETCH(int, ndx);

    ZelParams store(nullptr);
    QVERIFY(store.fromJson(oneParameter(param), userLimits));
    const ZelParam *p = store.find("parameters", "g.k");
    QVERIFY(p);
    QCOMPARE(int(p->datatype), datatype);
    QCOMPARE(p->value.userType(), value.userType());
    QCOMPARE(p->value, value);
    QCOMPARE(p->min, min);
    QCOMPARE(p->max, max);
    QCOMPARE(p->fmin, fmin);
    QCOMPARE(p->fmax, fmax);
    QCOMPARE(p->scope, scope);
    QCOMPARE(int(p->ndx), ndx);
}

// An empty, blank or non-object document is rejected, and so is an empty object. An object with
// any key is accepted even if nothing is loaded from it, and a "parameters" entry that is not an
// object adds no records. Trailing blanks after the object are allowed.
void TestZelParamsJson::rejectedDocuments_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<bool>("accepted");
    QTest::addColumn<int>("records");
    QTest::newRow("empty data") << QByteArray() << false << 0;
    QTest::newRow("empty object") << QByteArray("{}") << false << 0;
    QTest::newRow("array") << QByteArray(R"([{"parameters":{"a":{}}}])") << false << 0;
    QTest::newRow("bare number") << QByteArray("42") << false << 0;
    QTest::newRow("blanks only") << QByteArray("   ") << false << 0;
    QTest::newRow("only empty titles") << QByteArray(R"({"titles":{}})") << true << 0;
    QTest::newRow("unknown keys only") << QByteArray(R"({"comment":"x"})") << true << 0;
    QTest::newRow("parameters not an object") << QByteArray(R"({"parameters":[1,2]})") << true << 0;
    QTest::newRow("trailing blanks")
        << QByteArray("{\"parameters\":{\"a\":{}}}      ") << true << 1;
}

void TestZelParamsJson::rejectedDocuments()
{
    QFETCH(QByteArray, json);
    QFETCH(bool, accepted);
    QFETCH(int, records);
    ZelParams store(nullptr);
    // Titles and version are set beforehand so the test can see whether they were reset.
    store.titles.insert("old", "Old");
    store.required_version = "9";
    QCOMPARE(store.fromJson(json, false), accepted);
    const auto objects = store.map_objects.find("parameters");
    // The record count is 0 when no "parameters" object was created.
    QCOMPARE(objects == store.map_objects.end() ? 0 : int(objects->second.size()), records);
    // Titles and version are reset only once a document is accepted.
    QCOMPARE(store.titles.isEmpty(), accepted);
    QCOMPARE(store.required_version.isEmpty(), accepted);
}

// The trailing comma makes the parse fail; the parser's message is logged with a
// "ZelParams::fromJson ::" prefix, and nothing is loaded.
void TestZelParamsJson::syntaxErrorIsLogged()
{
    ZelParams store(nullptr);
    QTest::ignoreMessage(QtDebugMsg, QRegularExpression("^ZEL: ZelParams::fromJson :: .+"));
    QVERIFY(!store.fromJson(R"({"parameters": {"a": {"ndx": 1,}}})", false));
    QVERIFY(store.map_objects.empty());
}

void TestZelParamsJson::titlesAndVersion()
{
    ZelParams store(nullptr);
    // Titles keep empty strings such as "brake", and required_version is stored untrimmed, " 1.2 "
    // here.
    const QByteArray json = R"({
        "titles": {"motor": "Motor limits", "brake": ""},
        "required_version": " 1.2 ",
        "parameters": {
            "motor.speed": {"datatype": "ZM_ENUM", "enum": ["Low", "Mid", 3, "High"],
                            "value": "High", "desc": "Speed", "unit": "rpm"},
            "brake.mode": {"datatype": "ZM_UINT8", "desc": 7},
            "A": {}
        }
    })";
    QVERIFY(store.fromJson(json, false));
    QCOMPARE(store.titles.size(), 2);
    QCOMPARE(store.titles.value("motor"), QString("Motor limits"));
    QVERIFY(store.titles.contains("brake"));
    QCOMPARE(store.required_version, QString(" 1.2 "));

    QStringList keys;
    for (const auto &p : store.map_objects.at("parameters"))
        keys << p.first;
    QCOMPARE(keys, (QStringList{"A", "brake.mode", "motor.speed"}));

    const ZelParam *speed = store.find("parameters", "motor.speed");
    // Enum options that are numbers become their text, "3" here, and a desc that is not a string
    // leaves desc empty.
    QCOMPARE(speed->options, (QStringList{"Low", "Mid", "3", "High"}));
    QCOMPARE(speed->desc, QString("Speed"));
    QCOMPARE(speed->unit, QString("rpm"));
    const ZelParam *brake = store.find("parameters", "brake.mode");
    QVERIFY(brake->desc.isEmpty()); // not a string
    QVERIFY(brake->options.isEmpty());
    // fromJson sets no device value.
    QVERIFY(!brake->value_on_device.isValid());

    // Options are read only for enumerations; an enumeration without a value selects nothing.
    QVERIFY(store.fromJson(R"({"parameters":{"x":{"datatype":"ZM_UINT8","enum":["a"]},
                                            "y":{"datatype":"ZM_ENUM"}}})",
                           false));
    QVERIFY(store.find("parameters", "x")->options.isEmpty());
    // An enum without a value holds empty text.
    QVERIFY(store.find("parameters", "y")->value.toString().isEmpty());
    // The second accepted document has no titles or version, so loading it cleared both.
    QVERIFY(store.titles.isEmpty());
    QVERIFY(store.required_version.isEmpty());
}

// A second document adds "b" and overwrites "a", changing its type and value, without removing
// records it does not mention.
void TestZelParamsJson::addsWithoutEmptying()
{
    ZelParams store(nullptr);
    QVERIFY(store.fromJson(R"({"parameters":{"a":{"datatype":"ZM_UINT8","value":1}}})", false));
    QVERIFY(store.fromJson(R"({"parameters":{"b":{"datatype":"ZM_UINT8","value":2},
                                            "a":{"datatype":"ZM_INT8","value":-1}}})",
                           false));
    QCOMPARE(store.map_objects.at("parameters").size(), size_t(2));
    QCOMPARE(store.find("parameters", "a")->datatype, ZelParams::ZM_INT8);
    QCOMPARE(store.find("parameters", "a")->value, QVariant(-1));
}

void TestZelParamsJson::valuesBeyondTheirTypeFailTheRangeCheck_data()
{
    // A file value no 32-bit field of its type can hold is kept as given, so the range check
    // catches it; the device image still carries its low 32 bits where nothing checks it.
    QTest::addColumn<QByteArray>("param");
    QTest::addColumn<bool>("inRange");
    QTest::addColumn<QByteArray>("field"); // the value's 4 bytes in the write image
    // Worked cases: 4294967295 for ZM_INT8 is kept and fails, with an all-ones field; 2^32 wraps
    // to zero in the field; -2147483649 wraps to 2147483647 in 32 bits, which still fails the
    // int32 range.
    QTest::newRow("int8 4294967295")
        << QByteArray(R"({"datatype":"ZM_INT8","value":4294967295,"scope":"basic"})") << false
        << QByteArray("ffffffff");
    QTest::newRow("uint32 -1") << QByteArray(
                                      R"({"datatype":"ZM_UINT32","value":-1,"scope":"basic"})")
                               << false << QByteArray("ffffffff");
    QTest::newRow("uint32 2^32")
        << QByteArray(R"({"datatype":"ZM_UINT32","value":4294967296,"scope":"basic"})") << false
        << QByteArray("00000000");
    QTest::newRow("int32 -2^31-1")
        << QByteArray(R"({"datatype":"ZM_INT32","value":-2147483649,"scope":"basic"})") << false
        << QByteArray("ffffff7f");
    QTest::newRow("int16 1e30") << QByteArray(
                                       R"({"datatype":"ZM_INT16","value":1e30,"scope":"basic"})")
                                << false << QByteArray("00000000");
    QTest::newRow("uint32 largest still fits")
        << QByteArray(R"({"datatype":"ZM_UINT32","value":4294967295,"scope":"basic"})") << true
        << QByteArray("ffffffff");
    // -128 is the ZM_INT8 minimum, so it passes and is written sign-extended to four bytes.
    QTest::newRow("int8 -128 still fits")
        << QByteArray(R"({"datatype":"ZM_INT8","value":-128,"scope":"basic"})") << true
        << QByteArray("80ffffff");
    // Private parameters are not range checked: their pattern is what goes to the motor.
    QTest::newRow("private int8 4294967295")
        << QByteArray(R"({"datatype":"ZM_INT8","value":4294967295,"scope":"private"})") << true
        << QByteArray("ffffffff");
}

void TestZelParamsJson::valuesBeyondTheirTypeFailTheRangeCheck()
{
    QFETCH(QByteArray, param);
    QFETCH(bool, inRange);
    QFETCH(QByteArray, field);
    ZelParams store(nullptr);
    // allInRange agrees with inRange because the store holds only this record.
    QVERIFY(store.fromJson(oneParameter(param), false));
    const ZelParam *p = store.find("parameters", "g.k");
    QVERIFY(p);
    QCOMPARE(p->inRange(), inRange);
    QCOMPARE(store.allInRange(), inRange);
    // mid(4) skips the record's first four bytes, leaving the value field.
    QCOMPARE(store.GetParamsData(false).mid(4).toHex(), field);
}

// No widgets are made, so no application object is needed.
QTEST_APPLESS_MAIN(TestZelParamsJson)
#include "tst_zelparamsjson.moc"
