// zel-cli run: a unit's recipe against a simulated motor the test watches (what each step left on
// the motor, the report, the PASS/FAIL line), the recipe checked whole before anything is sent,
// and the program itself with its report file, JSON output and Ctrl-C.
#include "clicommands.h"
#include "clienvironment.h"
#include "cliprocess.h"
#include "clirecipe.h"
#include "cmdtype.h"
#include "hangguard.h"
#include "motorsimulator.h"
#include "recordstore.h"
#include "simcanbus.h"
#include "zelparamfile.h"
#include "zelparams.h"

#include <QCanBus>
#include <QDeadlineTimer>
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

// Folder of the example files, fixed at build time; every sample the tests use is read from here
// or copied out of it into the temporary folder.
const QString Examples = QStringLiteral(ZEL_EXAMPLES_DIR);

// Returns true only when the file opens and every byte is written, so a short write fails the
// QVERIFY around it. WriteOnly also empties a file that already exists.
bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

// An unreadable file and text that is not a JSON object both come back as an empty object, so
// later comparisons fail on their values instead of stopping here.
QJsonObject readJson(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return QJsonObject();
    return QJsonDocument::fromJson(f.readAll()).object();
}

// Gives the "result" of each entry under "steps", in report order. A report with no steps gives an
// empty list, and a step with no result gives an empty string.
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
    // Loads the example parameter description only to find the key's index and type. If it cannot
    // be loaded, the empty string makes the caller's comparison fail.
    ZelParams store;
    if (!ZelParamFile::load(store, Examples + QStringLiteral("/motor-parameters.zel"), true).ok())
        return QString();
    // The first object holding the key is used; a key found in no object gives an empty string.
    for (const auto &object : store.map_objects) {
        const auto it = object.second.find(key);
        if (it == object.second.end())
            continue;
        // A parameter the motor does not hold gives an empty string. Otherwise its raw value is
        // decoded to the text the tool shows, such as "3200".
        const auto raw = motor.parameter(it->second->ndx);
        return raw ? ZelParams::decodeDeviceValue(*it->second, raw->value).text : QString();
    }
    return QString();
}

} // namespace

// Tests that share one temporary folder for the whole run. init gives each test a new in-process
// motor, and cleanup destroys it.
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
    void interruptEndsTheRecipe_data();
    void interruptEndsTheRecipe();
    void keyProgramsArgumentsStayOutOfTheReport();

private:
    // Every test writes into the same folder, so files that differ per data row carry the row's
    // tag in their name.
    QString file(const QString &name) const { return m_dir.filePath(name); }

    // Created once for the test object and holding every fixture file that initTestCase makes.
    QTemporaryDir m_dir;
    // Listens on the simcan interface "recipe0", the same interface that CliOptions names in the
    // tests that call CliRecipe directly.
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
    // The motor runs 2.4.0 and is flashed to 2.5.0, so this required version matches neither. This
    // file is the one the "parameters for another firmware" row expects to be refused with
    // GateRefused.
    doc.insert(QStringLiteral("required_version"), QStringLiteral("ZelDriveA7 9.9.9"));
    // Encrypted with the parameter file key, so the file loads like the example and only its
    // required version differs.
    QVERIFY(writeFile(
        file(QStringLiteral("other-firmware.zfs")),
        ZelParamFile::encryptText(QJsonDocument(doc).toJson(), ZelParamFile::parameterFileKey())));
    // Forty-eight bytes that are not a parameter file; the check is expected to report "Corrupted
    // Parameter file!".
    QVERIFY(writeFile(file(QStringLiteral("corrupted.zfs")), QByteArray(48, 'x')));
    // Firmware files that do not hold together: cut short, a byte changed, a device.
    QFile zff(Examples + QStringLiteral("/sample-firmware.zff"));
    QVERIFY(zff.open(QIODevice::ReadOnly));
    const QByteArray sample = zff.readAll();
    // The sample without its last 1000 bytes.
    QVERIFY(writeFile(file(QStringLiteral("truncated.zff")), sample.left(sample.size() - 1000)));
    QByteArray changed = sample;
    // Flips bits of the byte 100 from the end, leaving the size unchanged, so only a checksum can
    // tell this file from the sample.
    changed[changed.size() - 100] = char(changed[changed.size() - 100] ^ 0x5A);
    QVERIFY(writeFile(file(QStringLiteral("changed.zff")), changed));
    // A symbolic link to a file with no end, so the loader has to refuse it on size; the expected
    // message is "too large for a firmware file".
    QVERIFY(QFile::link(QStringLiteral("/dev/zero"), file(QStringLiteral("zero.zff"))));
}

