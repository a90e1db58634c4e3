// zel-cli run: a unit's recipe against a simulated motor the test watches (what each step left on
// the motor, the report, the PASS/FAIL line), the recipe checked whole before anything is sent,
// and the program itself with its report file, JSON output and Ctrl-C.
#include "clicommands.h"
#include "clienvironment.h"
#include "clirecipe.h"
#include "hangguard.h"
#include "motorsimulator.h"
#include "recordstore.h"
#include "simcanbus.h"
#include "zelparamfile.h"
#include "zelparams.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>

namespace {

const QString Examples = QStringLiteral(ZEL_EXAMPLES_DIR);

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

QJsonObject readJson(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return QJsonObject();
    return QJsonDocument::fromJson(f.readAll()).object();
}

QStringList stepResults(const QJsonObject &report)
{
    QStringList results;
    for (const QJsonValue &step : report.value(QLatin1String("steps")).toArray())
        results << step.toObject().value(QLatin1String("result")).toString();
    return results;
}

// The motor's value of one parameter of the example file, as the tool shows it.
QString motorValue(const MotorSimulator &motor, const QString &key)
{
    ZelParams store;
    if (!ZelParamFile::load(store, Examples + QStringLiteral("/motor-parameters.zel"), true).ok())
        return QString();
    for (const auto &object : store.map_objects) {
        const auto it = object.second.find(key);
        if (it == object.second.end())
            continue;
        const auto raw = motor.parameter(it->second->ndx);
        return raw ? ZelParams::decodeDeviceValue(*it->second, raw->value).text : QString();
    }
    return QString();
}

} // namespace

class TestCliRecipe : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void stepsRunInOrderUntilTheFirstFailure_data();
    void stepsRunInOrderUntilTheFirstFailure();
    void recipeCheckedWholeBeforeAnythingIsSent_data();
    void recipeCheckedWholeBeforeAnythingIsSent();
    void theProgramsReport();
    void interruptedRecipe();

private:
    QString file(const QString &name) const { return m_dir.filePath(name); }

    QTemporaryDir m_dir;
    std::unique_ptr<MotorSimulator> m_motor;
};

void TestCliRecipe::initTestCase()
{
    QVERIFY(m_dir.isValid());
    // The recipes name their files relative to their own folder.
    for (const char *name : {"sample-firmware.zff", "sample-firmware.bin", "motor-parameters.zfs"})
        QVERIFY(QFile::copy(Examples + QLatin1Char('/') + QLatin1String(name),
                            file(QLatin1String(name))));
    // The example's parameters, for a firmware the motor will not run.
    QFile zel(Examples + QStringLiteral("/motor-parameters.zel"));
    QVERIFY(zel.open(QIODevice::ReadOnly));
    QJsonObject doc = QJsonDocument::fromJson(zel.readAll()).object();
    doc.insert(QStringLiteral("required_version"), QStringLiteral("ZelDriveA7 9.9.9"));
    QVERIFY(writeFile(
        file(QStringLiteral("other-firmware.zfs")),
        ZelParamFile::encryptText(QJsonDocument(doc).toJson(), ZelParamFile::parameterFileKey())));
    QVERIFY(writeFile(file(QStringLiteral("corrupted.zfs")), QByteArray(48, 'x')));
}

void TestCliRecipe::init()
{
    SimCanBus::resetAll();
    m_motor = std::make_unique<MotorSimulator>();
    m_motor->setPlugin(QStringLiteral("simcan"));
    m_motor->setInterface(QStringLiteral("recipe0"));
    m_motor->setApplicationVersion("ZelDriveA7 2.4.0");
    m_motor->setProductionInfo("ZelDriveA7 2.4.0 (01 Dec 2026) S00000001");
    QVERIFY2(m_motor->start(), qPrintable(m_motor->errorString()));
}

void TestCliRecipe::cleanup()
{
    m_motor.reset();
}

