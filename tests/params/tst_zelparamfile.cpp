/*
 * Tests how parameter files are loaded, encrypted and saved: plain JSON under the .zel suffix, and
 * .zfs files encrypted with AES-256 in ECB mode under the built-in parameter file key. Each test
 * writes its inputs through ZelParamFile::save into a fresh temporary folder made by init. It then
 * loads them into a ZelParams store and checks the result's status, title, message and detail and
 * what the store holds. The cases cover padding to whole blocks, which suffix users and admins may
 * open, wrong keys, truncation, the size limit, writing edited values back into the JSON, write
 * failures, and the example files reproduced by the encryption tool.
 */
#include "debugon.h"
#include "zelaescipher.h"
#include "zelparamfile.h"
#include "zelparams.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// A parameter file of exactly size bytes (blanks before the closing brace make up the length).
QByteArray jsonOfSize(int size)
{
    // A single parameter g.a whose user_max is below its max, so tests can tell a user load from
    // an admin load. The closing brace is left off so blanks can go before it.
    QByteArray json =
        R"({"parameters":{"g.a":{"datatype":"ZM_UINT8","value":5,"max":100,"user_max":50}})";
    // size must exceed the literal's length, since the number of blanks is size minus that length
    // minus one.
    json += QByteArray(size - json.size() - 1, ' ') + "}";
    return json;
}

} // namespace

class TestZelParamFile : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase() { keepDebugOn("zel.params"); }
    void init();
    void encryptPadsToBlocks_data();
    void encryptPadsToBlocks();
    void loadBySuffixAndMode_data();
    void loadBySuffixAndMode();
    void loadFailureEmptiesStore();
    void otherKeyRejected();
    void truncatedFileRejected();
    void encryptMissingOrNotJson();
    void oversizedFilesRefusedUnread_data();
    void oversizedFilesRefusedUnread();
    void withValuesSavesTheEdits_data();
    void withValuesSavesTheEdits();
    void saveReportsFailure();
    void examplesMatch();

private:
    // Writes through the code under test and stops the whole run with qFatal on failure, so
    // callers always get back a written path.
    QString write(const QString &name, const QByteArray &bytes);
    // Replaced in init before every test function; destroying the old QTemporaryDir removes its
    // folder.
    std::unique_ptr<QTemporaryDir> m_dir;
};

void TestZelParamFile::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
}

QString TestZelParamFile::write(const QString &name, const QByteArray &bytes)
{
    const QString path = m_dir->filePath(name);
    if (!ZelParamFile::save(path, bytes))
        qFatal("cannot write %s", qPrintable(path));
    return path;
}

void TestZelParamFile::encryptPadsToBlocks_data()
{
    QTest::addColumn<int>("size");
    QTest::addColumn<int>("encrypted");
    // 100 bytes round up to 112, seven blocks; 96 bytes are already six blocks; 97 bytes need the
    // seventh.
    QTest::newRow("100 bytes") << 100 << 112;
    QTest::newRow("96 bytes") << 96 << 96;
    QTest::newRow("97 bytes") << 97 << 112;
}

void TestZelParamFile::encryptPadsToBlocks()
{
    QFETCH(int, size);
    QFETCH(int, encrypted);
    const QByteArray json = jsonOfSize(size);
    QCOMPARE(json.size(), size);
    const QString zel = write("p.zel", json);

    const ZelParamFileResult r = ZelParamFile::encrypt(zel, true);
    QVERIFY(r.ok());
    QCOMPARE(r.data.size(), encrypted);

    // The expected plaintext shows that encrypt fills the last block with blanks, which keep the
    // JSON valid.
    const QByteArray plain =
        ZelAesCipher::Decrypt(ZelAesCipher::AES_256, ZelAesCipher::ECB, r.data,
                              ZelParamFile::parameterFileKey(), QByteArray(), ZelAesCipher::ISO);
    QCOMPARE(plain, json + QByteArray(encrypted - size, ' '));

    const QString zfs = write("p.zfs", r.data);
    // One store serves both loads, and the max it shows afterwards follows the mode of the latest
    // load.
    ZelParams store(nullptr);
    QVERIFY(ZelParamFile::load(store, zfs, false).ok());
    QCOMPARE(store.find("parameters", "g.a")->max, 50); // users get the user limits
    QVERIFY(ZelParamFile::load(store, zfs, true).ok());
    QCOMPARE(store.find("parameters", "g.a")->max, 100); // admins the plain ones
}