void TestCliRecipe::init()
{
    // Each test starts from freshly reset simulated buses before its motor is created.
    SimCanBus::resetAll();
    m_motor = std::make_unique<MotorSimulator>();
    m_motor->setPlugin(QStringLiteral("simcan"));
    m_motor->setInterface(QStringLiteral("recipe0"));
    // Version 2.4.0 and serial S00000001 are the values that the failing rows expect to find
    // unchanged afterwards.
    m_motor->setApplicationVersion("ZelDriveA7 2.4.0");
    m_motor->setProductionInfo("ZelDriveA7 2.4.0 (01 Dec 2026) S00000001");
    // A motor that cannot start ends the test, with the simulator's own error as the message.
    QVERIFY2(m_motor->start(), qPrintable(m_motor->errorString()));
}

void TestCliRecipe::cleanup()
{
    // Destroying the motor here is why init can create a new one on the same interface for the
    // next test.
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
    // Four steps, matching the four steps of the recipe written in the test.
    const QStringList done{"done", "done", "done", "done"};
    // Flash to 2.5.0, max_speed 3200, then production info dated by the recipe with the station's
    // next serial: the counter starts at 7, which gives S00000007.
    QTest::newRow("every step done")
        << QByteArray("motor-parameters.zfs") << "(right)" << true << int(Done) << done
        << "PASS line A7: 4 steps in " << QByteArray("ZelDriveA7 2.5.0 (02 Dec 2026) S00000007")
        << "3200";
    // Key "1" is not the unlock key. Steps 1 and 2 still run, so the motor is flashed and
    // max_speed becomes 3200, but the production info keeps its old value.
    QTest::newRow("wrong key: no production info")
        << QByteArray("motor-parameters.zfs") << "1" << true << int(MotorRefused)
        << QStringList{"done", "done", "failed", "not run"}
        << "FAIL line A7: step 3 of 4, secure check-disable: exit 6 (the secure command was not "
           "executed: the motor refused: verification failed)"
        << QByteArray("ZelDriveA7 2.4.0 (01 Dec 2026) S00000001") << "3200";
    // Step 2 is refused, so max_speed stays at the 3000 the motor had and the firmware is still
    // flashed.
    QTest::newRow("parameters for another firmware")
        << QByteArray("other-firmware.zfs") << "(right)" << true << int(GateRefused)
        << QStringList{"done", "failed", "not run", "not run"}
        << "FAIL line A7: step 2 of 4, params write other-firmware.zfs: exit 5"
        << QByteArray("ZelDriveA7 2.4.0 (01 Dec 2026) S00000001") << "3000";
    // The motor is stopped before the run, so step 1 fails and nothing on it changes.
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
    // A fixed nonce lets the right key be worked out ahead with unlockKey and written into the
    // recipe.
    m_motor->setNextNonce(0x0badcafe);
    if (key == QLatin1String("(right)"))
        key = QString::number(MotorSimulator::unlockKey(0x0badcafe), 16);
    if (!motorOn)
        m_motor->stop();
    const QString recipePath = file(QStringLiteral("recipe.json"));
    // The parameter file and the key are spliced between raw strings. The last step's "next": true
    // takes its serial from the station.
    QVERIFY(writeFile(recipePath, R"({"name": "line A7", "steps": [
        {"step": "flash", "file": "sample-firmware.zff", "reboot_wait": 0},
        {"step": "params write", "file": ")" +
                                      paramsFile + R"(", "set": {"motor.max_speed": 3200}},
        {"step": "secure", "command": "check-disable", "key": ")" +
                                      key.toUtf8() + R"("},
        {"step": "production write", "date": "2026-12-02", "next": true}]})"));
    // One station file per data row, so each row's counter starts at 7 no matter which rows ran
    // before.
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
    // Every row's recipe loads; each failure expected here comes from running it.
    QCOMPARE(CliRecipe::load(recipePath, options, &recipe, err), int(Done));
    const QString reportPath = file(QStringLiteral("report.json"));
    HangGuard guard(60, "recipe");
    const int code =
        CliRecipe::run(options, recipe, station, CliRecipe::Format::Line, reportPath, out, err);
    out.flush();
    err.flush();
    // On a wrong exit code, the failure message shows the code and everything written to stderr.
    QVERIFY2(code == exitCode, qPrintable(QStringLiteral("exit %1\n%2").arg(code).arg(errText)));
    // Exactly one newline: stdout holds the result line and nothing else. Only the start is
    // compared, because the line goes on to a duration.
    QVERIFY2(outText.startsWith(line) && outText.count(QLatin1Char('\n')) == 1,
             qPrintable(outText));

    const QJsonObject report = readJson(reportPath);
    // PASS only when the exit code is Done; every other code is a FAIL.
    QCOMPARE(report.value(QLatin1String("result")).toString(),
             QString::fromLatin1(exitCode == Done ? "PASS" : "FAIL"));
    QCOMPARE(report.value(QLatin1String("exit_code")).toInt(), exitCode);
    QCOMPARE(stepResults(report), results);
    for (const QJsonValue &v : report.value(QLatin1String("steps")).toArray()) {
        const QJsonObject step = v.toObject();
        const bool ran = step.value(QLatin1String("result")).toString() != QLatin1String("not run");
        // "seconds" appears exactly for steps that ran, failed ones included, and never for steps
        // that were not run.
        QCOMPARE(step.contains(QLatin1String("seconds")), ran);
        if (step.value(QLatin1String("result")).toString() == QLatin1String("failed"))
            QVERIFY2(!step.value(QLatin1String("messages")).toArray().isEmpty(),
                     qPrintable(QJsonDocument(step).toJson()));
    }

    // What the steps left on the motor, and the motor released whatever came.
    if (motorOn) {
        // Every row with the motor on got through step 1, so each of them finds 2.5.0.
        QCOMPARE(m_motor->applicationVersion(), QByteArray("ZelDriveA7 2.5.0"));
        QCOMPARE(m_motor->mode(), MotorSimulator::Mode::Application);
    }
    // "3200" only where step 2 ran; otherwise the motor's earlier 3000.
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
        // A valid flash step comes first, so the expected error names step 2 and shows that
        // checking goes past step 1 before anything runs.
        return R"({"steps": [{"step": "flash", "file": "sample-firmware.zff"}, )" + step + "]}";
    };
    // A single step, so any error names step 1.
    const auto alone = [](const QByteArray &step) { return "{\"steps\": [" + step + "]}"; };
    // The JSON text stops partway, so it cannot be parsed.
    QTest::newRow("not JSON") << QByteArray("{\"steps\": [") << int(FileNotLoadable) << "not JSON";
    QTest::newRow("no steps") << QByteArray(R"({"name": "x"})") << int(FileNotLoadable)
                              << "a list of \"steps\"";
    // Each expected message is matched with contains, so only its start has to appear; here that
    // start begins the list of known steps.
    QTest::newRow("unknown step") << afterFlash(R"({"step": "format c:"})") << int(FileNotLoadable)
                                  << "step 2: \"step\" is \"flash\"";
    QTest::newRow("misspelt setting")
        << afterFlash(R"({"step": "params write", "fiel": "motor-parameters.zfs"})")
        << int(FileNotLoadable) << "step 2: \"fiel\" is not a setting of params write";
    QTest::newRow("missing firmware") << alone(R"({"step": "flash", "file": "nowhere.zff"})")
                                      << int(FileNotLoadable) << "no such file";
    // The plain .bin firmware is expected to be refused with a message containing "for admins".
    QTest::newRow("plain firmware for a user")
        << alone(R"({"step": "flash", "file": "sample-firmware.bin"})") << int(FileNotLoadable)
        << "for admins";
    QTest::newRow("corrupted parameter file")
        << afterFlash(R"({"step": "params write", "file": "corrupted.zfs"})")
        << int(FileNotLoadable) << "Corrupted Parameter file!";
    // 99999 lies outside the parameter's range of 0 to 4500, and the message gives that range.
    QTest::newRow("value out of range")
        << afterFlash(
               R"({"step": "params write", "file": "motor-parameters.zfs", "set": {"motor.max_speed": 99999}})")
        << int(FileNotLoadable) << "out of range (0 .. 4500)";
    QTest::newRow("key not hexadecimal")
        << afterFlash(R"({"step": "secure", "command": "install", "key": "xyz"})")
        << int(FileNotLoadable) << "not a hexadecimal unlock key";
    // A production write may have "serial" or "next", not both.
    QTest::newRow("serial and next")
        << afterFlash(R"({"step": "production write", "serial": 5, "next": true})")
        << int(FileNotLoadable) << "either \"serial\" or \"next\"";
    // A firmware file is loaded whole before the first step: found damaged only when its step
    // comes, it would leave the parameters written and the unit half done.
    const auto afterParams = [](const QByteArray &step) {
        // The damaged flash is step 2, so its file has to be checked before step 1 writes any
        // parameter.
        return R"({"steps": [{"step": "params write", "file": "motor-parameters.zfs", )"
               R"("set": {"motor.max_speed": 3200}}, )" +
               step + "]}";
    };
    QTest::newRow("firmware cut short, after a parameter write")
        << afterParams(R"({"step": "flash", "file": "truncated.zff"})") << int(FileNotLoadable)
        << "damaged or cut short";
    QTest::newRow("firmware with a byte changed, after a parameter write")
        << afterParams(R"({"step": "flash", "file": "changed.zff"})") << int(FileNotLoadable)
        << "does not match its checksum";
    QTest::newRow("firmware linked to /dev/zero")
        << afterParams(R"({"step": "flash", "file": "zero.zff"})") << int(FileNotLoadable)
        << "too large for a firmware file";
    // A setting given twice is refused, not taken as whichever the JSON parser kept.
    QTest::newRow("a step's setting given twice")
        << alone(R"({"step": "flash", "file": "nowhere.zff", "file": "sample-firmware.zff"})")
        << int(FileNotLoadable) << "step 1: \"file\" is given twice";
    // Duplicates are found inside "set" as well, and the message names the step and the key.
    QTest::newRow("a value set twice")
        << afterFlash(R"({"step": "params write", "file": "motor-parameters.zfs", )"
                      R"("set": {"motor.max_speed": 3200, "motor.max_speed": 99999}})")
        << int(FileNotLoadable) << "step 2, \"set\": \"motor.max_speed\" is given twice";
    QTest::newRow("a setting given twice, once spelt with an escape")
        << alone(R"({"step": "flash", "file": "sample-firmware.zff", "fil\u0065": "x.zff"})")
        << int(FileNotLoadable) << "step 1: \"file\" is given twice";
    // Duplicates are refused at the top level too, with an empty step list.
    QTest::newRow("the recipe's name given twice")
        << QByteArray(R"({"name": "a", "name": "b", "steps": []})") << int(FileNotLoadable)
        << "the recipe itself: \"name\" is given twice";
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
    const QString trace = file(QStringLiteral("checked.csv"));
    // --trace saves every CAN frame the program sends to a CSV file, and stderr reports how many
    // were saved.
    cli.start(QStringLiteral(ZEL_CLI_PATH), {"run", "--demo", "--trace", trace, path});
    QVERIFY(cli.waitForFinished(20000));
    const QString err = QString::fromUtf8(cli.readAllStandardError());
    QVERIFY2(cli.exitCode() == exitCode, qPrintable(err));
    QVERIFY2(err.contains(message), qPrintable(err));
    // "Step 1" on stderr would show that the first step had started.
    QVERIFY2(!err.contains(QLatin1String("Step 1")), qPrintable(err));
    // Not a frame went out.
    QVERIFY2(err.contains(QLatin1String("zel-cli: 0 CAN frames saved")), qPrintable(err));
    // A recipe that fails its check writes nothing to stdout.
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
    // The unwritable report path is refused as a usage error.
    QCOMPARE(cli.exitCode(), int(UsageError));
    QVERIFY(!cli.readAllStandardError().contains("Step 1"));

    // The same QProcess starts again once the first run has finished.
    cli.start(QStringLiteral(ZEL_CLI_PATH),
              {"run", "--demo", "--format", "json", recipePath, "--report", reportPath});
    QVERIFY(cli.waitForFinished(30000));
    const QByteArray err = cli.readAllStandardError();
    QVERIFY2(cli.exitCode() == Done, err.constData());
    QJsonParseError parseError;
    const QJsonDocument out = QJsonDocument::fromJson(cli.readAllStandardOutput(), &parseError);
    // With --format json, stdout has to hold exactly one JSON object.
    QVERIFY2(out.isObject(), qPrintable(parseError.errorString()));
    // Standard output and the report file hold the same report; the line goes to stderr.
    QCOMPARE(out.object(), readJson(reportPath));
    // With JSON on stdout, the result line goes to stderr. The recipe has no "name", so the line
    // names its file.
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
    // Standard error is drained on each retry, and += keeps what was read earlier until
    // "Downloading" shows that the flash step is under way.
    QTRY_VERIFY_WITH_TIMEOUT((err += cli.readAllStandardError()).contains("Downloading"), 20000);
    ::kill(pid_t(cli.processId()), SIGINT);
    QVERIFY(cli.waitForFinished(10000));
    err += cli.readAllStandardError();
    // An interrupt ends the run with the Interrupted code, not the code of a failed step.
    QVERIFY2(cli.exitCode() == Interrupted, err.constData());
    // The FAIL line is still written, naming the interrupted step.
    QVERIFY2(cli.readAllStandardOutput().startsWith("FAIL long.json: step 1 of 2"),
             err.constData());
    const QJsonObject report = readJson(reportPath);
    // The cut step is reported as interrupted, not failed, and the step after it as not run.
    QCOMPARE(stepResults(report), QStringList({"interrupted", "not run"}));
    QCOMPARE(report.value(QLatin1String("exit_code")).toInt(), int(Interrupted));