void TestCliRecipe::stepsRunInOrderUntilTheFirstFailure_data()
{
    QTest::addColumn<QByteArray>("paramsFile");
    QTest::addColumn<QString>("key"); // "(right)": the key to the motor's nonce
    QTest::addColumn<bool>("motorOn");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QStringList>("results");
    QTest::addColumn<QString>("line"); // stdout
    QTest::addColumn<QByteArray>("productionInfo");
    QTest::addColumn<QString>("maxSpeed");
    const QStringList done{"done", "done", "done", "done"};
    QTest::newRow("every step done")
        << QByteArray("motor-parameters.zfs") << "(right)" << true << int(Done) << done
        << "PASS line A7: 4 steps in " << QByteArray("ZelDriveA7 2.5.0 (02 Dec 2026) S00000007")
        << "3200";
    QTest::newRow("wrong key: no production info")
        << QByteArray("motor-parameters.zfs") << "1" << true << int(MotorRefused)
        << QStringList{"done", "done", "failed", "not run"}
        << "FAIL line A7: step 3 of 4, secure check-disable: exit 6 (the secure command was not "
           "executed: the motor refused: verification failed)"
        << QByteArray("ZelDriveA7 2.4.0 (01 Dec 2026) S00000001") << "3200";
    QTest::newRow("parameters for another firmware")
        << QByteArray("other-firmware.zfs") << "(right)" << true << int(GateRefused)
        << QStringList{"done", "failed", "not run", "not run"}
        << "FAIL line A7: step 2 of 4, params write other-firmware.zfs: exit 5"
        << QByteArray("ZelDriveA7 2.4.0 (01 Dec 2026) S00000001") << "3000";
    QTest::newRow("motor silent") << QByteArray("motor-parameters.zfs") << "(right)" << false
                                  << int(MotorSilent)
                                  << QStringList{"failed", "not run", "not run", "not run"}
                                  << "FAIL line A7: step 1 of 4, flash sample-firmware.zff: exit 3"
                                  << QByteArray("ZelDriveA7 2.4.0 (01 Dec 2026) S00000001")
                                  << "3000";
}

void TestCliRecipe::stepsRunInOrderUntilTheFirstFailure()
{
    QFETCH(QByteArray, paramsFile);
    QFETCH(QString, key);
    QFETCH(bool, motorOn);
    QFETCH(int, exitCode);
    QFETCH(QStringList, results);
    QFETCH(QString, line);
    QFETCH(QByteArray, productionInfo);
    QFETCH(QString, maxSpeed);
    m_motor->setNextNonce(0x0badcafe);
    if (key == QLatin1String("(right)"))
        key = QString::number(MotorSimulator::unlockKey(0x0badcafe), 16);
    if (!motorOn)
        m_motor->stop();
    const QString recipePath = file(QStringLiteral("recipe.json"));
    QVERIFY(writeFile(recipePath, R"({"name": "line A7", "steps": [
        {"step": "flash", "file": "sample-firmware.zff", "reboot_wait": 0},
        {"step": "params write", "file": ")" +
                                      paramsFile + R"(", "set": {"motor.max_speed": 3200}},
        {"step": "secure", "command": "check-disable", "key": ")" +
                                      key.toUtf8() + R"("},
        {"step": "production write", "date": "2026-12-02", "next": true}]})"));
    QSettings station(file(QStringLiteral("station-%1.ini").arg(QTest::currentDataTag())),
                      QSettings::IniFormat);
    station.setValue(QStringLiteral("serial"), 7);
    // The station's serial counter is kept in its record file.
    const std::unique_ptr<RecordStore> records =
        RecordStore::sqlite(file(QStringLiteral("records-%1.sqlite").arg(QTest::currentDataTag())));
    CliOptions options;
    options.plugin = QStringLiteral("simcan");
    options.interface = QStringLiteral("recipe0");
    options.records = records.get();
    // A motor that does not answer is given up on soon.
    options.timing.readMs = 100;
    QString outText, errText;
    QTextStream out(&outText), err(&errText);
    CliRecipe::Recipe recipe;
    QCOMPARE(CliRecipe::load(recipePath, options, &recipe, err), int(Done));
    const QString reportPath = file(QStringLiteral("report.json"));
    HangGuard guard(60, "recipe");
    const int code =
        CliRecipe::run(options, recipe, station, CliRecipe::Format::Line, reportPath, out, err);
    out.flush();
    err.flush();
    QVERIFY2(code == exitCode, qPrintable(QStringLiteral("exit %1\n%2").arg(code).arg(errText)));
    QVERIFY2(outText.startsWith(line) && outText.count(QLatin1Char('\n')) == 1,
             qPrintable(outText));

    const QJsonObject report = readJson(reportPath);
    QCOMPARE(report.value(QLatin1String("result")).toString(),
             QString::fromLatin1(exitCode == Done ? "PASS" : "FAIL"));
    QCOMPARE(report.value(QLatin1String("exit_code")).toInt(), exitCode);
    QCOMPARE(stepResults(report), results);
    for (const QJsonValue &v : report.value(QLatin1String("steps")).toArray()) {
        const QJsonObject step = v.toObject();
        const bool ran = step.value(QLatin1String("result")).toString() != QLatin1String("not run");
        QCOMPARE(step.contains(QLatin1String("seconds")), ran);
        if (step.value(QLatin1String("result")).toString() == QLatin1String("failed"))
            QVERIFY2(!step.value(QLatin1String("messages")).toArray().isEmpty(),
                     qPrintable(QJsonDocument(step).toJson()));
    }

    // What the steps left on the motor, and the motor released whatever came.
    if (motorOn) {
        QCOMPARE(m_motor->applicationVersion(), QByteArray("ZelDriveA7 2.5.0"));
        QCOMPARE(m_motor->mode(), MotorSimulator::Mode::Application);
    }
    QCOMPARE(motorValue(*m_motor, QStringLiteral("motor.max_speed")), maxSpeed);
    QCOMPARE(m_motor->productionInfo(), productionInfo);
    // The station's serial advances only when one was written.
    QCOMPARE(station.value(QStringLiteral("serial")).toInt(), exitCode == Done ? 8 : 7);
}