void TestZelParamFile::loadBySuffixAndMode_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("encrypted");
    QTest::addColumn<bool>("admin");
    QTest::addColumn<bool>("ok");
    // .zfs opens for users and admins, .zel for admins only. The suffix match is case-sensitive
    // and must be on the file name itself, and the content must fit the suffix.
    QTest::newRow("zfs user") << "p.zfs" << true << false << true;
    QTest::newRow("zfs admin") << "p.zfs" << true << true << true;
    QTest::newRow("zel admin") << "p.zel" << false << true << true;
    QTest::newRow("zel user") << "p.zel" << false << false << false;
    QTest::newRow("upper-case ZFS") << "p.ZFS" << true << false << false;
    QTest::newRow("upper-case ZEL admin") << "p.ZEL" << false << true << false;
    QTest::newRow("json suffix") << "p.json" << false << true << false;
    QTest::newRow("no suffix") << "zfs" << true << true << false;
    QTest::newRow("dot in folder only") << "dir.zfs/p" << true << true << false;
    QTest::newRow("plain text named zfs") << "p.zfs" << false << true << false;
    QTest::newRow("cipher named zel") << "p.zel" << true << true << false;
}

void TestZelParamFile::loadBySuffixAndMode()
{
    QFETCH(QString, name);
    QFETCH(bool, encrypted);
    QFETCH(bool, admin);
    QFETCH(bool, ok);
    // Creates the dir.zfs folder for that row; for the other rows the folder already exists.
    QVERIFY(QDir(m_dir->path()).mkpath(QFileInfo(m_dir->filePath(name)).path()));
    // 112 bytes are seven whole blocks, so the encrypted copy needs no padding.
    const QByteArray json = jsonOfSize(112);
    const QString path = write(
        name, encrypted ? ZelParamFile::encryptText(json, ZelParamFile::parameterFileKey()) : json);

    ZelParams store(nullptr);
    const ZelParamFileResult r = ZelParamFile::load(store, path, admin);
    QCOMPARE(r.ok(), ok);
    QCOMPARE(store.find("parameters", "g.a") != nullptr, ok);
    // Every refusal shows the same title and message, whatever the cause.
    if (!ok) {
        QCOMPARE(r.title, QString("ZelVerovu"));
        QCOMPARE(r.message, QString("Corrupted Parameter file!"));
    }
}

void TestZelParamFile::loadFailureEmptiesStore()
{
    ZelParams store(nullptr);
    // The store is filled first, so the test sees the failed load clear it.
    QVERIFY(store.fromJson(jsonOfSize(100), false));
    // The .txt suffix is refused even for an admin.
    QVERIFY(!ZelParamFile::load(store, write("p.txt", jsonOfSize(100)), true).ok());
    QVERIFY(store.map_objects.empty());
}

void TestZelParamFile::otherKeyRejected()
{
    QByteArray otherKey = ZelParamFile::parameterFileKey();
    // Flipping the low bit of the first key byte gives a key that differs by a single bit.
    otherKey[0] = char(otherKey.at(0) ^ 1);
    const QString path = write("p.zfs", ZelParamFile::encryptText(jsonOfSize(100), otherKey));
    ZelParams store(nullptr);
    // Decrypting with the wrong key yields bytes that do not parse, and fromJson logs a debug
    // line. Declaring it here keeps the log quiet and fails the test if that line is not emitted.
    QTest::ignoreMessage(QtDebugMsg, QRegularExpression("^ZEL: ZelParams::fromJson :: "));
    const ZelParamFileResult r = ZelParamFile::load(store, path, false);
    QVERIFY(!r.ok());
    QCOMPARE(r.message, QString("Corrupted Parameter file!"));
    QVERIFY(store.map_objects.empty());
    // The same file opens with the key it was written with.
    QVERIFY(ZelParamFile::load(store, path, false, otherKey).ok());
}