#endif
}

void TestCliRecipe::interruptEndsTheRecipe_data()
{
    QTest::addColumn<int>("signal");
    QTest::addColumn<QStringList>("motorArgs");
    QTest::addColumn<int>("command"); // the signal comes as this block goes out (its answer due)
    QTest::addColumn<int>("nth");
    QTest::addColumn<QString>("said"); // or as this is said
    QTest::addColumn<QStringList>("results");
    QTest::addColumn<QString>("flashRecord"); // the firmware job's record
    // Only the block the signal follows is answered slowly: the rest of the job runs at speed.
    const auto slow = [](CmdType command, int ms) {
        // Arguments for the separate motor program: the SlowReply fault, limited to one command,
        // with the given reply latency in milliseconds.
        return QStringList{"--fault",           "SlowReply", "--fault-command",
                           QString::number(command), "--slow-latency-ms", QString::number(ms)};
    };
    // The signal comes as the third flash block goes out, which is answered 300 ms late; the
    // firmware job is recorded as cut short.
    QTest::newRow("SIGTERM during the download")
        << int(SIGTERM) << slow(CMD_TYPE_PROGRAM_FLASH, 300) << int(CMD_TYPE_PROGRAM_FLASH) << 3
        << QString()
        << QStringList{"interrupted", "not run"} << "cut short";
    // A motor that takes its time to restart: the signal comes while zel-cli waits for it.
    QTest::newRow("SIGHUP during the restart wait")
        << int(SIGHUP) << QStringList{"--restart-ms", "3000"} << 0 << 0
        << "Waiting up to 10 s for the motor to restart" << QStringList{"interrupted", "not run"}
        << "cut short";
    // The flash was done; the signal comes as the motor is sent back to its application. The
    // recipe ends there all the same: it never goes on to use a serial.
    QTest::newRow("Ctrl-C as the motor is released after the flash")
        << int(SIGINT) << slow(CMD_TYPE_BOOT, 350) << int(CMD_TYPE_BOOT) << 1 << QString()
        << QStringList{"done", "not run"} << "done";
}