void TestCliRecipe::recipeCheckedWholeBeforeAnythingIsSent_data()
{
    QTest::addColumn<QByteArray>("recipe");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("message");
    // A recipe of a good first step and the one under test.
    const auto afterFlash = [](const QByteArray &step) {
        return R"({"steps": [{"step": "flash", "file": "sample-firmware.zff"}, )" + step + "]}";
    };
    const auto alone = [](const QByteArray &step) { return "{\"steps\": [" + step + "]}"; };
    QTest::newRow("not JSON") << QByteArray("{\"steps\": [") << int(FileNotLoadable) << "not JSON";
    QTest::newRow("no steps") << QByteArray(R"({"name": "x"})") << int(FileNotLoadable)
                              << "a list of \"steps\"";
    QTest::newRow("unknown step") << afterFlash(R"({"step": "format c:"})") << int(FileNotLoadable)
                                  << "step 2: \"step\" is \"flash\"";
    QTest::newRow("misspelt setting")
        << afterFlash(R"({"step": "params write", "fiel": "motor-parameters.zfs"})")
        << int(FileNotLoadable) << "step 2: \"fiel\" is not a setting of params write";
    QTest::newRow("missing firmware") << alone(R"({"step": "flash", "file": "nowhere.zff"})")
                                      << int(FileNotLoadable) << "no such file";
    QTest::newRow("plain firmware for a user")
        << alone(R"({"step": "flash", "file": "sample-firmware.bin"})") << int(FileNotLoadable)
        << "for admins";
    QTest::newRow("corrupted parameter file")
        << afterFlash(R"({"step": "params write", "file": "corrupted.zfs"})")
        << int(FileNotLoadable) << "Corrupted Parameter file!";
    QTest::newRow("value out of range")
        << afterFlash(
               R"({"step": "params write", "file": "motor-parameters.zfs", "set": {"motor.max_speed": 99999}})")
        << int(FileNotLoadable) << "out of range (0 .. 4500)";
    QTest::newRow("key not hexadecimal")
        << afterFlash(R"({"step": "secure", "command": "install", "key": "xyz"})")
        << int(FileNotLoadable) << "not a hexadecimal unlock key";
    QTest::newRow("serial and next")
        << afterFlash(R"({"step": "production write", "serial": 5, "next": true})")
        << int(FileNotLoadable) << "either \"serial\" or \"next\"";
}

void TestCliRecipe::recipeCheckedWholeBeforeAnythingIsSent()
{
    QFETCH(QByteArray, recipe);
    QFETCH(int, exitCode);
    QFETCH(QString, message);
    const QString path = file(QStringLiteral("checked.json"));
    QVERIFY(writeFile(path, recipe));
    // Through the program: a recipe that does not hold together runs no step at all.
    QProcess cli;
    cli.setProcessEnvironment(cliTestEnvironment());
    cli.start(QStringLiteral(ZEL_CLI_PATH), {"run", "--demo", path});
    QVERIFY(cli.waitForFinished(20000));
    const QString err = QString::fromUtf8(cli.readAllStandardError());
    QVERIFY2(cli.exitCode() == exitCode, qPrintable(err));
    QVERIFY2(err.contains(message), qPrintable(err));
    QVERIFY2(!err.contains(QLatin1String("Step 1")), qPrintable(err));
    QVERIFY2(cli.readAllStandardOutput().isEmpty(), "a PASS/FAIL line for a recipe never run");
}