void TestZelParamFile::truncatedFileRejected()
{
    // 100 bytes of JSON encrypt to 112.
    const QByteArray zfs =
        ZelParamFile::encryptText(jsonOfSize(100), ZelParamFile::parameterFileKey());
    // 1, 15, 17 and 111 are not whole blocks, so decryptText must return empty before any parsing.
    for (int size : {1, 15, 17, 111}) {
        // Built from a copy that ends at the cut, so a read past it would be caught by ASan.
        const QByteArray cut(zfs.constData(), size);
        QVERIFY(ZelParamFile::decryptText(cut, ZelParamFile::parameterFileKey()).isEmpty());
        ZelParams store(nullptr);
        const ZelParamFileResult r = ZelParamFile::load(store, write("cut.zfs", cut), false);
        QVERIFY(!r.ok());
        QCOMPARE(r.message, QString("Corrupted Parameter file!"));
    }
    // Whole blocks but cut short: decrypts, and the broken JSON is rejected.
    ZelParams store(nullptr);
    QVERIFY(!ZelParamFile::load(store, write("short.zfs", zfs.left(96)), false).ok());
}

void TestZelParamFile::encryptMissingOrNotJson()
{
    // A missing file gives NoFile with no message, unlike the Failed cases.
    const ZelParamFileResult missing = ZelParamFile::encrypt(m_dir->filePath("none.zel"), true);
    QCOMPARE(missing.status, ZelParamFileResult::NoFile);
    QVERIFY(missing.data.isEmpty());
    QVERIFY(missing.message.isEmpty());

    // "[]" is valid JSON but not an object, and encrypt rejects it as not in JSON format.
    const ZelParamFileResult bad = ZelParamFile::encrypt(write("bad.zel", "[]"), true);
    QCOMPARE(bad.status, ZelParamFileResult::Failed);
    QCOMPARE(bad.title, QString("ZelVerovu"));
    QCOMPARE(bad.message, QString("Parameter file not in json format!"));
    QVERIFY(bad.data.isEmpty());

}

void TestZelParamFile::oversizedFilesRefusedUnread_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<qint64>("size");
    QTest::addColumn<bool>("refused");
    // The limit is inclusive: a file of exactly MaxFileBytes loads, and one byte more is refused.
    const qint64 limit = ZelParamFile::MaxFileBytes;
    QTest::newRow(".zel at the limit") << "p.zel" << limit << false;
    QTest::newRow(".zel one byte over") << "p.zel" << limit + 1 << true;
    QTest::newRow(".zfs of 100 MB") << "p.zfs" << qint64(100) * 1000 * 1000 << true;
}

void TestZelParamFile::oversizedFilesRefusedUnread()
{
    QFETCH(QString, name);
    QFETCH(qint64, size);
    QFETCH(bool, refused);
    // A valid file padded with blanks to the size: only its length can refuse it. The large
    // encrypted one is extended sparsely and costs no disk.
    const QByteArray json = jsonOfSize(100);
    const bool zfs = name.endsWith(".zfs");
    const QString path =
        write(name, zfs ? ZelParamFile::encryptText(json, ZelParamFile::parameterFileKey())
                        : json + QByteArray(int(size) - json.size(), ' '));
    if (zfs)
        QVERIFY(QFile::resize(path, size));
    QCOMPARE(QFileInfo(path).size(), size);

    ZelParams store(nullptr);
    const ZelParamFileResult r = ZelParamFile::load(store, path, true);
    QCOMPARE(!r.ok(), refused);
    if (!refused) {
        QVERIFY(store.find("parameters", "g.a"));
        return;
    }
    QCOMPARE(r.message, QString("Corrupted Parameter file!"));
    // The detail names the file's size, which tells a size refusal apart from a parse error.
    QVERIFY2(r.detail.contains(QString::number(size)), qPrintable(r.detail));
    QVERIFY(store.map_objects.empty());

    // encrypt applies the same limit and produces no data.
    const ZelParamFileResult e = ZelParamFile::encrypt(path, true);
    QCOMPARE(e.status, ZelParamFileResult::Failed);
    QVERIFY(e.data.isEmpty());
    QVERIFY(e.detail.contains(QString::number(size)));
}