void TestCliRecipe::interruptEndsTheRecipe()
{
#ifndef Q_OS_UNIX
    QSKIP("The signals reach zel-cli on Unix only");
#else
    // The motor runs as a separate process, so both programs reach it through virtualcan.
    if (!QCanBus::instance()->plugins().contains(QStringLiteral("virtualcan")))
        QSKIP("Qt's virtualcan plugin is not installed");
    QFETCH(int, signal);
    QFETCH(QStringList, motorArgs);
    QFETCH(int, command);
    QFETCH(int, nth);
    QFETCH(QString, said);
    QFETCH(QStringList, results);
    QFETCH(QString, flashRecord);
    const QString production = QStringLiteral("ZelDriveA7 2.4.0 (01 Dec 2026) S00000001");
    QProcess motor;
    motor.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // Returns the interface the motor listens on, or an empty string when it could not be started.
    const QString iface =
        startMotorProcess(QStringLiteral(ZEL_MOTOR_SIM_PATH), motor,
                          motorArgs + QStringList{"--production-info", production});
    QVERIFY2(!iface.isEmpty(), qPrintable(motor.errorString()));
    const QStringList bus{"--plugin", "virtualcan", "--interface", iface};
    const QString recipePath = file(QStringLiteral("signal.json"));
    QVERIFY(writeFile(recipePath, R"({"steps": [
        {"step": "flash", "file": "sample-firmware.zff", "reboot_wait": 10},
        {"step": "production write", "serial": 42}]})"));
    const QString reportPath = file(QStringLiteral("signal-report.json"));
    QFile::remove(reportPath);
    // The records of this run alone.
    QProcessEnvironment env = cliTestEnvironment();
    // Each data row gets its own data folder, so the history listed below holds one run only.
    env.insert(QStringLiteral("XDG_DATA_HOME"),
               file(QStringLiteral("data-%1").arg(QTest::currentDataTag())));

    QProcess cli;
    bool sent = false;
    // Sends the signal at most once, whether the block watch or the stderr match triggers it
    // first.
    const auto strike = [&] {
        if (!sent)
            ::kill(pid_t(cli.processId()), signal);
        sent = true;
    };
    std::unique_ptr<BlockWatch> watch;
    if (command) {
        // Fires strike on the nth block of the command. It is connected before zel-cli starts, so
        // that block cannot pass unseen.
        watch = std::make_unique<BlockWatch>(iface, command, nth, strike);
        QTRY_VERIFY_WITH_TIMEOUT(watch->connected(), 10000);
    }
    cli.setProcessEnvironment(env);
    cli.start(QStringLiteral(ZEL_CLI_PATH),
              QStringList{"run", recipePath, "--report", reportPath} + bus);
    QVERIFY(cli.waitForStarted(10000));
    QByteArray err;
    // Each poll drains stderr and strikes on the expected text; the wait ends when zel-cli exits,
    // within 60 s.
    QTRY_VERIFY_WITH_TIMEOUT(
        [&] {
            err += cli.readAllStandardError();
            if (!said.isEmpty() && err.contains(said.toUtf8()))
                strike();
            return cli.state() == QProcess::NotRunning;
        }(),
        60000);
    err += cli.readAllStandardError();
    QVERIFY2(sent, err.constData());
    // Ended as by the signal, the rest of the recipe not run.
    QVERIFY2(cli.exitCode() == 128 + signal, err.constData());
    QVERIFY2(cli.readAllStandardOutput().startsWith("FAIL signal.json: "), err.constData());
    const QJsonObject report = readJson(reportPath);
    QCOMPARE(stepResults(report), results);
    QCOMPARE(report.value(QLatin1String("exit_code")).toInt(), 128 + signal);
    // The production step never ran, so its output line never appears.
    QVERIFY2(!err.contains("production info written"), err.constData());

    // The records: the firmware job's, no production write; the motor keeps its serial.
    QProcess history;
    history.setProcessEnvironment(env);
    history.start(QStringLiteral(ZEL_CLI_PATH), {"history", "--format", "json"});
    const CliRun listed = finishRun(history);
    const QJsonArray records = QJsonDocument::fromJson(listed.out.toUtf8()).array();
    // The firmware job is the run's only record.
    QCOMPARE(records.size(), 1);
    QCOMPARE(records.at(0).toObject().value(QLatin1String("job")).toString(),
             QStringLiteral("firmware"));
    QCOMPARE(records.at(0).toObject().value(QLatin1String("result")).toString(), flashRecord);
    // Asked once the motor is back from any restart it was given.
    // Each try that finds it still restarting waits out its own limit first; the one that
    // answers is the last (its own release restarts the motor again).
    CliRun identity;
    QString tries;
    QDeadlineTimer deadline(30000);
    // Asks again until info succeeds or 30 s have passed, and keeps a description of every try for
    // the failure message.
    do {
        QProcess info;
        info.setProcessEnvironment(env);
        info.start(QStringLiteral(ZEL_CLI_PATH), QStringList{"info"} + bus);
        identity = finishRun(info);
        tries += describe(identity) + QLatin1Char('\n');
    } while (identity.exitCode != Done && !deadline.hasExpired());
    QVERIFY2(identity.exitCode == Done, qPrintable(tries));
    // The motor still shows the production info it was started with.
    QVERIFY2(identity.out.contains(QStringLiteral("production info: ") + production),
             qPrintable(describe(identity)));
    // The motor is asked to stop; it is killed if it is still running after 5 s.
    motor.terminate();
    if (!motor.waitForFinished(5000))
        motor.kill();