void TestCliRecipe::theProgramsReport()
{
    const QString recipePath = file(QStringLiteral("demo.json"));
    QVERIFY(writeFile(recipePath, R"({"steps": [
        {"step": "flash", "file": "sample-firmware.zff"},
        {"step": "production write", "serial": 42}]})"));
    const QString reportPath = file(QStringLiteral("demo-report.json"));
    QProcess cli;
    cli.setProcessEnvironment(cliTestEnvironment());
    // A report that cannot be written is found before the motor is touched.
    cli.start(QStringLiteral(ZEL_CLI_PATH), {"run", "--demo", recipePath, "--report",
                                             file(QStringLiteral("no/such/folder.json"))});
    QVERIFY(cli.waitForFinished(20000));
    QCOMPARE(cli.exitCode(), int(UsageError));
    QVERIFY(!cli.readAllStandardError().contains("Step 1"));

    cli.start(QStringLiteral(ZEL_CLI_PATH),
              {"run", "--demo", "--format", "json", recipePath, "--report", reportPath});
    QVERIFY(cli.waitForFinished(30000));
    const QByteArray err = cli.readAllStandardError();
    QVERIFY2(cli.exitCode() == Done, err.constData());
    QJsonParseError parseError;
    const QJsonDocument out = QJsonDocument::fromJson(cli.readAllStandardOutput(), &parseError);
    QVERIFY2(out.isObject(), qPrintable(parseError.errorString()));
    // Standard output and the report file hold the same report; the line goes to stderr.
    QCOMPARE(out.object(), readJson(reportPath));
    QVERIFY2(err.contains("PASS demo.json: 2 steps in "), err.constData());
    const QJsonArray steps = out.object().value(QLatin1String("steps")).toArray();
    QCOMPARE(steps.size(), 2);
    // One demo motor through the recipe: the production string names the firmware just flashed.
    QCOMPARE(steps.at(1).toObject().value(QLatin1String("output")).toArray().first().toString(),
             QStringLiteral("production info written: ZelDriveA7 2.5.0 (%1) S00000042")
                 .arg(QLocale(QLocale::English).toString(QDate::currentDate(), "dd MMM yyyy")));
}

void TestCliRecipe::interruptedRecipe()
{
#ifndef Q_OS_UNIX
    QSKIP("Ctrl-C reaches zel-cli as SIGINT on Unix only");
#else
    const QString recipePath = file(QStringLiteral("long.json"));
    QVERIFY(writeFile(recipePath, R"({"steps": [
        {"step": "flash", "file": "sample-firmware.zff"},
        {"step": "production write", "serial": 42}]})"));
    const QString reportPath = file(QStringLiteral("long-report.json"));
    QProcess cli;
    QProcessEnvironment env = cliTestEnvironment();
    // Frames take their time on the wire: the download lasts long enough to be cut.
    env.insert(QStringLiteral("ZEL_SIMCAN_BUS_TIME"), QStringLiteral("1"));
    cli.setProcessEnvironment(env);
    cli.start(QStringLiteral(ZEL_CLI_PATH), {"run", "--demo", recipePath, "--report", reportPath});
    QVERIFY(cli.waitForStarted(10000));
    QByteArray err;
    QTRY_VERIFY_WITH_TIMEOUT((err += cli.readAllStandardError()).contains("Downloading"), 20000);
    ::kill(pid_t(cli.processId()), SIGINT);
    QVERIFY(cli.waitForFinished(10000));
    err += cli.readAllStandardError();
    QVERIFY2(cli.exitCode() == Interrupted, err.constData());
    QVERIFY2(cli.readAllStandardOutput().startsWith("FAIL long.json: step 1 of 2"),
             err.constData());
    const QJsonObject report = readJson(reportPath);
    QCOMPARE(stepResults(report), QStringList({"interrupted", "not run"}));
    QCOMPARE(report.value(QLatin1String("exit_code")).toInt(), int(Interrupted));
#endif
}

QTEST_GUILESS_MAIN(TestCliRecipe)
#include "tst_clirecipe.moc"