void TestZelParamFile::withValuesSavesTheEdits_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QVariant>("edit");       // the record's new value; invalid: none
    QTest::addColumn<QVariant>("onScreen");   // the check box or combo box; invalid: none
    QTest::addColumn<QJsonValue>("expected"); // the file's "value" afterwards
    QTest::newRow("nothing edited") << "u" << QVariant() << QVariant() << QJsonValue(3000);
    QTest::newRow("number") << "u" << QVariant(3500) << QVariant() << QJsonValue(3500);
    QTest::newRow("negative") << "i" << QVariant(-7) << QVariant() << QJsonValue(-7);
    QTest::newRow("float") << "f" << QVariant(0.25) << QVariant() << QJsonValue(0.25);
    QTest::newRow("check box") << "b" << QVariant() << QVariant(false) << QJsonValue(false);
    // Index 2 picks "high" from the enum list; index 1 is "mid", the stored value, so nothing
    // changes.
    QTest::newRow("combo box") << "e" << QVariant() << QVariant(2) << QJsonValue("high");
    QTest::newRow("combo box left alone") << "e" << QVariant() << QVariant(1) << QJsonValue("mid");
}

void TestZelParamFile::withValuesSavesTheEdits()
{
    QFETCH(QString, key);
    QFETCH(QVariant, edit);
    QFETCH(QVariant, onScreen);
    QFETCH(QJsonValue, expected);
    const QByteArray json = R"({
  "titles": {"g": "Group"},
  "required_version": "1.0",
  "parameters": {
    "u": {"ndx": 1, "datatype": "ZM_UINT16", "value": 3000, "max": 6000, "desc": "Speed"},
    "i": {"ndx": 2, "datatype": "ZM_INT8", "value": 3, "min": -10},
    "f": {"ndx": 3, "datatype": "ZM_FLOAT", "value": 1.5, "unit": "A"},
    "b": {"ndx": 4, "datatype": "ZM_BOOL", "value": true},
    "e": {"ndx": 5, "datatype": "ZM_ENUM", "value": "mid", "enum": ["low", "mid", "high"]}
  }
})";
    ZelParams store(nullptr);
    QVERIFY(store.fromJson(json, false));
    // An invalid edit leaves the record as parsed.
    if (edit.isValid())
        store.find("parameters", key)->value = edit;

    // What the page's widgets say, for the one record the row names.
    struct Widgets : ZelParams::WidgetValues
    {
        const ZelParams::ZelParam *record = nullptr;
        QVariant shown;
        std::optional<bool> checked(const ZelParams::ZelParam &p) const override
        {
            return &p == record && shown.isValid() ? std::optional<bool>(shown.toBool())
                                                   : std::nullopt;
        }
        std::optional<int> currentIndex(const ZelParams::ZelParam &p) const override
        {
            return &p == record && shown.isValid() ? std::optional<int>(shown.toInt())
                                                   : std::nullopt;
        }
    } widgets;
    widgets.record = store.find("parameters", key);
    widgets.shown = onScreen;

    const QByteArray saved = ZelParamFile::withValues(json, store, &widgets);
    const QJsonObject original = QJsonDocument::fromJson(json).object();
    // When the expected value equals the file's own, withValues must return the input bytes
    // untouched.
    if (original["parameters"][key]["value"] == expected) {
        QCOMPARE(saved, json); // the file's own bytes, not a rewrite
        return;
    }
    const QJsonObject now = QJsonDocument::fromJson(saved).object();
    QCOMPARE(now["parameters"][key]["value"], expected);
    // Everything else as it was.
    QJsonObject rest = now;
    QJsonObject parameters = rest["parameters"].toObject();
    QJsonObject edited = parameters[key].toObject();
    edited["value"] = original["parameters"][key]["value"];
    parameters[key] = edited;
    rest["parameters"] = parameters;
    QCOMPARE(rest, original);

    // It loads back with the edited value, as the file a user gets.
    ZelParams back(nullptr);
    QVERIFY(back.fromJson(saved, true));
    ZelParams::ZelParam *p = back.find("parameters", key);
    QCOMPARE(QJsonValue::fromVariant(p->value), expected);
}