#endif
}

void TestCliRecipe::keyProgramsArgumentsStayOutOfTheReport()
{
    // A key server's client that fails, with its credential on its command line.
    const QString script = file(QStringLiteral("keyclient.sh"));
    // A key client that writes an error to stderr and exits with code 2.
    QVERIFY(writeFile(script, "#!/bin/sh\necho 'unit unknown' >&2\nexit 2\n"));
    // Made executable by its owner, so it can be run as a command.
    QVERIFY(QFile::setPermissions(script, QFile::permissions(script) | QFileDevice::ExeOwner));
    const QString recipePath = file(QStringLiteral("key.json"));
    QVERIFY(writeFile(recipePath, R"({"steps": [
        {"step": "secure", "command": "install", "key_command": "keyclient.sh --token=S3CRET"}]})"));
    std::unique_ptr<RecordStore> store = RecordStore::sqlite(file(QStringLiteral("key.sqlite")));
    CliOptions options;
    options.plugin = QStringLiteral("simcan");
    options.interface = QStringLiteral("recipe0");
    options.records = store.get();
    QString outText, errText;
    QTextStream out(&outText), err(&errText);
    CliRecipe::Recipe recipe;
    QCOMPARE(CliRecipe::load(recipePath, options, &recipe, err), int(Done));
    // Run from the recipe's folder, where the program is.
    recipe.steps[0].key.command.prepend(m_dir.path() + QLatin1Char('/'));
    const QString reportPath = file(QStringLiteral("key-report.json"));
    QSettings station(file(QStringLiteral("key-station.ini")), QSettings::IniFormat);
    HangGuard guard(60, "key program");
    // A key program that fails ends the run as a usage error.
    QCOMPARE(
        CliRecipe::run(options, recipe, station, CliRecipe::Format::Line, reportPath, out, err),
        int(UsageError));
    out.flush();
    err.flush();
    QFile report(reportPath);
    QVERIFY(report.open(QIODevice::ReadOnly));
    const QByteArray reported = report.readAll();
    // The program is named; what it was given is not.
    QVERIFY2(reported.contains("the key program keyclient.sh failed (exit 2)"),
             reported.constData());
    // The token appears in neither the report, stdout nor stderr.
    QVERIFY2(!reported.contains("S3CRET"), reported.constData());
    QVERIFY2(!outText.contains(QLatin1String("S3CRET")), qPrintable(outText));
    QVERIFY2(!errText.contains(QLatin1String("S3CRET")), qPrintable(errText));
    // Exactly one record is expected; its reason names the program but leaves out the token.
    const auto records = store->history({std::nullopt, 0});
    QVERIFY(records && records->size() == 1);
    QVERIFY2(records->first().reason.contains(QLatin1String("keyclient.sh")) &&
                 !records->first().reason.contains(QLatin1String("S3CRET")),
             qPrintable(records->first().reason));
}

// Runs the tests without a GUI application. The moc include is needed because the Q_OBJECT class
// is declared in this file.
QTEST_GUILESS_MAIN(TestCliRecipe)
#include "tst_clirecipe.moc"