void TestZelParamFile::saveReportsFailure()
{
    // save fails when the folder does not exist.
    QVERIFY(!ZelParamFile::save(m_dir->filePath("no/such/folder/p.zfs"), "x"));
    const QString path = write("p.zfs", QByteArray(64, 'a'));
    // Saving "bc" over 64 bytes must leave exactly "bc".
    QVERIFY(ZelParamFile::save(path, "bc"));
    QFile f(path);
    QVERIFY(f.open(QIODevice::ReadOnly));
    QCOMPARE(f.readAll(), QByteArray("bc")); // truncated, not overwritten in place

    // A device that takes no bytes: the error shows only when the buffered bytes go out.
    if (!QFile::exists(QStringLiteral("/dev/full")))
        QSKIP("no /dev/full on this system");
    QVERIFY(!ZelParamFile::save(QStringLiteral("/dev/full"), "x"));
    QProcess tool;
    // The encryption tool, writing to /dev/full, must exit normally with code 1 and name the path
    // in its error.
    tool.start(
        QStringLiteral(ZEL_PARAM_ENCRYPT),
        {QStringLiteral(ZEL_EXAMPLES_DIR "/motor-parameters.zel"), QStringLiteral("/dev/full")});
    // Allows the tool 10 seconds.
    QVERIFY(tool.waitForFinished(10000));
    QCOMPARE(tool.exitStatus(), QProcess::NormalExit);
    QCOMPARE(tool.exitCode(), 1);
    QVERIFY(tool.readAllStandardError().contains("/dev/full: cannot write"));
}

void TestZelParamFile::examplesMatch()
{
    const QString zel = QStringLiteral(ZEL_EXAMPLES_DIR "/motor-parameters.zel");
    const QString zfs = QStringLiteral(ZEL_EXAMPLES_DIR "/motor-parameters.zfs");

    // The tool reproduces the checked-in encrypted file byte for byte.
    const QString out = m_dir->filePath("out.zfs");
    // Re-encrypting must give the shipped bytes exactly; ECB with a fixed key and no IV has no
    // random input.
    QCOMPARE(QProcess::execute(QStringLiteral(ZEL_PARAM_ENCRYPT), {zel, out}), 0);
    QFile made(out);
    QFile shipped(zfs);
    QVERIFY(made.open(QIODevice::ReadOnly) && shipped.open(QIODevice::ReadOnly));
    QCOMPARE(made.readAll(), shipped.readAll());

    ZelParams admin(nullptr);
    QVERIFY(ZelParamFile::load(admin, zel, true).ok());
    ZelParams user(nullptr);
    QVERIFY(ZelParamFile::load(user, zfs, false).ok());
    QVERIFY(admin.allInRange());
    QVERIFY(user.allInRange());
    // The user file carries four group titles.
    QCOMPARE(user.titles.size(), 4);

    // Every type, hex units, hidden scopes, user limits and groups are represented.
    QSet<int> types;
    QSet<QString> scopes;
    QSet<quint16> indices;
    bool hex = false;
    bool userLimited = false;
    for (const auto &entry : user.map_objects.at("parameters")) {
        const ZelParam &p = *entry.second;
        const ZelParam &a = *admin.find("parameters", entry.first);
        types.insert(p.datatype);
        scopes.insert(p.scope);
        QVERIFY2(!indices.contains(p.ndx), qPrintable(entry.first));
        QVERIFY(p.ndx < 256); // reads carry 8 bits of the index
        indices.insert(p.ndx);
        hex |= p.unit == "hex";
        // A parameter counts as user-limited when any bound loaded for the user differs from the
        // admin's.
        userLimited |= p.min != a.min || p.max != a.max || p.fmin != a.fmin || p.fmax != a.fmax;
        // Each key has the form group.name, and its group must have a title.
        QVERIFY(entry.first.contains('.'));
        QVERIFY(user.titles.contains(entry.first.section('.', 0, 0)));
    }
    // Nine distinct datatypes appear, and never ZM_LAST_DATA_TYPE.
    QCOMPARE(types.size(), 9);
    QVERIFY(!types.contains(ZelParams::ZM_LAST_DATA_TYPE));
    QVERIFY(scopes.contains("basic") && scopes.contains("private") && scopes.contains("pro"));
    QVERIFY(hex);
    QVERIFY(userLimited);
    // GetParamsData(false) takes 8 bytes per parameter, counted here by distinct indices.
    QCOMPARE(user.GetParamsData(false).size(), 8 * int(indices.size()));
}

// QTEST_GUILESS_MAIN runs the tests under a QCoreApplication, with no GUI.
QTEST_GUILESS_MAIN(TestZelParamFile)
#include "tst_zelparamfile.moc"
