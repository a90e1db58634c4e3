// zel-cli end to end: its commands against a simulated motor the test watches, the program itself
// with --demo and against zel-motor-sim in another process, and the exit codes scripts act on.
#include "adminaccess.h"
#include "clicommands.h"
#include "clienvironment.h"
#include "cliprocess.h"
#include "firmwarefile.h"
#include "hangguard.h"
#include "motorsimulator.h"
#include "productioninfo.h"
#include "recordstore.h"
#include "simcanbus.h"
#include "simtestsupport.h"
#include "zelparamfile.h"
#include "zelparams.h"

#include <QCanBus>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <cerrno>
#include <csignal>
#include <cstring>

#ifdef Q_OS_UNIX
#include <sys/stat.h>
#endif

// Registers the format enum with Qt's meta-type system, so that
// QTest::addColumn<CliCommands::Format> and QFETCH can carry it in the data rows of
// paramsReadListsMotorValues.
Q_DECLARE_METATYPE(CliCommands::Format)

namespace {

// The examples folder comes from the build through ZEL_EXAMPLES_DIR. The paths below are built
// from it once, when the program starts, and every test reads them without changing them.
const QString Examples = QStringLiteral(ZEL_EXAMPLES_DIR);
// SampleZff is the encrypted firmware that every flash test sends. ParamsZel is the plain
// parameter file, which only admins may open. ParamsZfs is its encrypted counterpart, which users
// may open.
const QString SampleZff = Examples + QStringLiteral("/sample-firmware.zff");
const QString ParamsZel = Examples + QStringLiteral("/motor-parameters.zel");
const QString ParamsZfs = Examples + QStringLiteral("/motor-parameters.zfs");

// The example parameter file with some values changed: a plain ".zel" or an encrypted ".zfs".
QString parameterFile(const QTemporaryDir &dir, const QString &name,
                      const QHash<QString, QJsonValue> &values,
                      const QString &requiredVersion = QString())
{
    // The plain example file is the template for every generated file. If it does not open, the
    // function returns an empty path, and each caller checks that with QVERIFY(!file.isEmpty()).
    QFile in(ParamsZel);
    if (!in.open(QIODevice::ReadOnly))
        return QString();
    // Unparsable JSON gives an empty object here. The file written would then hold no parameters
    // except those set below.
    QJsonObject doc = QJsonDocument::fromJson(in.readAll()).object();
    QJsonObject params = doc.value(QStringLiteral("parameters")).toObject();
    // Only each key's "value" is overwritten, and the entry's other fields, such as its limits,
    // stay as the example has them. For example, {"motor.max_speed", 3500} turns
    // parameters["motor.max_speed"]["value"] into 3500. A key that the example lacks gets a new
    // entry that holds nothing but "value".
    for (auto it = values.begin(); it != values.end(); ++it) {
        QJsonObject p = params.value(it.key()).toObject();
        p.insert(QStringLiteral("value"), it.value());
        params.insert(it.key(), p);
    }
    doc.insert(QStringLiteral("parameters"), params);
    // Only a non-null string sets required_version, for example "OtherDrive 1.0" in
    // gatesRefuseBeforeAnyWrite. The default QString() leaves the example's own setting as it is.
    if (!requiredVersion.isNull())
        doc.insert(QStringLiteral("required_version"), requiredVersion);
    QByteArray bytes = QJsonDocument(doc).toJson();
    // The name's extension decides the encoding. A name ending in ".zfs" is encrypted with the
    // parameter file key, and any other name is written as plain JSON text.
    if (name.endsWith(QLatin1String(".zfs")))
        bytes = ZelParamFile::encryptText(bytes, ZelParamFile::parameterFileKey());
    const QString path = dir.filePath(name);
    // The caller gets the file's path when ZelParamFile::save succeeds, and an empty string when
    // it fails.
    return ZelParamFile::save(path, bytes) ? path : QString();
}

// The motor's raw value of a parameter, shown as the tool shows it.
QString motorValueText(const MotorSimulator &motor, const QString &key)
{
    // The example file is loaded again on each call to find the key's index and its description.
    // The third argument is true here, the same flag that paramsSaveHoldsTheMotorValues sets from
    // its admin column.
    ZelParams store;
    if (!ZelParamFile::load(store, ParamsZel, true).ok())
        return QStringLiteral("(example file not loaded)");
    // The search walks every group's entries and stops at the first key that matches. Each way of
    // failing returns its own text in parentheses, so a failed QCOMPARE shows why it failed.
    for (const auto &object : store.map_objects) {
        for (const auto &entry : object.second) {
            if (entry.first != key)
                continue;
            // The motor's table is indexed by the parameter's ndx, not by its key. An index the
            // simulator does not hold gives an empty optional.
            const auto raw = motor.parameter(entry.second->ndx);
            if (!raw)
                return QStringLiteral("(not on the motor)");
            // The raw bytes are decoded with the parameter's own description, so the result is the
            // text a user reads, such as "3500" for motor.max_speed or "-7" for motor.temp_offset,
            // and not the stored 32-bit pattern.
            return ZelParams::decodeDeviceValue(*entry.second, raw->value).text;
        }
    }
    return QStringLiteral("(no such parameter)");
}

// The two tables are the same when they hold the same indexes and every entry agrees in type,
// value and empty flag. The tests use this to prove that a refused write left the motor's table
// exactly as it was.
bool sameTable(const QMap<quint16, MotorSimulator::Parameter> &a,
               const QMap<quint16, MotorSimulator::Parameter> &b)
{
    // QMap::keys() is sorted, so equal lists mean equal sets of indexes. Because of that, the
    // lookup into b below always finds an entry and never compares against a default-built
    // Parameter.
    if (a.keys() != b.keys())
        return false;
    for (auto it = a.begin(); it != a.end(); ++it) {
        const MotorSimulator::Parameter &other = b[it.key()];
        if (it->type != other.type || it->value != other.value || it->empty != other.empty)
            return false;
    }
    return true;
}

using Run = CliRun;

// For runCli's stdoutTo: zel-cli starts with its standard output closed.
const QString ClosedStdout = QStringLiteral("(closed)");

// stdoutTo: a file zel-cli's standard output goes to instead of the test (then run.out is empty),
// or ClosedStdout.
// extraEnv: NAME=value settings on top of the clean environment. input: its standard input.
Run runCli(const QStringList &args, const QString &stdoutTo = QString(),
           const QStringList &extraEnv = QStringList(), const QByteArray &input = QByteArray())
{
    // Each run is a new zel-cli process started with cliTestEnvironment(). Each extraEnv entry is
    // split at its first '=' only. For example, "ZEL_ADMIN=a=b" sets ZEL_ADMIN to "a=b".
    QProcess cli;
    QProcessEnvironment env = cliTestEnvironment();
    for (const QString &setting : extraEnv)
        env.insert(setting.section(QLatin1Char('='), 0, 0), setting.section(QLatin1Char('='), 1));
    cli.setProcessEnvironment(env);
    // With a closed standard output, sh -c receives zel-cli's path as $0 and the arguments as $@.
    // The shell closes descriptor 1 and then execs zel-cli in its own place, so QProcess still
    // watches the process that runs zel-cli.
    if (stdoutTo == ClosedStdout) {
        // QProcess always gives its child a standard output: a shell closes it and becomes zel-cli.
        cli.start(QStringLiteral("/bin/sh"),
                  QStringList{"-c", "exec \"$0\" \"$@\" >&-", QStringLiteral(ZEL_CLI_PATH)} + args);
    } else {
        // When a file is given, standard output goes into that file and run.out stays empty.
        // lostResultIsAFailure uses this with /dev/full and with ordinary files.
        if (!stdoutTo.isEmpty())
            cli.setStandardOutputFile(stdoutTo);
        cli.start(QStringLiteral(ZEL_CLI_PATH), args);
    }
    // The input is written first, and then the write channel is closed, so zel-cli reaches end of
    // file on its standard input. With no input given it reaches end of file at once, which the
    // "no admin on standard input" row relies on.
    cli.write(input);
    cli.closeWriteChannel();
    // The run's exit code, standard output and standard error come back as the CliRun that
    // finishRun fills.
    return finishRun(cli);
}

// This overload starts the built zel-motor-sim with the given arguments. Its callers treat an
// empty result as a failure to start and print motor.errorString(). Otherwise the result is the
// interface name they pass to zel-cli as --interface.
QString startMotorProcess(QProcess &motor, const QStringList &args)
{
    return startMotorProcess(QStringLiteral(ZEL_MOTOR_SIM_PATH), motor, args);
}

// The rows of a table, JSON or CSV listing, by key: what the motor holds.
QHash<QString, QString> valuesOnMotor(const QString &listing, CliCommands::Format format)
{
    // The result maps each key to the text of its on-motor value. A listing in an unexpected shape
    // gives an empty map, so a later value() returns an empty string and the QCOMPARE after it
    // fails with both texts shown.
    QHash<QString, QString> values;
    switch (format) {
    case CliCommands::Format::Json:
        // JSON entries give "text", not "value". That way all three formats are compared as the
        // same strings, such as "4321" or "-11".
        for (const QJsonValue &v : QJsonDocument::fromJson(listing.toUtf8()).array())
            values.insert(v.toObject().value(QStringLiteral("key")).toString(),
                          v.toObject().value(QStringLiteral("text")).toString());
        break;
    case CliCommands::Format::Csv: {
        const QStringList lines = listing.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        // The CSV header must match exactly. It also fixes the column order that the line split
        // below relies on: the key is field 0 and on_motor is field 3.
        if (lines.value(0) != QLatin1String("key,name,unit,on_motor,range"))
            return values;
        for (const QString &line : lines.mid(1)) {
            // The example's fields hold no quotes; a range holds a comma and is quoted last.
            const QStringList f = line.split(QLatin1Char(','));
            // A quoted range that holds a comma splits into one field more. That leaves fields 0
            // and 3 unchanged, so the check only asks for at least five fields.
            if (f.size() >= 5)
                values.insert(f[0], f[3]);
        }
        break;
    }
    case CliCommands::Format::Table: {
        // Key, name, unit and value in columns as wide as their longest entry, the key first.
        const QStringList lines = listing.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        const QString header = lines.value(0);
        // The table's columns are padded to their widest entry, so each column's start is read
        // from where its title appears in the header.
        const int nameAt = header.indexOf(QLatin1String("Name"));
        const int valueAt = header.indexOf(QLatin1String("On motor"));
        const int rangeAt = header.indexOf(QLatin1String("Range"));
        // The header must start with "Key " and hold Name, On motor and Range in that order.
        // Otherwise the offsets would cut the rows wrongly, and the function returns nothing
        // instead.
        if (!header.startsWith(QLatin1String("Key ")) || nameAt < 0 || valueAt < nameAt ||
            rangeAt < valueAt)
            return values;
        // In each row, the key is the text before the Name column, and the value lies between the
        // starts of On motor and Range. Both are trimmed of their padding.
        for (const QString &line : lines.mid(1))
            values.insert(line.left(nameAt).trimmed(),
                          line.mid(valueAt, rangeAt - valueAt).trimmed());
        break;
    }
    }
    return values;
}

} // namespace

// Every test function and data row gets a new simulated motor on the in-process simcan interface
// "cli0". Tests that call CliCommands directly pass their text streams over m_out and m_err. Tests
// that need the real program, its exit code or signals run zel-cli through runCli or their own
// QProcess.
class TestCli : public QObject
{
    Q_OBJECT
private slots:
    // QtTest calls init before every test function, and before every data row of one.
    void init();
    void cleanup();

    void paramsWriteLandsInMotorTable_data();
    void paramsWriteLandsInMotorTable();
    void paramsWriteSetsValues_data();
    void paramsWriteSetsValues();
    void gatesRefuseBeforeAnyWrite_data();
    void gatesRefuseBeforeAnyWrite();
    void paramsReadListsMotorValues_data();
    void paramsReadListsMotorValues();
    void paramsReadGoesOnPastRefusals();
    void paramsSaveHoldsTheMotorValues_data();
    void paramsSaveHoldsTheMotorValues();
    void paramsDiffListsWhatDiffers();
    void parametersAsJson();
    void flashPrintsNewVersion();
    void cutShortThenFlashedInANewRun_data();
    void cutShortThenFlashedInANewRun();
    void restartWaitEndsWhenTheMotorIsBack_data();
    void restartWaitEndsWhenTheMotorIsBack();
    void resetNotAcknowledgedIsNotReportedDone();
    void productionWriteComposesAsTheWindow_data();
    void productionWriteComposesAsTheWindow();
    void secureCommandUnlockedByTheNoncesKey_data();
    void secureCommandUnlockedByTheNoncesKey();
    void detectFindsAMotorWaitingInItsBootloader();
    void reportsAsJson_data();
    void reportsAsJson();
    void detectTellsAMissingAdapterFromASilentMotor_data();
    void detectTellsAMissingAdapterFromASilentMotor();

    void demoEndToEnd_data();
    void demoEndToEnd();
    void againstMotorInAnotherProcess();
    void busLostUnderADownload();
    void interruptedFlashThenNewRuns();
    void exitCodes_data();
    void exitCodes();
    void conventions_data();
    void conventions();
    void bitRateIsOneTheMotorRunsAt_data();
    void bitRateIsOneTheMotorRunsAt();
    void lostResultIsAFailure_data();
    void lostResultIsAFailure();
    void interruptEndsInOrder_data();
    void interruptEndsInOrder();
    void interruptSaysWhatIsSo_data();
    void interruptSaysWhatIsSo();
    void upgradeWithNothingDownloaded();
    void endlessInputsAreRefused_data();
    void endlessInputsAreRefused();
    void keyProgramsThatMisbehave_data();
    void keyProgramsThatMisbehave();
    void usageErrorsAreShort_data();
    void usageErrorsAreShort();
    void downloadSaysWhatItSends_data();
    void downloadSaysWhatItSends();
    void noAdapterSaysWhatToGive_data();
    void noAdapterSaysWhatToGive();

private:
    CliOptions simOptions(bool admin) const;

    // This is the motor the in-process commands talk to, rebuilt by init for each row. Tests read
    // its table, mode and version afterwards to see what zel-cli really did.
    std::unique_ptr<MotorSimulator> m_motor;
    // This folder is shared by every test function and row of this object. That is why
    // exitCodes_data and endlessInputsAreRefused_data remove or overwrite files of a fixed name.
    QTemporaryDir m_dir;
    // These receive what the commands write through QTextStream. A stream must be flushed before
    // its string is read, which the tests do before each check.
    QString m_out;
    QString m_err;
};

void TestCli::init()
{
    // The buses are reset before the new motor starts on cli0. Rows that set recording or connect
    // failures on cli0 therefore do so on a bus that the reset has already gone over.
    SimCanBus::resetAll();
    m_motor = std::make_unique<MotorSimulator>();
    m_motor->setPlugin(QStringLiteral("simcan"));
    m_motor->setInterface(QStringLiteral("cli0"));
    // When the simulator cannot start, the row fails at once and shows the simulator's own error
    // string.
    QVERIFY2(m_motor->start(), qPrintable(m_motor->errorString()));
    // The text streams append to these strings, so each row starts them empty.
    m_out.clear();
    m_err.clear();
}

void TestCli::cleanup()
{
    // The motor is destroyed after each row. m_dir lives as long as the test object, so rows that
    // write files name them after their data tag.
    m_motor.reset();
}

// The options point at the in-process simulator on simcan/cli0, with the admin flag as given.
// Every other field keeps its default unless a test changes its own copy.
CliOptions TestCli::simOptions(bool admin) const
{
    CliOptions options;
    options.plugin = QStringLiteral("simcan");
    options.interface = QStringLiteral("cli0");
    options.admin = admin;
    return options;
}

// A user may write only an encrypted file, and an admin may also write a plain one. Both rows must
// give the same result on the motor.
void TestCli::paramsWriteLandsInMotorTable_data()
{
    QTest::addColumn<QString>("fileName");
    QTest::addColumn<bool>("admin");
    QTest::newRow("user, encrypted file") << "changed.zfs" << false;
    QTest::newRow("admin, plain file") << "changed.zel" << true;
}

void TestCli::paramsWriteLandsInMotorTable()
{
    QFETCH(QString, fileName);
    QFETCH(bool, admin);
    // Two values change, one unsigned and one negative, so the write must carry signed values
    // correctly too.
    const QString file = parameterFile(m_dir, fileName,
                                       {{"motor.max_speed", 3500}, {"motor.temp_offset", -7}});
    QVERIFY(!file.isEmpty());
    // motor.pole_pairs is not in the changed set. Its text before the write proves that the values
    // the file leaves as they were stay so on the motor.
    const QString before = motorValueText(*m_motor, QStringLiteral("motor.pole_pairs"));

    QTextStream out(&m_out);
    QTextStream err(&m_err);
    HangGuard guard(60, "params write");
    // The false passed before the streams asks for no reset, while
    // resetNotAcknowledgedIsNotReportedDone passes true for params write --reset.
    QCOMPARE(CliCommands::paramsWrite(simOptions(admin), file, false, out, err), int(Done));
    QCOMPARE(motorValueText(*m_motor, QStringLiteral("motor.max_speed")), QStringLiteral("3500"));
    QCOMPARE(motorValueText(*m_motor, QStringLiteral("motor.temp_offset")), QStringLiteral("-7"));
    QCOMPARE(motorValueText(*m_motor, QStringLiteral("motor.pole_pairs")), before);
    QVERIFY(m_out.contains(QLatin1String("parameters written")));
    // The motor zel-cli put into its bootloader runs its application again.
    QCOMPARE(m_motor->mode(), MotorSimulator::Mode::Application);
}

void TestCli::paramsWriteSetsValues_data()
{
    QTest::addColumn<QStringList>("sets");
    QTest::addColumn<int>("exitCode");
    // An empty maxSpeed marks a row that must be refused with the motor's table left exactly as it
    // was. In that case tempOffset is empty too.
    QTest::addColumn<QString>("maxSpeed"); // on the motor afterwards; empty: table unchanged
    QTest::addColumn<QString>("tempOffset");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("notInMessage");
    // Only max_speed is set here, so temp_offset keeps the file's own -3, which
    // paramsDiffListsWhatDiffers shows as "file -3 C". A "zel-cli" in notInMessage means the error
    // stream names no problem at all.
    QTest::newRow("one value") << QStringList{"motor.max_speed=4000"} << int(Done) << "4000"
                               << "-3"
                               << ""
                               << "zel-cli";
    QTest::newRow("two values") << QStringList{"motor.max_speed=4000", "motor.temp_offset=-9"}
                                << int(Done) << "4000"
                                << "-9"
                                << ""
                                << "zel-cli";
    // One unknown key refuses the whole write, even the valid max_speed next to it. Nothing lies
    // near "motor.nothing", so no "nearest" list is offered.
    QTest::newRow("unknown key") << QStringList{"motor.max_speed=4000", "motor.nothing=1"}
                                 << int(UsageError) << ""
                                 << ""
                                 << "not a parameter of the file; zel-cli params read FILE lists "
                                    "its keys"
                                 << "nearest";
    // A near miss names the keys it may have meant, nearest first.
    QTest::newRow("misspelt key")
        << QStringList{"motor.max_sped=4000"} << int(UsageError) << ""
        << ""
        << "motor.max_sped=4000: not a parameter of the file; the nearest keys: motor.max_speed"
        << "max_current";
    // A key given without its group is matched to the full key "motor.temp_offset".
    QTest::newRow("key without its group") << QStringList{"temp_offset=-9"} << int(UsageError) << ""
                                           << ""
                                           << "the nearest keys: motor.temp_offset" << QString();
    // A key's beginning lists every key that starts with it, here the two motor.max_ keys.
    QTest::newRow("start of a key")
        << QStringList{"motor.max=1"} << int(UsageError) << ""
        << ""
        << "the nearest keys: motor.max_current, motor.max_speed" << QString();
    // A user is not shown the private parameters that the file keeps from them.
    QTest::newRow("private key, misspelt by a user")
        << QStringList{"service.current_gian=1"} << int(UsageError) << ""
        << ""
        << "not a parameter of the file"
        << "current_gain";
    // A --set entry without '=' is refused by form alone, before any key is looked up, so no
    // nearest keys are offered.
    QTest::newRow("no value") << QStringList{"motor.max_speed"} << int(UsageError) << ""
                              << ""
                              << "--set motor.max_speed: takes KEY=VALUE"
                              << "nearest";
    // 5000 lies above the user limit of 4500 that parametersAsJson shows as max.
    QTest::newRow("above the user limit")
        << QStringList{"motor.max_speed=5000"} << int(UsageError) << ""
        << ""
        << "out of range" << QString();
    QTest::newRow("not a number") << QStringList{"motor.temp_offset=cold"} << int(UsageError) << ""
                                  << ""
                                  << "not a value of type" << QString();
}

// The --set entries go in as the last argument, on top of the encrypted example file, and the run
// is a user's.
void TestCli::paramsWriteSetsValues()
{
    QFETCH(QStringList, sets);
    QFETCH(int, exitCode);
    QFETCH(QString, maxSpeed);
    QFETCH(QString, tempOffset);
    QFETCH(QString, message);
    QFETCH(QString, notInMessage);
    // The snapshot taken before the run is what sameTable compares with when the row must be
    // refused.
    const auto before = m_motor->parameters();
    QTextStream out(&m_out);
    QTextStream err(&m_err);
    HangGuard guard(60, "params write --set");
    // The false passed before the streams asks for no reset.
    const int code = CliCommands::paramsWrite(simOptions(false), ParamsZfs, false, out, err, sets);
    err.flush();
    // The exit code is checked with the error text attached, so a mismatch shows what zel-cli
    // said.
    QVERIFY2(code == exitCode, qPrintable(QStringLiteral("exit %1\n%2").arg(code).arg(m_err)));
    QVERIFY2(m_err.contains(message), qPrintable(m_err));
    if (!notInMessage.isEmpty())
        QVERIFY2(!m_err.contains(notInMessage), qPrintable(m_err));
    // Refused rows end here, after proving that no value reached the motor.
    if (maxSpeed.isEmpty()) {
        QVERIFY(sameTable(m_motor->parameters(), before));
        return;
    }
    QCOMPARE(motorValueText(*m_motor, QStringLiteral("motor.max_speed")), maxSpeed);
    QCOMPARE(motorValueText(*m_motor, QStringLiteral("motor.temp_offset")), tempOffset);
}

void TestCli::gatesRefuseBeforeAnyWrite_data()
{
    QTest::addColumn<QString>("fileName");
    QTest::addColumn<bool>("admin");
    QTest::addColumn<int>("maxSpeed");
    QTest::addColumn<QString>("requiredVersion");
    QTest::addColumn<QString>("message");
    // 5000 lies inside the device's range but above the user limit.
    QTest::newRow("above the user limit") << "range.zfs" << false << 5000 << QString()
                                          << "Some values are not in range";
    // Even an admin, who is free of the user limit, is refused a value of 7000 by the device's own
    // range.
    QTest::newRow("above the device range, admin")
        << "range.zel" << true << 7000 << QString() << "Some values are not in range";
    // 3500 lies inside every limit, so only the required_version gate can refuse this file.
    QTest::newRow("another firmware") << "version.zfs" << false << 3500
                                      << "OtherDrive 1.0" << "can only be written to firmware";
}

void TestCli::gatesRefuseBeforeAnyWrite()
{
    QFETCH(QString, fileName);
    QFETCH(bool, admin);
    QFETCH(int, maxSpeed);
    QFETCH(QString, requiredVersion);
    QFETCH(QString, message);
    const QString file =
        parameterFile(m_dir, fileName, {{"motor.max_speed", maxSpeed}}, requiredVersion);
    QVERIFY(!file.isEmpty());
    const auto before = m_motor->parameters();
    // Recording is switched on before the run, so every frame zel-cli sends can be read back
    // afterwards.
    SimCanBus::bus(QStringLiteral("cli0"))->setRecording(true);

    QTextStream out(&m_out);
    QTextStream err(&m_err);
    HangGuard guard(60, "params write");
    // GateRefused is expected, a code of its own, unlike the UsageError of a refused --set.
    QCOMPARE(CliCommands::paramsWrite(simOptions(admin), file, false, out, err), int(GateRefused));
    QVERIFY2(m_err.contains(message), qPrintable(m_err));
    QVERIFY(sameTable(m_motor->parameters(), before));
    // The motor was asked (its version), but not a single write command went out.
    const QVector<QByteArray> blocks = blocksOnBus(SimCanBus::bus(QStringLiteral("cli0")));
    QVERIFY(!blocks.isEmpty());
    // Byte 4 of each block is its command type, the same byte that the flash watch in
    // cutShortThenFlashedInANewRun checks. None of them may be a parameter write.
    for (const QByteArray &block : blocks)
        QVERIFY(quint8(block[4]) != CMD_TYPE_PARAMETER_WRITE);
    QVERIFY(!m_out.contains(QLatin1String("written")));
}

void TestCli::paramsReadListsMotorValues_data()
{
    QTest::addColumn<CliCommands::Format>("format");
    QTest::newRow("table") << CliCommands::Format::Table;
    QTest::newRow("json") << CliCommands::Format::Json;
    QTest::newRow("csv") << CliCommands::Format::Csv;
}

void TestCli::paramsReadListsMotorValues()
{
    QFETCH(CliCommands::Format, format);
    // Values the file does not hold, so that only a read can have found them.
    QByteArray speed(4, '\0');
    qToLittleEndian<quint16>(4321, speed.data());
    // The parameter's existing type is kept, so only its bytes change. The same holds for index 5,
    // whose raw bytes are the 32-bit pattern that the check below reads as -11.
    m_motor->setParameterBytes(1, m_motor->parameter(1)->type, speed);
    m_motor->setParameterBytes(5, m_motor->parameter(5)->type, QByteArray::fromHex("f5ffffff"));

    QTextStream out(&m_out);
    QTextStream err(&m_err);
    HangGuard guard(60, "params read");
    // An admin reads the plain example file. The values listed must come from the motor, since the
    // file does not hold 4321 or -11.
    QCOMPARE(CliCommands::paramsRead(simOptions(true), ParamsZel, format, out, err), int(Done));
    // The stream must be flushed before m_out is parsed.
    out.flush();
    // Every format by key, the one --set and params diff name parameters by.
    const QHash<QString, QString> values = valuesOnMotor(m_out, format);
    QCOMPARE(values.value("motor.max_speed"), QStringLiteral("4321"));
    QCOMPARE(values.value("motor.temp_offset"), QStringLiteral("-11"));
    // For a value the test did not set, the listing must show the same text that motorValueText
    // decodes from the motor.
    QCOMPARE(values.value("motor.pole_pairs"),
             motorValueText(*m_motor, QStringLiteral("motor.pole_pairs")));
    // The table also names them as the parameters page does.
    if (format == CliCommands::Format::Table)
        QVERIFY2(m_out.contains(QRegularExpression(
                     QStringLiteral("\\nmotor\\.max_speed +Maximum speed +rpm +4321 "))),
                 qPrintable(m_out));
    // A clean read writes nothing to the error stream.
    QVERIFY2(m_err.isEmpty(), qPrintable(m_err));
}

void TestCli::paramsReadGoesOnPastRefusals()
{
    // Two values, then an error reply to every read: the motor is there and answers, so every
    // parameter is asked, and the refused ones are named with the reason.
    m_motor->setCommandError(CMD_TYPE_PARAMETER_READ, Frame::CMD_ERROR_CRC, -1, 2);
    QTextStream out(&m_out);
    QTextStream err(&m_err);
    HangGuard guard(60, "params read");
    const int code = CliCommands::paramsRead(simOptions(true), ParamsZel,
                                             CliCommands::Format::Csv, out, err);
    out.flush();
    err.flush();
    // Two values read are not enough for success: once the motor refuses a read, the exit code is
    // MotorRefused.
    QCOMPARE(code, int(MotorRefused));
    QVERIFY2(m_err.contains(QLatin1String("Refused by the motor:\n  Status mask: checksum mismatch")),
             qPrintable(m_err));
    // The refusals are summarised rather than printed one per line, which keeps the error output
    // short.
    QVERIFY2(m_err.contains(QLatin1String("... and 6 more")), qPrintable(m_err));
    // The two values read are listed.
    QCOMPARE(valuesOnMotor(m_out, CliCommands::Format::Csv).value("can.heartbeat"),
             QStringLiteral("100"));
}

void TestCli::paramsSaveHoldsTheMotorValues_data()
{
    QTest::addColumn<QString>("target");
    QTest::addColumn<bool>("admin");
    QTest::addColumn<int>("exitCode");
    QTest::newRow("user, encrypted") << "backup.zfs" << false << int(Done);
    QTest::newRow("admin, plain") << "backup.zel" << true << int(Done);
    // A user cannot save a plain file. The run ends in UsageError, and the check below proves that
    // no file appears.
    QTest::newRow("user, plain refused") << "backup.zel" << false << int(UsageError);
}

void TestCli::paramsSaveHoldsTheMotorValues()
{
    QFETCH(QString, target);
    QFETCH(bool, admin);
    QFETCH(int, exitCode);
    // Values the example file does not hold, so a copy of the file would not pass.
    m_motor->setParameter(1, ZelParams::ZM_UINT16, 3500);
    m_motor->setParameter(5, ZelParams::ZM_INT8, quint32(-7));
    // The admin flag goes into the name as 0 or 1, because two rows share the name "backup.zel".
    // For example, the admin row writes "1-backup.zel".
    const QString path = m_dir.filePath(QStringLiteral("%1-%2").arg(admin).arg(target));
    QTextStream out(&m_out);
    QTextStream err(&m_err);
    HangGuard guard(60, "params save");
    // Each row saves the file kind it may open: a plain one for an admin and an encrypted one for
    // a user.
    const int code =
        CliCommands::paramsSave(simOptions(admin), admin ? ParamsZel : ParamsZfs, path, out, err);
    err.flush();
    QVERIFY2(code == exitCode, qPrintable(QStringLiteral("exit %1\n%2").arg(code).arg(m_err)));
    // Refused or not, the motor ends up running its application.
    QCOMPARE(m_motor->mode(), MotorSimulator::Mode::Application);
    if (exitCode != Done) {
        QVERIFY(!QFile::exists(path));
        return;
    }
    ZelParams saved;
    // The saved file is loaded back as what it is: plain for an admin, encrypted for a user.
    QVERIFY(ZelParamFile::load(saved, path, admin).ok());
    int compared = 0;
    for (const auto &object : saved.map_objects) {
        for (const auto &entry : object.second) {
            const ZelParam &p = *entry.second;
            // sentField gives the value the file would send for this parameter. Where either side
            // has no value, the entry is skipped. Otherwise it must equal the motor's raw value,
            // read as a little-endian 32-bit number.
            const std::optional<quint32> sent = ZelParams::sentField(p, admin, nullptr);
            const auto onMotor = m_motor->parameter(p.ndx);
            if (!sent || !onMotor)
                continue;
            QCOMPARE(*sent, qFromLittleEndian<quint32>(onMotor->value.constData()));
            ++compared;
        }
    }
    // At least five entries must have been compared, so a loop that skipped everything cannot
    // pass.
    QVERIFY(compared >= 5);
}

void TestCli::paramsDiffListsWhatDiffers()
{
    // Three values differ from the file: max_speed 3500 against 3000, temp_offset -7 against -3,
    // and can.node_id 0x21 against 0x10.
    m_motor->setParameter(1, ZelParams::ZM_UINT16, 3500);
    m_motor->setParameter(5, ZelParams::ZM_INT8, quint32(-7));
    m_motor->setParameter(20, ZelParams::ZM_UINT8, 0x21);
    QTextStream out(&m_out);
    QTextStream err(&m_err);
    HangGuard guard(60, "params diff");
    QCOMPARE(
        CliCommands::paramsDiff(simOptions(false), ParamsZfs, CliCommands::Format::Table, out, err),
        int(Done));
    out.flush();
    err.flush();
    // With their units, so 3000 is not taken for another unit's 3000; a hexadecimal value has
    // its 0x instead.
    QStringList lines = m_out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // The output order is not part of the contract, so the lines are sorted before they are
    // compared.
    lines.sort();
    QCOMPARE(lines, QStringList({"can.node_id: file 0x10, motor 0x21",
                                 "motor.max_speed: file 3000 rpm, motor 3500 rpm",
                                 "motor.temp_offset: file -3 C, motor -7 C"}));
    // The count of differing values goes to the error stream, so the standard output holds only
    // the lines that differ.
    QVERIFY2(m_err.contains(QLatin1String("3 values differ")), qPrintable(m_err));
}

void TestCli::parametersAsJson()
{
    m_motor->setParameter(1, ZelParams::ZM_UINT16, 3500);
    m_motor->setParameter(5, ZelParams::ZM_INT8, quint32(-7));
    const float kp = 0.35f;
    quint32 kpBits = 0;
    // The float's bit pattern is copied unchanged into the 32-bit raw value, which is how the
    // motor stores a float.
    std::memcpy(&kpBits, &kp, 4);
    m_motor->setParameter(10, ZelParams::ZM_FLOAT, kpBits);
    // Control mode 2 is listed as "Position" below, and soft start 0 as false.
    m_motor->setParameter(13, ZelParams::ZM_ENUM, 2);
    m_motor->setParameter(14, ZelParams::ZM_BOOL, 0);
    QTextStream out(&m_out);
    QTextStream err(&m_err);
    HangGuard guard(60, "params as JSON");
    QCOMPARE(
        CliCommands::paramsRead(simOptions(false), ParamsZfs, CliCommands::Format::Json, out, err),
        int(Done));
    out.flush();
    QHash<QString, QJsonObject> read;
    // The entries are indexed by key, so each check below finds its parameter wherever it appears
    // in the array.
    for (const QJsonValue &v : QJsonDocument::fromJson(m_out.toUtf8()).array())
        read.insert(v.toObject().value(QLatin1String("key")).toString(), v.toObject());
    // Numbers as numbers (a float as its shortest decimal), limits as min and max, options and
    // switches as what they mean.
    QVERIFY2(read.contains("motor.max_speed"), qPrintable(m_out));
    // The whole object is compared, so an extra field in the output would fail the test as well.
    QCOMPARE(read.value("motor.max_speed"), (QJsonObject{{"key", "motor.max_speed"},
                                                         {"name", "Maximum speed"},
                                                         {"unit", "rpm"},
                                                         {"value", 3500},
                                                         {"text", "3500"},
                                                         {"min", 0},
                                                         {"max", 4500}}));
    QCOMPARE(read.value("motor.temp_offset").value("value"), QJsonValue(-7));
    QCOMPARE(read.value("ctrl.kp").value("value"), QJsonValue(0.35));
    QCOMPARE(read.value("ctrl.kp").value("min"), QJsonValue(0.1));
    QCOMPARE(read.value("ctrl.mode").value("value"), QJsonValue("Position"));
    QCOMPARE(read.value("ctrl.mode").value("min"), QJsonValue());
    QCOMPARE(read.value("ctrl.soft_start").value("value"), QJsonValue(false));

    // The second run is a diff in JSON against the same motor, written through the same streams.
    m_out.clear();
    QCOMPARE(
        CliCommands::paramsDiff(simOptions(false), ParamsZfs, CliCommands::Format::Json, out, err),
        int(Done));
    out.flush();
    QJsonArray expected;
    // The array is compared in order, and the expected entries are sorted by key. ctrl.kp, set to
    // 0.35, does not appear, so it must match the file.
    expected << QJsonObject{{"key", "ctrl.mode"},
                            {"name", "Control mode"},
                            {"unit", ""},
                            {"file", "Speed"},
                            {"motor", "Position"}}
             << QJsonObject{{"key", "ctrl.soft_start"},
                            {"name", "Soft start"},
                            {"unit", ""},
                            {"file", true},
                            {"motor", false}}
             << QJsonObject{{"key", "motor.max_speed"},
                            {"name", "Maximum speed"},
                            {"unit", "rpm"},
                            {"file", 3000},
                            {"motor", 3500}}
             << QJsonObject{{"key", "motor.temp_offset"},
                            {"name", "Temperature sensor offset"},
                            {"unit", "C"},
                            {"file", -3},
                            {"motor", -7}};
    QVERIFY2(QJsonDocument::fromJson(m_out.toUtf8()).array() == expected, qPrintable(m_out));
}

void TestCli::flashPrintsNewVersion()
{
    // The motor starts at 2.4.0, so the 2.5.0 after the flash can only come from the sample file.
    m_motor->setApplicationVersion("ZelDriveA7 2.4.0");
    QTextStream out(&m_out);
    QTextStream err(&m_err);
    HangGuard guard(60, "flash");
    // The arguments are the file, true to apply the upgrade, and a reboot wait of 0.
    QCOMPARE(CliCommands::flash(simOptions(false), SampleZff, true, 0, out, err), int(Done));
    QCOMPARE(m_motor->applicationVersion(), QByteArray("ZelDriveA7 2.5.0"));
    QVERIFY2(m_out.contains(QLatin1String("application: ZelDriveA7 2.5.0")), qPrintable(m_out));
    // Not a terminal: a line for each new per cent, ending at 100.
    QVERIFY2(m_err.contains(QLatin1String("\n100%\n")), qPrintable(m_err));
    // A terminal would have its progress line rewritten with carriage returns. Output that does
    // not go to a terminal must contain none.
    QVERIFY(!m_err.contains(QLatin1Char('\r')));
}

// These are the three ways a flash can end early. The last one, a download without its upgrade, is
// chosen on purpose.
enum class CutBy { CtrlC, PowerLoss, NoUpgrade };

void TestCli::cutShortThenFlashedInANewRun_data()
{
    QTest::addColumn<int>("cutBy");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("said");     // on stderr, where the job stopped
    QTest::addColumn<QString>("recovery"); // the next run's command: "flash" or "upgrade"
    // The motor acknowledges the chunk under way late, during the reset that leaving sends: that
    // acknowledgement must not pass for the reset's answer, an error (it has no application).
    QTest::newRow("Ctrl-C during the download, late acknowledgement")
        << int(CutBy::CtrlC) << int(Interrupted)
        << "interrupted; the motor's application is erased" << "flash";
    QTest::newRow("power loss during the download")
        << int(CutBy::PowerLoss) << int(MotorSilent) << "the motor's application is erased"
        << "flash";
    QTest::newRow("download only, then upgrade")
        << int(CutBy::NoUpgrade) << int(Done) << "until the image is applied: zel-cli upgrade"
        << "upgrade";
    QTest::newRow("download only, then flash")
        << int(CutBy::NoUpgrade) << int(Done) << "until the image is applied: zel-cli upgrade"
        << "flash";
}

void TestCli::cutShortThenFlashedInANewRun()
{
    QFETCH(int, cutBy);
    QFETCH(int, exitCode);
    QFETCH(QString, said);
    QFETCH(QString, recovery);
    const CutBy cut = CutBy(cutBy);
    HangGuard guard(60, QTest::currentDataTag());
    CliOptions options = simOptions(false);
    // The acknowledgement wait is shortened to 300 ms, so the late acknowledgement of the Ctrl-C
    // row comes after the tool has stopped waiting for it.
    options.timing.downloadAckMs = 300;
    // A 20 ms reply latency makes the chunk under way get acknowledged late, during the reset that
    // leaving sends. Every other row answers at once.
    m_motor->setReplyLatency(cut == CutBy::CtrlC ? 20 : 0);
    SimCanBus *bus = SimCanBus::bus(QStringLiteral("cli0"));
    // Recording stays on for the whole test, so the recovery run's frames can be read from the bus
    // at the end.
    bus->setRecording(true);
    // Struck as the fourth chunk starts out.
    int chunks = 0;
    // The lambda's connection dies with watch when the function returns. It is also disconnected
    // explicitly before the recovery run.
    QObject watch;
    connect(bus, &SimCanBus::frameOnBus, &watch, [&](const QCanBusFrame &frame) {
        const QByteArray p = frame.payload();
        // A frame counts only when it goes to the bootloader, holds at least five bytes, starts
        // with 0xA3 and carries the program-flash command in byte 4. Only the fourth such frame
        // acts.
        if (frame.frameId() != ZelCommunication::BootloaderRxId || p.size() < 5 ||
            quint8(p[0]) != 0xA3 || quint8(p[4]) != CMD_TYPE_PROGRAM_FLASH || ++chunks != 4)
            return;
        if (cut == CutBy::CtrlC) {
            // SIGINT is raised in this process from a zero-delay timer, so it arrives from the
            // event loop and not while the bus is emitting. The in-process flash must then end
            // with Interrupted.
            QTimer::singleShot(0, &watch, [] { ::raise(SIGINT); });
        } else if (cut == CutBy::PowerLoss) {
            // The motor stops and starts again 50 ms later, like a power cycle. Both timers are
            // parented to the motor, so they die with it.
            QTimer::singleShot(0, m_motor.get(), [this] {
                m_motor->stop();
                QTimer::singleShot(50, m_motor.get(), [this] { QVERIFY(m_motor->start()); });
            });
        }
    });

    QTextStream out(&m_out);
    QTextStream err(&m_err);
    // The upgrade flag is false only for the download-only rows. The reboot wait is 0.
    QCOMPARE(CliCommands::flash(options, SampleZff, cut != CutBy::NoUpgrade, 0, out, err),
             exitCode);
    out.flush();
    err.flush();
    QVERIFY2(m_err.contains(said), qPrintable(m_err));
    // It never claims what did not happen: nothing left as it was found, nothing reset.
    QVERIFY(!m_err.contains(QLatin1String("as it was found")));
    // No run cut short may report an application version.
    QVERIFY(!m_out.contains(QLatin1String("application: ")));
    if (cut == CutBy::NoUpgrade)
        QVERIFY(m_out.contains(QLatin1String("downloaded, not upgraded")));
    // Leaving sent the motor its reset; without an application it stays where it waits, and
    // zel-cli says so instead of taking a late acknowledgement for its answer.
    QTRY_VERIFY(m_motor->isRunning());
    QCOMPARE(m_motor->mode(), MotorSimulator::Mode::Bootloader);
    QVERIFY(!m_motor->hasApplication());
    QVERIFY2(m_err.contains(QLatin1String("the motor has no application: it stays in its "
                                          "bootloader")),
             qPrintable(m_err));
    // The watcher is detached and the motor answers at once again, so the next runs are not
    // interrupted.
    disconnect(bus, nullptr, &watch, nullptr);
    m_motor->setReplyLatency(0);

    // A new run finds it waiting for firmware: an answer, not silence.
    m_out.clear();
    m_err.clear();
    // info must get an answer from the bootloader of a motor that has no application, rather than
    // treat it as silent.
    QCOMPARE(CliCommands::info(options, out, err), int(Done));
    out.flush();
    QVERIFY2(m_out.contains(QLatin1String("application: (none: the motor waits in its bootloader "
                                          "for firmware)")),
             qPrintable(m_out));
    QVERIFY(m_out.contains(QLatin1String("bootloader: ZEL Motor Bootloader")));

    // And the run after it brings it back.
    m_out.clear();
    m_err.clear();
    // The recovery runs either upgrade, which applies the image already downloaded, or a full
    // flash. Both wait up to 5 s for the restart.
    const int code = recovery == QLatin1String("upgrade")
                         ? CliCommands::upgrade(options, SampleZff, 5, out, err)
                         : CliCommands::flash(options, SampleZff, true, 5, out, err);
    out.flush();
    err.flush();
    QVERIFY2(code == Done, qPrintable(m_err));
    QVERIFY2(m_out.contains(QLatin1String("application: ZelDriveA7 2.5.0")), qPrintable(m_out));
    QVERIFY(m_motor->hasApplication());
    QCOMPARE(m_motor->mode(), MotorSimulator::Mode::Application);
    // In the upgrade rows, the recording on the bus must hold blocks.
    if (recovery == QLatin1String("upgrade"))
        QCOMPARE(blocksOnBus(bus).isEmpty(), false);
}

void TestCli::restartWaitEndsWhenTheMotorIsBack_data()
{
    QTest::addColumn<bool>("announces");
    QTest::addColumn<int>("rebootWaitS"); // -1: as long as the motor may need (15 s here)
    QTest::newRow("motor announces itself") << true << -1;
    QTest::newRow("motor that announces nothing") << false << 1;
}

void TestCli::restartWaitEndsWhenTheMotorIsBack()
{
    QFETCH(bool, announces);
    QFETCH(int, rebootWaitS);
    // An announcing motor sends something every 150 ms. A period of 0 switches the announcements
    // off.
    m_motor->setAnnouncementPeriod(announces ? 150 : 0);
    QTextStream out(&m_out);
    QTextStream err(&m_err);
    HangGuard guard(60, QTest::currentDataTag());
    // The clock measures the whole flash, including the wait for the motor after its restart.
    QElapsedTimer clock;
    clock.start();
    // The announcing row passes -1 for the wait, and the silent row passes 1 s.
    QCOMPARE(CliCommands::flash(simOptions(false), SampleZff, true, rebootWaitS, out, err),
             int(Done));
    const qint64 elapsed = clock.elapsed();
    out.flush();
    QVERIFY2(m_out.contains(QLatin1String("application: ZelDriveA7 2.5.0")), qPrintable(m_out));
    // The bound is an upper one: a motor heard back ends the wait, a silent one waits it out.
    if (announces)
        QVERIFY2(elapsed < 10000, qPrintable(QString::number(elapsed)));
    else
        QVERIFY2(elapsed >= 1000, qPrintable(QString::number(elapsed)));
}

void TestCli::resetNotAcknowledgedIsNotReportedDone()
{
    const QString file = parameterFile(m_dir, "reset.zfs", {{"motor.max_speed", 3500}});
    QVERIFY(!file.isEmpty());
    // Every boot command gets a verify-failed error reply, and the reset rides on that command.
    m_motor->setCommandError(CMD_TYPE_BOOT, Frame::CMD_ERROR_VERIFY_FAILED);
    QTextStream out(&m_out);
    QTextStream err(&m_err);
    HangGuard guard(60, "params write --reset");
    // The true requests the reset. The write itself succeeds, but the unacknowledged reset turns
    // the whole run into MotorRefused.
    QCOMPARE(CliCommands::paramsWrite(simOptions(false), file, true, out, err), int(MotorRefused));
    out.flush();
    err.flush();
    // Standard output still reports the write that did happen, but it must not claim a reset.
    QVERIFY(m_out.contains(QLatin1String("parameters written")));
    QVERIFY2(!m_out.contains(QLatin1String("motor reset")), qPrintable(m_out));
    QVERIFY2(m_err.contains(QLatin1String("did not acknowledge its reset")), qPrintable(m_err));
}

void TestCli::productionWriteComposesAsTheWindow_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("serial"); // -1: none given
    QTest::addColumn<bool>("next");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("written"); // what the motor holds afterwards; empty: unchanged
    // The station counter starts at 7 in every row. A given serial of 42 leaves 43 behind; taking
    // the next serial uses 7 and leaves 8. A refused run leaves 7.
    QTest::addColumn<int>("nextAfter");   // the station's next serial afterwards
    QTest::newRow("given serial") << "ZelDriveA7" << 42 << false << int(Done)
                                  << "ZelDriveA7 (01 Dec 2026) S00000042" << 43;
    // With --next and no serial, the serial comes from the station's counter.
    QTest::newRow("the station's next serial")
        << "ZelDriveA7" << -1 << true << int(Done) << "ZelDriveA7 (01 Dec 2026) S00000007" << 8;
    // An empty name makes zel-cli take the name from the motor's application version, "ZelDriveA7
    // 2.4.1".
    QTest::newRow("named after the motor's application")
        << "" << -1 << true << int(Done) << "ZelDriveA7 2.4.1 (01 Dec 2026) S00000007" << 8;
    // Neither a serial nor --next is given: a usage error, with nothing written and the counter
    // untouched.
    QTest::newRow("no serial") << "ZelDriveA7" << -1 << false << int(UsageError) << "" << 7;
}

void TestCli::productionWriteComposesAsTheWindow()
{
    QFETCH(QString, name);
    QFETCH(int, serial);
    QFETCH(bool, next);
    QFETCH(int, exitCode);
    QFETCH(QString, written);
    QFETCH(int, nextAfter);
    m_motor->setApplicationVersion("ZelDriveA7 2.4.1");
    // "before" marks the motor's production info, so an unchanged motor can be told apart from a
    // new write.
    m_motor->setProductionInfo("before");
    // Each row gets its own INI file and record database, named after its data tag, because m_dir
    // is shared.
    QSettings settings(m_dir.filePath(QStringLiteral("production-%1.ini").arg(QTest::currentDataTag())),
                       QSettings::IniFormat);
    // 7 is the serial that the station hands out next.
    settings.setValue(QStringLiteral("serial"), 7);
    std::unique_ptr<RecordStore> store = RecordStore::sqlite(
        m_dir.filePath(QStringLiteral("production-%1.sqlite").arg(QTest::currentDataTag())));
    CliOptions options = simOptions(false);
    options.records = store.get();
    CliCommands::ProductionWrite write;
    write.name = name;
    write.date = QDate(2026, 12, 1);
    // The serial is set only when the row gives one, so write.serial stays unset for the -1 rows.
    if (serial >= 0)
        write.serial = serial;
    write.next = next;
    QTextStream out(&m_out);
    QTextStream err(&m_err);
    HangGuard guard(60, "production write");
    const int code = CliCommands::productionWrite(options, write, settings, out, err);
    err.flush();
    QVERIFY2(code == exitCode, qPrintable(QStringLiteral("exit %1\n%2").arg(code).arg(m_err)));
    // After a refused run the motor must still hold "before".
    QCOMPARE(QString::fromLatin1(m_motor->productionInfo()),
             written.isEmpty() ? QStringLiteral("before") : written);
    QCOMPARE(settings.value(QStringLiteral("serial")).toInt(), nextAfter);
    QCOMPARE(m_motor->mode(), MotorSimulator::Mode::Application);
    const auto records = store->history({std::nullopt, 0});
    QVERIFY(records);
    // A successful write leaves exactly one record, and a refused one leaves none.
    QCOMPARE(records->size(), written.isEmpty() ? 0 : 1);
    if (written.isEmpty())
        return;
    // The window composes the same string; English month names keep it the same on every station.
    QCOMPARE(ProductionInfo::compose(written.section(QStringLiteral(" ("), 0, 0),
                                     QDate(2026, 12, 1), nextAfter - 1, QLocale(QLocale::English)),
             written);
    const UnitRecord &r = records->first();
    QCOMPARE(r.job, UnitRecord::Job::Production);
    QCOMPARE(r.detail, written);
    // The record carries the serial that was used, which is one less than the counter's next
    // value.
    QCOMPARE(r.serial, std::optional<qint64>(nextAfter - 1));
    QCOMPARE(r.result, UnitRecord::Result::Done);
    // The record's after-state holds the string that the motor now holds.
    QCOMPARE(r.after.productionInfo, written);
}

void TestCli::secureCommandUnlockedByTheNoncesKey_data()
{
    QTest::addColumn<int>("index");
    QTest::addColumn<QString>("key");      // "(right)": the key to the motor's nonce
    QTest::addColumn<bool>("fromProgram"); // the key comes from a script that asks the simulator
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<int>("performed");        // the command code the motor executed; 0: none
    QTest::addColumn<QString>("recordDetail"); // empty: no record

    // Index 0 makes the motor perform command code 1, and index 3 in the next row makes it perform
    // 4. The wrong key still leaves a record, marked failed.
    QTest::newRow("given key") << 0 << "(right)" << false << int(Done) << 1
                               << "Check and temporarily disable flash protection";
    QTest::newRow("key from a program") << 3 << "" << true << int(Done) << 4 << "Erase UCB";
    QTest::newRow("wrong key, refused")
        << 1 << "0x1234" << false << int(MotorRefused) << 0 << "Install flash protection";
    // A key that is not hexadecimal is refused before anything is recorded.
    QTest::newRow("key that is not hexadecimal")
        << 2 << "12g4" << false << int(UsageError) << 0 << "";
}

void TestCli::secureCommandUnlockedByTheNoncesKey()
{
    QFETCH(int, index);
    QFETCH(QString, key);
    QFETCH(bool, fromProgram);
    QFETCH(int, exitCode);
    QFETCH(int, performed);
    QFETCH(QString, recordDetail);
    // The nonce is fixed, so the right key can be worked out beforehand with
    // MotorSimulator::unlockKey.
    const quint32 nonce = 0x00c0ffee;
    m_motor->setNextNonce(nonce);
    // The right key is written in hexadecimal without a prefix.
    if (key == QLatin1String("(right)"))
        key = QString::number(MotorSimulator::unlockKey(nonce), 16);
    CliCommands::UnlockKey unlock{key, QString()};
    if (fromProgram) {
        const QString script = m_dir.filePath(QStringLiteral("keyserver.sh"));
        QFile f(script);
        QVERIFY(f.open(QIODevice::WriteOnly));
        // The script hands its first argument to the simulator's --unlock-key. The simulator then
        // prints the key for that nonce.
        f.write("#!/bin/sh\nexec \"" ZEL_MOTOR_SIM_PATH "\" --unlock-key \"$1\"\n");
        f.close();
        // Without the owner's execute bit the script could not run as the key command.
        QVERIFY(f.setPermissions(f.permissions() | QFileDevice::ExeOwner));
        // The key field stays empty in this row, so the key can only come from the program.
        unlock.command = script;
    }
    std::unique_ptr<RecordStore> store = RecordStore::sqlite(
        m_dir.filePath(QStringLiteral("secure-%1.sqlite").arg(QTest::currentDataTag())));
    CliOptions options = simOptions(false);
    options.records = store.get();
    QTextStream out(&m_out);
    QTextStream err(&m_err);
    HangGuard guard(60, "secure");
    const int code = CliCommands::secure(options, index, unlock, out, err);
    out.flush();
    err.flush();
    QVERIFY2(code == exitCode, qPrintable(QStringLiteral("exit %1\n%2").arg(code).arg(m_err)));
    // Only the performed commands are compared, not the order or number of frames. A refused or
    // invalid key leaves the list empty.
    QCOMPARE(m_motor->performedSecureCommands(),
             performed ? QVector<quint8>{quint8(performed)} : QVector<quint8>{});
    // Released again: the motor runs its application as before.
    QCOMPARE(m_motor->mode(), MotorSimulator::Mode::Application);
    const auto records = store->history({std::nullopt, 0});
    QVERIFY(records);
    QCOMPARE(records->size(), recordDetail.isEmpty() ? 0 : 1);
    if (recordDetail.isEmpty())
        return;
    const UnitRecord &r = records->first();
    QCOMPARE(r.job, UnitRecord::Job::SecureCommand);
    QCOMPARE(r.detail, recordDetail);
    // An accepted key is recorded as Done, and a refused one as Failed.
    QCOMPARE(r.result, exitCode == Done ? UnitRecord::Result::Done : UnitRecord::Result::Failed);
    if (exitCode == Done)
        QCOMPARE(r.reason, QStringLiteral("secure command executed: ") + recordDetail);
}

void TestCli::detectFindsAMotorWaitingInItsBootloader()
{
    // A motor without an application at 250 kbit/s: silent, nothing to listen for.
    m_motor->stop();
    m_motor->setBitRate(250000);
    m_motor->eraseApplication();
    QVERIFY(m_motor->start());
    QCOMPARE(m_motor->mode(), MotorSimulator::Mode::Bootloader);
    SimCanBus *bus = SimCanBus::bus(QStringLiteral("cli0"));
    bus->setRecording(true);
    CliOptions options = simOptions(false);
    // 100 ms of listening is enough here, since a motor in its bootloader announces nothing.
    options.timing.detectListenMs = 100;
    QTextStream out(&m_out);
    QTextStream err(&m_err);
    HangGuard guard(60, "detect");

    // A plain detect only listens: not a frame on the bus, and the way to ask is named.
    QCOMPARE(CliCommands::detect(options, out, err), int(MotorSilent));
    out.flush();
    err.flush();
    QVERIFY2(m_out.isEmpty(), qPrintable(m_out));
    QVERIFY2(m_err.contains(QLatin1String("--probe asks for one at each bit rate")),
             qPrintable(m_err));
    QVERIFY2(m_err.contains(QLatin1String("only with the motor alone on the bus")),
             qPrintable(m_err));
    // A plain detect sends no frame. Probing must be asked for, because it puts frames on the bus.
    QCOMPARE(bus->records().size(), 0);

    m_err.clear();
    // The final true asks for the probe. Only then is the silent bootloader found, at the rate it
    // runs at.
    QCOMPARE(CliCommands::detect(options, out, err, CliCommands::Format::Table, true), int(Done));
    out.flush();
    QVERIFY2(m_out.contains(QLatin1String("bit rate: 250000")), qPrintable(m_out));
    QVERIFY2(m_out.contains(QLatin1String("motor waits in its bootloader")), qPrintable(m_out));
    QVERIFY(bus->records().size() > 0);
}

void TestCli::reportsAsJson_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<bool>("erased"); // the motor waits in its bootloader without an application
    QTest::addColumn<QJsonObject>("expected");
    QTest::newRow("info") << "info" << false
                          << QJsonObject{
                                 {"application", "ZelDriveA7 3.1.0"},
                                 {"waits_for_firmware", false},
                                 {"bootloader", "(from the motor)"},
                                 {"production_info", "ZelDriveA7 3.1.0 (01 Dec 2026) S00000042"},
                                 {"serial", 42}};
    // A motor waiting for firmware reports its application as null.
    QTest::newRow("info, waiting for firmware")
        << "info" << true
        << QJsonObject{{"application", QJsonValue()},
                       {"waits_for_firmware", true},
                       {"bootloader", "(from the motor)"},
                       {"production_info", "ZelDriveA7 3.1.0 (01 Dec 2026) S00000042"},
                       {"serial", 42}};
    QTest::newRow("detect") << "detect" << false
                            << QJsonObject{{"bit_rate", 500000},
                                           {"in_bootloader", false},
                                           {"can_id", 0x34},
                                           {"telemetry_id", 0x120}};
    // In the bootloader, no CAN id or telemetry id is heard, so both are null.
    QTest::newRow("detect, in the bootloader") << "detect" << true
                                               << QJsonObject{{"bit_rate", 500000},
                                                              {"in_bootloader", true},
                                                              {"can_id", QJsonValue()},
                                                              {"telemetry_id", QJsonValue()}};
}

void TestCli::reportsAsJson()
{
    QFETCH(QString, command);
    QFETCH(bool, erased);
    QFETCH(QJsonObject, expected);
    // The motor is stopped and set up, then started again with the new settings.
    m_motor->stop();
    m_motor->setBitRate(500000);
    m_motor->setCanId(0x34);
    m_motor->setTxId(0x120);
    // Heard many times within the listening window, however busy the machine is.
    m_motor->setAnnouncementPeriod(10);
    m_motor->setApplicationVersion("ZelDriveA7 3.1.0");
    m_motor->setProductionInfo("ZelDriveA7 3.1.0 (01 Dec 2026) S00000042");
    if (erased)
        m_motor->eraseApplication();
    QVERIFY(m_motor->start());
    CliOptions options = simOptions(false);
    // The bit rate and CAN id in the options match the motor's settings.
    options.bitRate = 500000;
    options.canId = 0x34;
    options.timing.detectListenMs = 200;
    QTextStream out(&m_out);
    QTextStream err(&m_err);
    HangGuard guard(60, "--format json");
    // A motor in its bootloader announces nothing: detect finds it only when asked to probe.
    const int code =
        command == QLatin1String("info")
            ? CliCommands::info(options, out, err, CliCommands::Format::Json)
            : CliCommands::detect(options, out, err, CliCommands::Format::Json, erased);
    out.flush();
    err.flush();
    QVERIFY2(code == Done, qPrintable(m_err));
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(m_out.toUtf8(), &error);
    QVERIFY2(doc.isObject(), qPrintable(error.errorString() + "\n" + m_out));
    QJsonObject report = doc.object();
    // The bootloader names itself; that it is there as text is what counts.
    if (expected.contains(QLatin1String("bootloader"))) {
        QVERIFY(!report.value(QLatin1String("bootloader")).toString().isEmpty());
        report.insert(QStringLiteral("bootloader"), "(from the motor)");
    }
    QCOMPARE(report, expected);
}

void TestCli::detectTellsAMissingAdapterFromASilentMotor_data()
{
    QTest::addColumn<QList<int>>("failingRates"); // the adapter does not open at these
    QTest::addColumn<bool>("motorOn");            // at 125 kbit/s
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("message");
    // The motor would have been heard at the first rate: only the adapter can be missing.
    QTest::newRow("adapter opens at no rate")
        << QList<int>{125000, 250000, 500000, 1000000} << true << int(NoAdapter)
        << "the adapter could not be opened at any bit rate: simcan cli0";
    // At 125 and 250 kbit/s the adapter fails, but at the higher rates it opens. A stopped motor
    // is then a silent motor, not a missing adapter.
    QTest::newRow("adapter opens at one rate, no motor")
        << QList<int>{125000, 250000} << false << int(MotorSilent) << "no motor found";
}

void TestCli::detectTellsAMissingAdapterFromASilentMotor()
{
    QFETCH(QList<int>, failingRates);
    QFETCH(bool, motorOn);
    QFETCH(int, exitCode);
    QFETCH(QString, message);
    // The motor is stopped only for the row without one.
    if (!motorOn)
        m_motor->stop();
    // Each listed rate is made to fail to open on cli0, on the bus that init has just reset.
    for (const int rate : failingRates)
        SimCanBus::bus(QStringLiteral("cli0"))->setConnectFailure(rate);
    CliOptions options = simOptions(false);
    options.timing.detectListenMs = 100;
    QTextStream out(&m_out);
    QTextStream err(&m_err);
    HangGuard guard(60, "detect");
    QCOMPARE(CliCommands::detect(options, out, err), exitCode);
    out.flush();
    err.flush();
    QVERIFY2(m_err.contains(message), qPrintable(m_err));
    // A detect that fails prints nothing to standard output.
    QVERIFY2(m_out.isEmpty(), qPrintable(m_out));
}

void TestCli::demoEndToEnd_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QStringList>("expected");
    QTest::newRow("info") << QStringList{"info", "--demo"}
                          << QStringList{"application: ", "bootloader: ZEL Motor Bootloader",
                                         "production info: "};
    QTest::newRow("flash") << QStringList{"flash", "--demo", "--reboot-wait", "0", SampleZff}
                           << QStringList{"application: ZelDriveA7 2.5.0"};
    QTest::newRow("params read table")
        << QStringList{"params", "read", "--demo", ParamsZfs}
        << QStringList{"On motor", "Maximum speed", "(0 .. 4500)"};
    QTest::newRow("params read json")
        << QStringList{"params", "read", "--demo", "--format", "json", ParamsZfs}
        << QStringList{"\"key\": \"motor.max_speed\"", "\"value\": 3000"};
    QTest::newRow("params read csv")
        << QStringList{"params", "read", "--demo", "--format", "csv", ParamsZfs}
        << QStringList{"key,name,unit,on_motor,range", "motor.max_speed,"};
}

void TestCli::demoEndToEnd()
{
    QFETCH(QStringList, args);
    QFETCH(QStringList, expected);
    // Each row runs the built zel-cli with --demo. Every expected piece of text must appear on its
    // standard output.
    const Run run = runCli(args);
    QVERIFY2(run.exitCode == Done, qPrintable(describe(run)));
    for (const QString &text : expected)
        QVERIFY2(run.out.contains(text), qPrintable(text + QStringLiteral(" missing in\n") + run.out));
}

void TestCli::againstMotorInAnotherProcess()
{
    // The row is skipped when Qt's virtualcan plugin is missing, because a motor in another
    // process can only be reached through it.
    if (!QCanBus::instance()->plugins().contains(QStringLiteral("virtualcan")))
        QSKIP("Qt's virtualcan plugin is not installed");
    QProcess motor;
    // The simulator's error output goes straight into the test log, so its own complaints stay
    // visible.
    motor.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // The motor runs at 250 kbit/s with CAN id 0x21 and version 2.4.0. The value returned is the
    // interface that zel-cli is given.
    const QString iface = startMotorProcess(
        motor, {"--bitrate", "250000", "--canid", "0x21", "--app-version", "ZelDriveA7 2.4.0"});
    QVERIFY2(!iface.isEmpty(), qPrintable(motor.errorString()));
    // The --canid 21 given to zel-cli reaches the motor that was started with 0x21.
    const QStringList bus{"--plugin", "virtualcan", "--interface", iface, "--bitrate", "250000",
                          "--canid", "21"};

    Run run = runCli(QStringList{"info"} + bus);
    QVERIFY2(run.exitCode == Done, qPrintable(describe(run)));
    QVERIFY2(run.out.contains(QLatin1String("application: ZelDriveA7 2.4.0")),
             qPrintable(run.out));

    run = runCli(QStringList{"flash", "--reboot-wait", "1", SampleZff} + bus);
    QVERIFY2(run.exitCode == Done, qPrintable(describe(run)));
    QVERIFY2(run.out.contains(QLatin1String("application: ZelDriveA7 2.5.0")),
             qPrintable(run.out));

    // A plain file sets the heartbeat to 750, so it needs --admin. The value is then read back and
    // diffed using the encrypted file.
    const QString file = parameterFile(m_dir, "remote.zel", {{"can.heartbeat", 750}});
    QVERIFY(!file.isEmpty());
    run = runCli(QStringList{"params", "write", "--admin", AdminAccess::password(), file} + bus);
    QVERIFY2(run.exitCode == Done, qPrintable(describe(run)));
    run = runCli(QStringList{"params", "read", "--format", "json", ParamsZfs} + bus);
    QVERIFY2(run.exitCode == Done, qPrintable(describe(run)));
    QCOMPARE(valuesOnMotor(run.out, CliCommands::Format::Json).value("can.heartbeat"),
             QStringLiteral("750"));
    run = runCli(QStringList{"params", "diff", ParamsZfs} + bus);
    QVERIFY2(run.exitCode == Done, qPrintable(describe(run)));
    QVERIFY2(run.out.split(QLatin1Char('\n')).contains("can.heartbeat: file 100 ms, motor 750 ms"),
             qPrintable(describe(run)));

    // The key comes from a program that knows the motor's secret, as a key server would.
    run = runCli(QStringList{"secure", "resume", "--key-command",
                             QStringLiteral("\"%1\" --unlock-key").arg(ZEL_MOTOR_SIM_PATH)} +
                 bus);
    QVERIFY2(run.exitCode == Done, qPrintable(describe(run)));
    QVERIFY2(run.out.contains(QLatin1String("secure command executed: Resume flash protection")),
             qPrintable(describe(run)));

    // A unit's recipe, its report read back.
    QFile recipe(m_dir.filePath(QStringLiteral("remote-recipe.json")));
    QVERIFY(recipe.open(QIODevice::WriteOnly));
    recipe.write(
        R"({"steps": [{"step": "params write", "file": "remote.zel", "set": {"can.heartbeat": 900}},
                               {"step": "production write", "serial": 77, "date": "2026-12-01"}]})");
    recipe.close();
    run = runCli(QStringList{"run", "--format", "json", "--admin", AdminAccess::password(),
                             recipe.fileName()} +
                 bus);
    QVERIFY2(run.exitCode == Done, qPrintable(describe(run)));
    const QJsonObject report = QJsonDocument::fromJson(run.out.toUtf8()).object();
    // A passing recipe reports PASS. Its last step's output names the production string, which
    // combines the flashed version 2.5.0, the date and the serial.
    QCOMPARE(report.value("result").toString(), QStringLiteral("PASS"));
    QCOMPARE(report.value("steps").toArray().last().toObject().value("output").toArray(),
             QJsonArray({"production info written: ZelDriveA7 2.5.0 (01 Dec 2026) S00000077"}));
    run = runCli(QStringList{"params", "diff", ParamsZfs} + bus);
    QVERIFY2(run.out.split(QLatin1Char('\n')).contains("can.heartbeat: file 100 ms, motor 900 ms"),
             qPrintable(describe(run)));

    // The motor is asked to end, and is killed if it has not ended within 5 s.
    motor.terminate();
    if (!motor.waitForFinished(5000))
        motor.kill();
}

void TestCli::interruptedFlashThenNewRuns()
{
#ifndef Q_OS_UNIX
    QSKIP("Ctrl-C reaches zel-cli as SIGINT on Unix only");
#else
    if (!QCanBus::instance()->plugins().contains(QStringLiteral("virtualcan")))
        QSKIP("Qt's virtualcan plugin is not installed");
    // A bootloader that checks every block's number, in a process of its own. A flash cut short
    // by Ctrl-C leaves it in the middle of the count; each new run of the tool starts its own
    // count from 0 and must still reach it.
    QProcess motor;
    motor.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // A motor that checks block numbers strictly catches any run that does not restart its count.
    const QString iface = startMotorProcess(motor, {"--strict-sequence"});
    QVERIFY2(!iface.isEmpty(), qPrintable(motor.errorString()));
    const QStringList bus{"--plugin", "virtualcan", "--interface", iface};

    QProcess cli;
    cli.setProcessEnvironment(cliTestEnvironment());
    // zel-cli is started directly rather than through runCli, so it can be signalled while it is
    // flashing.
    cli.start(QStringLiteral(ZEL_CLI_PATH), QStringList{"flash", SampleZff} + bus);
    QVERIFY(cli.waitForStarted(10000));
    QByteArray err;
    // Some chunks in: the motor has numbered blocks well past the first.
    const QRegularExpression someChunksIn(QStringLiteral("\\n[1-9][0-9]?%"));
    // The error output is gathered on every try, so text split across reads still matches.
    QTRY_VERIFY_WITH_TIMEOUT(
        someChunksIn.match(QString::fromUtf8(err += cli.readAllStandardError())).hasMatch(),
        30000);
    ::kill(pid_t(cli.processId()), SIGINT);
    QVERIFY(cli.waitForFinished(10000));
    err += cli.readAllStandardError();
    // SIGINT ends the run with the Interrupted exit code.
    QVERIFY2(cli.exitCode() == Interrupted, err.constData());

    // The motor waits in its bootloader, its application erased by the download cut short.
    Run run = runCli(QStringList{"info"} + bus);
    QVERIFY2(run.exitCode == Done, qPrintable(describe(run)));
    QVERIFY2(run.out.contains(QLatin1String("application: (none")), qPrintable(run.out));
    // A full flash must succeed from the block count the interrupted run left behind.
    run = runCli(QStringList{"flash", "--reboot-wait", "2", SampleZff} + bus);
    QVERIFY2(run.exitCode == Done, qPrintable(describe(run)));
    QVERIFY2(run.out.contains(QLatin1String("application: ZelDriveA7 2.5.0")),
             qPrintable(run.out));
    run = runCli(QStringList{"info"} + bus);
    QVERIFY2(run.exitCode == Done, qPrintable(describe(run)));

    motor.terminate();
    if (!motor.waitForFinished(5000))
        motor.kill();
#endif
}

void TestCli::busLostUnderADownload()
{
#ifndef Q_OS_UNIX
    QSKIP("The bus's host is killed as a process on Unix only");
#else
    if (!QCanBus::instance()->plugins().contains(QStringLiteral("virtualcan")))
        QSKIP("Qt's virtualcan plugin is not installed");
    // The motor's process hosts the bus: killing it takes the bus away.
    QProcess motor;
    // No extra options: an ordinary motor whose process hosts the virtual bus.
    const QString iface = startMotorProcess(motor, {});
    QVERIFY2(!iface.isEmpty(), qPrintable(motor.errorString()));

    QProcess cli;
    cli.setProcessEnvironment(cliTestEnvironment());
    cli.start(QStringLiteral(ZEL_CLI_PATH),
              {"flash", "--plugin", "virtualcan", "--interface", iface, SampleZff});
    QVERIFY(cli.waitForStarted(10000));
    QByteArray err;
    // zel-cli must already be inside the download when the bus disappears.
    QTRY_VERIFY_WITH_TIMEOUT((err += cli.readAllStandardError()).contains("Downloading"), 20000);
    QElapsedTimer sinceLoss;
    sinceLoss.start();
    ::kill(pid_t(motor.processId()), SIGKILL);
    motor.waitForFinished(5000);
    QVERIFY(cli.waitForFinished(10000));
    err += cli.readAllStandardError();
    // Named at once, not after the 15 s an acknowledgement may take; and never a success.
    QVERIFY2(sinceLoss.elapsed() < 5000, qPrintable(QString::number(sinceLoss.elapsed())));
    QVERIFY2(cli.exitCode() == NoAdapter, err.constData());
    QVERIFY2(err.contains("the CAN adapter is lost"), err.constData());
    QVERIFY(!cli.readAllStandardOutput().contains("application: "));
#endif
}

void TestCli::exitCodes_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("message");

    // QVERIFY works in a data function too. There it stops the test before any row runs.
    QVERIFY(m_dir.isValid());
    // A firmware file cut short: its header names more bytes than follow.
    QFile sample(SampleZff);
    QVERIFY(sample.open(QIODevice::ReadOnly));
    const QByteArray zff = sample.readAll();
    // 1000 bytes are cut from the end, so the header names more bytes than the file holds.
    QVERIFY(FirmwareFile::save(m_dir.filePath("truncated.zff"), zff.left(zff.size() - 1000)));
    // A byte of the application changed: its checksum no longer holds, which zel-cli finds
    // before the motor is touched.
    QByteArray corrupted = zff;
    // The flipped byte lies 100 bytes into the application part, behind the file header and the
    // application offset.
    const int at = ZFT_File_Header_t::Size + int(FirmwareFile::ApplicationOffset) + 100;
    // XOR with 0x5A changes the byte, so its checksum no longer matches.
    corrupted[at] = char(corrupted[at] ^ 0x5A);
    QVERIFY(FirmwareFile::save(m_dir.filePath("corrupted.zff"), corrupted));
    // A file sound in itself but built for another bootloader (its area, never sent, differs):
    // only the motor's own check of the image finds that, and refuses the upgrade.
    QByteArray plain = FirmwareFile::cryptImage(zff.mid(ZFT_File_Header_t::Size));
    plain[100] = char(plain[100] ^ 0x5A);
    QVERIFY(FirmwareFile::save(m_dir.filePath("other-bootloader.zff"),
                               FirmwareFile::encryptImage(plain)));
    // 64 bytes of 'x' make a file that does not decrypt to a parameter file.
    QVERIFY(ZelParamFile::save(m_dir.filePath("corrupted.zfs"), QByteArray(64, 'x')));
    // 5000 lies above the user limit, so the write gate refuses the file.
    const QString outOfRange = parameterFile(m_dir, "range.zfs", {{"motor.max_speed", 5000}});

    QTest::newRow("usage: unknown command") << QStringList{"erase"} << int(UsageError) << "unknown";
    QTest::newRow("usage: wrong option")
        << QStringList{"info", "--bitrate", "fast", "--demo"} << int(UsageError) << "bit rate";
    QTest::newRow("usage: CAN id too large")
        << QStringList{"info", "--canid", "12345", "--demo"} << int(UsageError) << "CAN id";
    QTest::newRow("usage: not a secure command")
        << QStringList{"secure", "lock", "--key", "1", "--demo"} << int(UsageError)
        << "not a secure command";
    QTest::newRow("usage: secure without a key")
        << QStringList{"secure", "install", "--demo"} << int(UsageError) << "either --key";
    QTest::newRow("usage: secure, key not hexadecimal")
        << QStringList{"secure", "install", "--key", "0xkey", "--demo"} << int(UsageError)
        << "not a hexadecimal unlock key";
    QTest::newRow("done: secure, the key from a program")
        << QStringList{"secure", "check-disable", "--demo", "--key-command",
                       QStringLiteral("\"%1\" --unlock-key").arg(ZEL_MOTOR_SIM_PATH)}
        << int(Done) << "nonce: ";
    // A plugin that Qt does not have is reported as a missing adapter, not as a usage error.
    QTest::newRow("no adapter: plugin missing")
        << QStringList{"info", "--plugin", "nosuchcan"} << int(NoAdapter) << "not installed";
    QTest::newRow("no adapter: PEAK without its adapter")
        << QStringList{"info", "--plugin", "peakcan", "--interface", "usb0"} << int(NoAdapter)
        << "peakcan";
    QTest::newRow("no adapter: detect, an interface that does not open")
        << QStringList{"detect", "--plugin", "socketcan", "--interface", "nosuchcan"}
        << int(NoAdapter) << "could not be opened at any bit rate: socketcan nosuchcan";
    QTest::newRow("no adapter: detect, PEAK without its adapter")
        << QStringList{"detect", "--plugin", "peakcan", "--interface", "usb0"} << int(NoAdapter)
        << "could not be opened at any bit rate: peakcan usb0";
    // No motor joins the simcan interface "nobody", so info finds nothing that answers.
    QTest::newRow("silent motor")
        << QStringList{"info", "--plugin", "simcan", "--interface", "nobody"} << int(MotorSilent)
        << "does not answer";
    QTest::newRow("silent motor: detect names --probe")
        << QStringList{"detect", "--plugin", "simcan", "--interface", "nobody"} << int(MotorSilent)
        << "--probe asks for one at each bit rate";
    // Probing an empty bus ends in MotorSilent, with the probe's own message.
    QTest::newRow("silent motor: detect --probe")
        << QStringList{"detect", "--probe", "--plugin", "simcan", "--interface", "nobody"}
        << int(MotorSilent) << "No bootloader answered a version read";
    QTest::newRow("usage: --probe is detect's")
        << QStringList{"info", "--probe", "--demo"} << int(UsageError) << "probe";
    QTest::newRow("truncated firmware file")
        << QStringList{"flash", "--demo", m_dir.filePath("truncated.zff")} << int(FileNotLoadable)
        << "not a firmware file";
    QTest::newRow("corrupted parameter file")
        << QStringList{"params", "read", "--demo", m_dir.filePath("corrupted.zfs")}
        << int(FileNotLoadable) << "Corrupted Parameter file!";
    QTest::newRow("plain image without admin")
        << QStringList{"flash", "--demo", Examples + "/sample-firmware.bin"}
        << int(FileNotLoadable) << "for admins";
    QTest::newRow("range gate") << QStringList{"params", "write", "--demo", outOfRange}
                                << int(GateRefused) << "not in range";
    // --verbose prints each frame, so exitCodes can show that no Tx line went out before the
    // checksum refused the file.
    QTest::newRow("damaged firmware file, found before the motor is touched")
        << QStringList{"flash", "--demo", "--verbose", m_dir.filePath("corrupted.zff")}
        << int(FileNotLoadable) << "does not match its checksum";
    // Only the motor's check of the image refuses this file, so the exit code is MotorRefused
    // rather than FileNotLoadable.
    QTest::newRow("error reply: an image for another bootloader")
        << QStringList{"flash", "--demo", "--reboot-wait", "0",
                       m_dir.filePath("other-bootloader.zff")}
        << int(MotorRefused) << "refused the upgrade";
}

void TestCli::exitCodes()
{
    QFETCH(QStringList, args);
    QFETCH(int, exitCode);
    QFETCH(QString, message);
    // Each row runs the real program, and checks its exit code and a piece of its error output.
    const Run run = runCli(args);
    QVERIFY2(run.exitCode == exitCode, qPrintable(describe(run)));
    QVERIFY2(run.err.contains(message), qPrintable(describe(run)));
    // A file that does not load is refused before a frame goes out (--verbose names each one).
    if (exitCode == FileNotLoadable)
        QVERIFY2(!run.err.contains(QLatin1String("Tx:")), qPrintable(run.err));
}

void TestCli::conventions_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QStringList>("env");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("out"); // in standard output
    QTest::addColumn<QString>("err"); // in standard error
    QTest::addColumn<QString>("notInErr");
    QTest::addColumn<QByteArray>("input"); // standard input
    const QString zel = QStringLiteral(ZEL_EXAMPLES_DIR "/motor-parameters.zel");
    // Global options, with or without a value, are accepted before the command name.
    QTest::newRow("a flag before the command")
        << QStringList{"--demo", "info"} << QStringList() << int(Done)
        << "application: " << QString() << QString() << QByteArray();
    QTest::newRow("options with values before the command")
        << QStringList{"--bitrate", "125000", "--canid=12", "--demo", "info"} << QStringList()
        << int(Done) << "application: " << QString() << QString() << QByteArray();
    QTest::newRow("help COMMAND") << QStringList{"help", "params", "read"} << QStringList()
                                  << int(Done) << "zel-cli params read" << QString() << QString()
                                  << QByteArray();
    QTest::newRow("help alone") << QStringList{"help"} << QStringList() << int(Done)
                                << "Exit codes:" << QString() << QString() << QByteArray();
    // A plain parameter file opens for admins only: the argument from the environment counts.
    QTest::newRow("ZEL_ADMIN right")
        << QStringList{"params", "read", "--demo", zel}
        << QStringList{QStringLiteral("ZEL_ADMIN=") + AdminAccess::password()} << int(Done)
        << "Maximum speed" << QString() << QString() << QByteArray();
    // A wrong ZEL_ADMIN is refused even for a command that needs no admin.
    QTest::newRow("ZEL_ADMIN wrong")
        << QStringList{"info", "--demo"} << QStringList{"ZEL_ADMIN=nothing"} << int(UsageError)
        << QString() << "the admin argument is not right (ZEL_ADMIN)" << QString() << QByteArray();
    // Nothing is wrong with the file: what it needs is said, not that it is corrupt.
    QTest::newRow("without it, no admin")
        << QStringList{"params", "read", "--demo", zel} << QStringList() << int(FileNotLoadable)
        << QString() << "a plain parameter file (.zel) needs admin: give --admin (or ZEL_ADMIN)"
        << "Corrupted Parameter file!" << QByteArray();
    QTest::newRow("help params") << QStringList{"help", "params"} << QStringList() << int(Done)
                                 << "params diff FILE" << QString() << QString() << QByteArray();
    // Asked for, it stays out of the process list: a script gives it on standard input.
    QTest::newRow("admin from standard input")
        << QStringList{"params", "read", "--demo", "--admin", "-", zel} << QStringList()
        << int(Done) << "Maximum speed" << QString() << QString()
        << (AdminAccess::password() + QStringLiteral("\n")).toUtf8();
    QTest::newRow("wrong admin from standard input")
        << QStringList{"info", "--demo", "--admin", "-"} << QStringList() << int(UsageError)
        << QString() << "the admin argument is not right" << QString() << QByteArray("nothing\n");
    // Empty standard input gives no admin argument at all, which is a usage error.
    QTest::newRow("no admin on standard input")
        << QStringList{"info", "--demo", "--admin", "-"} << QStringList() << int(UsageError)
        << QString() << "no admin argument" << QString() << QByteArray();
    // Results and errors stay; progress and notes go.
    QTest::newRow("--quiet, done")
        << QStringList{"--quiet", "--demo", "flash", SampleZff} << QStringList() << int(Done)
        << "application: ZelDriveA7 2.5.0" << QString() << "%" << QByteArray();
    QTest::newRow("--quiet, failed")
        << QStringList{"secure", "install", "--key", "1", "--demo", "--quiet"} << QStringList()
        << int(MotorRefused) << QString() << "zel-cli: the secure command was not executed"
        << "nonce:" << QByteArray();
}

void TestCli::conventions()
{
    QFETCH(QStringList, args);
    QFETCH(QStringList, env);
    QFETCH(int, exitCode);
    QFETCH(QString, out);
    QFETCH(QString, err);
    QFETCH(QString, notInErr);
    QFETCH(QByteArray, input);
    // The row's environment and standard input go to zel-cli, and its standard output stays with
    // the test.
    const Run run = runCli(args, QString(), env, input);
    QVERIFY2(run.exitCode == exitCode, qPrintable(describe(run)));
    QVERIFY2(run.out.contains(out), qPrintable(describe(run)));
    QVERIFY2(run.err.contains(err), qPrintable(describe(run)));
    if (!notInErr.isEmpty())
        QVERIFY2(!run.err.contains(notInErr), qPrintable(describe(run)));
}

void TestCli::bitRateIsOneTheMotorRunsAt_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("bitRate");
    QTest::addColumn<int>("exitCode");
    // Every command takes --bitrate: the wrong ones go to several.
    QTest::newRow("123, info") << QStringList{"info", "--demo"} << "123" << int(UsageError);
    QTest::newRow("0, detect") << QStringList{"detect", "--demo"} << "0" << int(UsageError);
    QTest::newRow("-1, params read")
        << QStringList{"params", "read", "--demo", ParamsZfs} << "-1" << int(UsageError);
    QTest::newRow("abc, flash") << QStringList{"flash", "--demo", SampleZff} << "abc"
                                << int(UsageError);
    QTest::newRow("2000000, reset")
        << QStringList{"reset", "--demo"} << "2000000" << int(UsageError);
    // Each valid rate gets a row named after it.
    for (const char *rate : {"125000", "250000", "500000", "1000000"})
        QTest::newRow(rate) << QStringList{"info", "--demo"} << rate << int(Done);
}

void TestCli::bitRateIsOneTheMotorRunsAt()
{
    QFETCH(QStringList, args);
    QFETCH(QString, bitRate);
    QFETCH(int, exitCode);
    // --bitrate comes after the row's own arguments, the last option on the command line.
    const Run run = runCli(args + QStringList{"--bitrate", bitRate});
    QVERIFY2(run.exitCode == exitCode, qPrintable(describe(run)));
    if (exitCode == Done) {
        // The simulated motor runs at the rate given, so it answers only if the link used it.
        QVERIFY2(run.out.contains(QLatin1String("bootloader: ZEL Motor Bootloader")),
                 qPrintable(describe(run)));
        return;
    }
    // The refusal names the value that was given and the four rates accepted.
    const QString refusal = QStringLiteral("not a bit rate the motor runs at: %1; --bitrate takes "
                                           "125000, 250000, 500000 or 1000000")
                                .arg(bitRate);
    QVERIFY2(run.err.contains(refusal), qPrintable(describe(run)));
    // A refused rate prints nothing to standard output.
    QVERIFY2(run.out.isEmpty(), qPrintable(describe(run)));
}

void TestCli::lostResultIsAFailure_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("stdoutTo");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<int>("reason");       // errno named when the result is lost
    QTest::addColumn<QString>("expected"); // in the file the result went to

    // Writing to /dev/full fails with ENOSPC, which gives a result that is lost without any
    // special setup.
    const QString full = QStringLiteral("/dev/full");
    QTest::newRow("info, device full")
        << QStringList{"info", "--demo"} << full << int(OutputLost) << ENOSPC << QString();
    QTest::newRow("detect, device full")
        << QStringList{"detect", "--demo"} << full << int(OutputLost) << ENOSPC << QString();
    QTest::newRow("params read, device full") << QStringList{"params", "read", "--demo", ParamsZfs}
                                              << full << int(OutputLost) << ENOSPC << QString();
    // Not a descriptor the process opened later under the same number (the event loop's).
    QTest::newRow("params read json, closed")
        << QStringList{"params", "read", "--demo", "--format", "json", ParamsZfs} << ClosedStdout
        << int(OutputLost) << EBADF << QString();
    // --help counts as a result too: if it is lost, the run fails.
    QTest::newRow("help, device full")
        << QStringList{"info", "--help"} << full << int(OutputLost) << ENOSPC << QString();
    // Nothing to write is nothing lost: the job's own failure is what it reports.
    QTest::newRow("silent motor, device full")
        << QStringList{"info", "--plugin", "simcan", "--interface", "nobody"} << full
        << int(MotorSilent) << 0 << QString();
    // The two rows that write to files prove that redirected output arrives whole.
    QTest::newRow("info, to a file") << QStringList{"info", "--demo"} << m_dir.filePath("info.txt")
                                     << int(Done) << 0 << "bootloader: ZEL Motor Bootloader";
    QTest::newRow("params read csv, to a file")
        << QStringList{"params", "read", "--demo", "--format", "csv", ParamsZfs}
        << m_dir.filePath("params.csv") << int(Done) << 0 << "motor.max_speed,";
}

void TestCli::lostResultIsAFailure()
{
#ifndef Q_OS_UNIX
    QSKIP("/dev/full and closing a child's standard output are Unix's");
#else
    QFETCH(QStringList, args);
    QFETCH(QString, stdoutTo);
    QFETCH(int, exitCode);
    QFETCH(int, reason);
    QFETCH(QString, expected);
    const Run run = runCli(args, stdoutTo);
    QVERIFY2(run.exitCode == exitCode, qPrintable(describe(run)));
    const QString lost =
        QStringLiteral("zel-cli: the result could not be written to standard output");
    // A non-zero errno means the lost-output message must end with that error's strerror text in
    // parentheses.
    if (reason)
        // zel-cli inherits this process's language, so it names the error in the same words.
        QVERIFY2(run.err.contains(lost + QStringLiteral(" (%1)").arg(
                                             QString::fromLocal8Bit(std::strerror(reason)))),
                 qPrintable(describe(run)));
    else
        QVERIFY2(!run.err.contains(lost), qPrintable(describe(run)));
    // For the rows that write to files, the file is read back and must hold the expected text.
    if (!expected.isEmpty()) {
        QFile written(stdoutTo);
        QVERIFY(written.open(QIODevice::ReadOnly));
        QVERIFY2(written.readAll().contains(expected.toUtf8()), qPrintable(expected));
    }
#endif
}

void TestCli::interruptEndsInOrder_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QByteArray>("signalAfter");
    QTest::addColumn<int>("signal");
    QTest::addColumn<QByteArray>("said"); // after "zel-cli: interrupted; " (or "(SIGTERM); ")
    QTest::addColumn<bool>("recorded");   // the job leaves a unit record, cut short
    // Waiting inside the download, and inside an exchange with a silent motor. SIGTERM (timeout,
    // a test executive, a service manager) and SIGHUP (the terminal gone) end it as Ctrl-C does.
    const QStringList flash{"flash", "--demo", SampleZff};
    // Each signal comes with the name used in the row's tag.
    const QPair<int, const char *> endings[] = {
        {SIGINT, "Ctrl-C"}, {SIGTERM, "SIGTERM"}, {SIGHUP, "SIGHUP"}};
    for (const auto &ending : endings)
        QTest::addRow("download, %s", ending.second)
            << flash << QByteArray("Downloading") << ending.first
            << QByteArray("the motor's application") << true;
    // With --verbose and no motor on "nobody", the signal comes right after the first request goes
    // out. Such a run leaves no record.
    QTest::newRow("silent motor") << QStringList{"info",        "--plugin", "simcan",
                                                 "--interface", "nobody",   "--verbose"}
                                  << QByteArray("Tx: [a2") << int(SIGINT)
                                  << QByteArray("leaving the motor as it was found") << false;
}

void TestCli::interruptEndsInOrder()
{
#ifndef Q_OS_UNIX
    QSKIP("Ctrl-C reaches zel-cli as SIGINT on Unix only");
#else
    QFETCH(QStringList, args);
    QFETCH(QByteArray, signalAfter);
    QFETCH(int, signal);
    QFETCH(QByteArray, said);
    QFETCH(bool, recorded);
    QProcess cli;
    cli.setProcessEnvironment(cliTestEnvironment());
    cli.start(QStringLiteral(ZEL_CLI_PATH), args);
    QVERIFY(cli.waitForStarted(10000));
    QByteArray err;
    // The signal is sent only once the marker text has appeared on the error stream.
    QTRY_VERIFY_WITH_TIMEOUT((err += cli.readAllStandardError()).contains(signalAfter), 20000);
    QElapsedTimer sinceSignal;
    sinceSignal.start();
    ::kill(pid_t(cli.processId()), signal);
    QVERIFY(cli.waitForFinished(10000));
    err += cli.readAllStandardError();
    // A normal exit shows that zel-cli caught the signal and ended on its own.
    QCOMPARE(cli.exitStatus(), QProcess::NormalExit);
    // As a shell reports a program the signal ended: 128 + its number.
    QVERIFY2(cli.exitCode() == 128 + signal, err.constData());
    // The suffix is empty for SIGINT and names the signal otherwise. The same suffix starts the
    // reason in the record.
    const QByteArray named = signal == SIGINT    ? QByteArray()
                             : signal == SIGTERM ? QByteArray(" (SIGTERM)")
                                                 : QByteArray(" (SIGHUP)");
    QVERIFY2(err.contains("zel-cli: interrupted" + named + "; " + said), err.constData());
    // Generous: what was waiting ends at once, and releasing the motor takes one exchange.
    QVERIFY2(sinceSignal.elapsed() < 5000, qPrintable(QString::number(sinceSignal.elapsed())));
    if (!recorded)
        return;
    // history runs in the same test environment, so it reads the record that the interrupted flash
    // left.
    const Run history = runCli({"history", "--limit", "1", "--format", "json"});
    const QJsonObject record =
        QJsonDocument::fromJson(history.out.toUtf8()).array().at(0).toObject();
    // A job cut short by a signal is recorded as "cut short".
    QCOMPARE(record.value(QStringLiteral("result")).toString(), QStringLiteral("cut short"));
    QVERIFY2(record.value(QStringLiteral("reason"))
                 .toString()
                 .startsWith(QStringLiteral("interrupted") + QString::fromLatin1(named)),
             qPrintable(record.value(QStringLiteral("reason")).toString()));
#endif
}

void TestCli::interruptSaysWhatIsSo_data()
{
    QTest::addColumn<QStringList>("args");
    // The block's command type is given as an int, so it can go to the simulator's
    // --fault-command.
    QTest::addColumn<int>("command"); // the block after which the signal comes, its answer due
    QTest::addColumn<QString>("said");
    QTest::addColumn<QString>("untrue");
    // The motor holds the new values once the write is out, whether its answer comes or not.
    QTest::newRow("parameter write sent")
        << QStringList{"params", "write", ParamsZfs} << int(CMD_TYPE_PARAMETER_WRITE)
        << "interrupted; the parameters may be written"
        << "as it was found";
    // The motor may be restarting into the new firmware, not waiting without one.
    QTest::newRow("upgrade sent")
        << QStringList{"flash", "--reboot-wait", "5", SampleZff}
        << int(CMD_TYPE_UPGRADE_APPLICATION)
        << "interrupted; the upgrade was sent; the motor may be restarting into its new firmware"
        << "without an application";
}

void TestCli::interruptSaysWhatIsSo()
{
#ifndef Q_OS_UNIX
    QSKIP("Ctrl-C reaches zel-cli as SIGINT on Unix only");
#else
    if (!QCanBus::instance()->plugins().contains(QStringLiteral("virtualcan")))
        QSKIP("Qt's virtualcan plugin is not installed");
    QFETCH(QStringList, args);
    QFETCH(int, command);
    QFETCH(QString, said);
    QFETCH(QString, untrue);
    // A motor in a process of its own that acts on the block but never answers it: the tool
    // waits its whole limit for the answer (10 s for a parameter write, 1 s for the upgrade), so
    // the signal comes while it is due even when this process is held up on a busy machine. An
    // upgrade's motor restarts only after the tool has given up on it, so a signal later than
    // that still finds the tool waiting for the motor.
    QProcess motor;
    motor.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // The motor never answers this one command type, and restarts only after 30 s. zel-cli is
    // therefore still waiting when the signal comes.
    const QString iface = startMotorProcess(
        motor, {"--fault", "NoReply", "--fault-command", QString::number(command), "--restart-ms",
                "30000"});
    QVERIFY2(!iface.isEmpty(), qPrintable(motor.errorString()));
    QProcess cli;
    // The callback given to BlockWatch sends SIGINT to zel-cli. The watch is set up before zel-cli
    // starts, and the test waits for watch.connected() first.
    BlockWatch watch(iface, command, 1, [&cli] { ::kill(pid_t(cli.processId()), SIGINT); });
    QTRY_VERIFY_WITH_TIMEOUT(watch.connected(), 10000);
    cli.setProcessEnvironment(cliTestEnvironment());
    cli.start(QStringLiteral(ZEL_CLI_PATH),
              args + QStringList{"--plugin", "virtualcan", "--interface", iface});
    QVERIFY(cli.waitForStarted(10000));
    // The test waits up to 60 s for zel-cli to end, well past its 10 s wait for a parameter write.
    QTRY_VERIFY_WITH_TIMEOUT(cli.state() == QProcess::NotRunning, 60000);
    const QString err = QString::fromUtf8(cli.readAllStandardError());
    // The watch must have seen the block, which proves the signal came while the answer was due.
    QVERIFY(watch.seen());
    QVERIFY2(cli.exitCode() == Interrupted, qPrintable(err));
    // An upgrade's answer may already have been given up on when the signal arrives. The expected
    // message then changes to the one for the wait for the restart.
    if (command == CMD_TYPE_UPGRADE_APPLICATION &&
        err.contains(QLatin1String("the upgrade was not acknowledged"))) {
        // The signal came after the tool had stopped waiting for the answer: it then waits for
        // the motor's restart, and says so.
        qInfo("the signal came after the upgrade's answer was given up on");
        said = QStringLiteral("interrupted; the motor restarts into its new firmware");
    }
    QVERIFY2(err.contains(said), qPrintable(err));
    QVERIFY2(!err.contains(untrue), qPrintable(err));
    motor.terminate();
    if (!motor.waitForFinished(5000))
        motor.kill();
#endif
}

void TestCli::upgradeWithNothingDownloaded()
{
    // A motor that runs its application and holds no downloaded image: the bootloader refuses to
    // apply nothing, and the application is where it was.
    HangGuard guard(60, "upgrade with nothing downloaded");
    QTextStream out(&m_out);
    QTextStream err(&m_err);
    // The reboot wait is 0, since the motor is never restarted here.
    QCOMPARE(CliCommands::upgrade(simOptions(false), SampleZff, 0, out, err), int(MotorRefused));
    err.flush();
    QVERIFY2(m_err.contains(QLatin1String("the motor holds no downloaded image to apply; nothing "
                                          "was changed. It keeps its application.")),
             qPrintable(m_err));
    // The message must not claim that the motor lost its application, because it kept it.
    QVERIFY2(!m_err.contains(QLatin1String("without an application")), qPrintable(m_err));
    QVERIFY(m_motor->hasApplication());
    // The motor's mode may still be settling back, so the check retries until the mode is
    // Application.
    QTRY_COMPARE(m_motor->mode(), MotorSimulator::Mode::Application);
}

void TestCli::endlessInputsAreRefused_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("input"); // standard input: a file, "(fifo)", or none
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("message");
    QVERIFY(m_dir.isValid());
    // Links to a device that never ends and claims no size.
    for (const char *name : {"zero.zff", "zero.zfs", "zero.json"}) {
        // Any old link is removed first, since QFile::link does not replace an existing file.
        QFile::remove(m_dir.filePath(QLatin1String(name)));
        QVERIFY(QFile::link(QStringLiteral("/dev/zero"), m_dir.filePath(QLatin1String(name))));
    }
    const QString fifo = m_dir.filePath(QStringLiteral("fifo.json"));
    QFile::remove(fifo);
    // The FIFO is made readable and writable by its owner only. The test stops if mkfifo fails.
    QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);

    QTest::newRow("recipe: /dev/zero") << QStringList{"run", "--demo", "/dev/zero"} << QString()
                                       << int(FileNotLoadable) << "not a recipe: it holds more";
    QTest::newRow("recipe linked to /dev/zero")
        << QStringList{"run", "--demo", m_dir.filePath("zero.json")} << QString()
        << int(FileNotLoadable) << "not a recipe: it holds more";
    QTest::newRow("firmware file linked to /dev/zero")
        << QStringList{"flash", "--demo", "--verbose", m_dir.filePath("zero.zff")} << QString()
        << int(FileNotLoadable) << "too large for a firmware file: it holds more";
    // A parameter file is limited to 1048576 bytes, and the error says so.
    QTest::newRow("parameter file linked to /dev/zero")
        << QStringList{"params", "write", "--demo", "--verbose", m_dir.filePath("zero.zfs")}
        << QString() << int(FileNotLoadable) << "holds more than 1048576 bytes";
    // A writer that never stops fills the FIFO, so the recipe is refused for its size.
    QTest::newRow("recipe from a FIFO that does not end")
        << QStringList{"run", "--demo", fifo} << "(fifo)" << int(FileNotLoadable)
        << "not a recipe: it holds more";
    // The same FIFO without a writer gives no data, and the recipe is refused as not JSON.
    QTest::newRow("recipe from a FIFO nobody writes")
        << QStringList{"run", "--demo", fifo} << QString() << int(FileNotLoadable) << "not JSON";
    // Endless zero bytes on standard input give no admin argument.
    QTest::newRow("admin argument from /dev/zero")
        << QStringList{"info", "--demo", "--admin", "-"} << "/dev/zero" << int(UsageError)
        << "no admin argument";
}

void TestCli::endlessInputsAreRefused()
{
#ifndef Q_OS_UNIX
    QSKIP("/dev/zero and FIFOs are Unix's");
#else
    QFETCH(QStringList, args);
    QFETCH(QString, input);
    QFETCH(int, exitCode);
    QFETCH(QString, message);
    // A writer that never stops, for the FIFO.
    QProcess writer;
    if (input == QLatin1String("(fifo)")) {
        // The shell gets the FIFO's path as $0 and runs yes into it until it is killed.
        writer.start(QStringLiteral("/bin/sh"), {"-c", "exec yes > \"$0\"", args.last()});
        QVERIFY(writer.waitForStarted(10000));
    }
    QProcess cli;
    cli.setProcessEnvironment(cliTestEnvironment());
    // Only the /dev/zero row feeds a file to standard input.
    if (!input.isEmpty() && input != QLatin1String("(fifo)"))
        cli.setStandardInputFile(input);
    cli.start(QStringLiteral(ZEL_CLI_PATH), args);
    const Run run = finishRun(cli);
    // The writer is killed once zel-cli has ended, since it never stops by itself.
    writer.kill();
    writer.waitForFinished();
    // Refused with its reason, not ended by the system for the memory it took.
    QVERIFY2(run.exitCode == exitCode, qPrintable(describe(run)));
    QVERIFY2(run.err.contains(message), qPrintable(describe(run)));
    // None of these runs may send a frame before refusing its input.
    QVERIFY2(!run.err.contains(QLatin1String("Tx:")), qPrintable(run.err));
#endif
}

namespace {
// A key server's client as a script. It gets the nonce last; SIM names the simulated motor,
// which prints the key that motor takes.
QString keyScript(const QTemporaryDir &dir, const QString &name, const QByteArray &body)
{
    const QString path = dir.filePath(name);
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        return QString();
    // The loop "for nonce; do :; done" leaves the last argument in $nonce, so options given before
    // the nonce, such as --token, are skipped.
    f.write("#!/bin/sh\nSIM=\"" ZEL_MOTOR_SIM_PATH "\"\nfor nonce; do :; done\n" + body + "\n");
    f.close();
    // The script is made executable for its owner. The result of setting the permission is not
    // checked.
    f.setPermissions(f.permissions() | QFileDevice::ExeOwner);
    return path;
}

// The process is gone, or a zombie its new parent has not reaped yet.
bool processEnded(const QString &pid)
{
    // When a process's /proc entry is gone, the process has ended.
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return true;
    const QByteArray text = stat.readAll();
    // The state letter follows ") " after the command name. lastIndexOf finds the last ')', so a
    // name that holds ')' does not move it. "Z" marks a zombie.
    return text.mid(text.lastIndexOf(')') + 2, 1) == "Z";
}
} // namespace

void TestCli::keyProgramsThatMisbehave_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<bool>("executed"); // the motor executed the secure command
    QTest::addColumn<QString>("said");  // in the messages
    QTest::addColumn<bool>("leavesPids");
    // The key comes first, so the extra output does not matter, and the command runs.
    QTest::newRow("prints its key, then prints on")
        << QByteArray("\"$SIM\" --unlock-key \"$nonce\"; exec yes") << int(Done) << true
        << "nonce: " << false;
    // yes prints "y" as its first line, which is not a hexadecimal key.
    QTest::newRow("prints without end")
        << QByteArray("exec yes") << int(UsageError) << false
        << "the first line the key program keyserver.sh printed is not a hexadecimal key" << false;
    QTest::newRow("prints without a line end")
        << QByteArray("exec cat /dev/zero") << int(UsageError) << false
        << "the key program keyserver.sh printed more than 4096 bytes without a line end" << false;
    // The script writes down the PID of its background sleep, then its own PID. exec keeps that
    // PID for the last sleep, so both PIDs can be checked after the timeout.
    QTest::newRow("hangs, with a child of its own")
        << QByteArray("sleep 1000 & echo $! > \"$0.pids\"; echo $$ >> \"$0.pids\"; exec sleep 1000")
        << int(MotorRefused) << false
        << "the key program keyserver.sh gave no key within 1 s; it was stopped, with everything "
           "it started"
        << true;
    // A failing key program is named with its exit code.
    QTest::newRow("fails") << QByteArray("echo 'no such unit' >&2; exit 3") << int(UsageError)
                           << false << "the key program keyserver.sh failed (exit 3)" << false;
}

void TestCli::keyProgramsThatMisbehave()
{
    QFETCH(QByteArray, body);
    QFETCH(int, exitCode);
    QFETCH(bool, executed);
    QFETCH(QString, said);
    QFETCH(bool, leavesPids);
    const QString script = keyScript(m_dir, QStringLiteral("keyserver.sh"), body);
    QVERIFY(!script.isEmpty());
    // Any PID file left by an earlier row is removed, so the hanging row reads only its own.
    QFile::remove(script + QStringLiteral(".pids"));
    std::unique_ptr<RecordStore> store = RecordStore::sqlite(
        m_dir.filePath(QStringLiteral("key-%1.sqlite").arg(QTest::currentDataTag())));
    CliOptions options = simOptions(false);
    options.records = store.get();
    // A short limit for the program that hangs; the others keep the usual one, as starting the
    // simulator to print a key takes its time on a busy machine.
    if (leavesPids)
        options.keyCommandWaitMs = 1000;
    // A credential of the key server on the program's command line.
    const CliCommands::UnlockKey unlock{QString(), script + QStringLiteral(" --token=S3CRET")};
    QTextStream out(&m_out);
    QTextStream err(&m_err);
    HangGuard guard(60, QTest::currentDataTag());
    const int code = CliCommands::secure(options, 0, unlock, out, err);
    out.flush();
    err.flush();
    QVERIFY2(code == exitCode, qPrintable(QStringLiteral("exit %1\n%2").arg(code).arg(m_err)));
    QVERIFY2(m_err.contains(said), qPrintable(m_err));
    QCOMPARE(m_motor->performedSecureCommands().size(), executed ? 1 : 0);
    QTRY_COMPARE(m_motor->mode(), MotorSimulator::Mode::Application);
    // Neither what zel-cli says nor its record holds the program's arguments.
    QVERIFY2(!m_err.contains(QLatin1String("S3CRET")), qPrintable(m_err));
    const auto records = store->history({std::nullopt, 0});
    // Every row leaves exactly one record, including those whose key program failed.
    QVERIFY(records && records->size() == 1);
    QVERIFY2(!records->first().reason.contains(QLatin1String("S3CRET")),
             qPrintable(records->first().reason));
    // The record's reason must contain the message up to its first ';'. A row whose command was
    // executed is exempt.
    QVERIFY2(records->first().reason.contains(said.section(QLatin1Char(';'), 0, 0)) || executed,
             qPrintable(records->first().reason));
    if (!leavesPids)
        return;
    // The program and the child it started are both stopped.
    QFile pids(script + QStringLiteral(".pids"));
    QVERIFY(pids.open(QIODevice::ReadOnly));
    // Exactly two PIDs: the background sleep and the script itself.
    const QStringList started = QString::fromLatin1(pids.readAll()).split('\n', Qt::SkipEmptyParts);
    QCOMPARE(started.size(), 2);
    for (const QString &pid : started)
        QTRY_VERIFY2(processEnded(pid), qPrintable(pid));
}

void TestCli::usageErrorsAreShort_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("error");    // the first line
    QTest::addColumn<QString>("usage");    // the second
    QTest::addColumn<QString>("helpLine"); // the third
    // The general usage line is shared by the rows that name no single command.
    const QString overview = QStringLiteral("Usage: zel-cli <command> [options]");
    QTest::newRow("no command") << QStringList()
                                << "zel-cli: no command given; the commands: detect, info, flash"
                                << overview << "see zel-cli help";
    QTest::newRow("a letter left out") << QStringList{"flsh", "--demo", SampleZff}
                                       << "zel-cli: unknown command flsh; did you mean flash?"
                                       << overview << "see zel-cli help flash";
    QTest::newRow("two letters swapped")
        << QStringList{"histroy"} << "zel-cli: unknown command histroy; did you mean history?"
        << overview << "see zel-cli help history";
    QTest::newRow("two-word command, first word misspelt")
        << QStringList{"prams", "read", ParamsZfs}
        << "zel-cli: unknown command prams; did you mean params read?" << overview
        << "see zel-cli help params read";
    QTest::newRow("nothing near") << QStringList{"erase"}
                                  << "zel-cli: unknown command erase; the commands: detect, info"
                                  << overview << "see zel-cli help";
    QTest::newRow("params, second word misspelt")
        << QStringList{"params", "raed", ParamsZfs}
        << "zel-cli: params takes read, write, save or diff; did you mean params read?"
        << "Usage: zel-cli params read|write|save|diff [options] FILE"
        << "see zel-cli help params";
    QTest::newRow("params alone") << QStringList{"params"}
                                  << "zel-cli: params takes read, write, save or diff"
                                  << "Usage: zel-cli params read|write|save|diff [options] FILE"
                                  << "see zel-cli help params";
    // An unknown option names the nearest one and what the command takes.
    QTest::newRow("option misspelt")
        << QStringList{"flash", "--no-upgarde", "--demo", SampleZff}
        << "zel-cli: unknown option --no-upgarde (did you mean --no-upgrade?); flash takes "
           "--no-upgrade, --reboot-wait, --line-db, --trace, and the common options --plugin"
        << "Usage: zel-cli flash [options] FILE"
        << "see zel-cli help flash";
    QTest::newRow("another command's option")
        << QStringList{"info", "--probe", "--demo"}
        << "zel-cli: unknown option --probe; info takes --format, --trace, and the common options "
           "--plugin, --interface"
        << "Usage: zel-cli info [options]"
        << "see zel-cli help info";
    // An option before the command is checked against the global options.
    QTest::newRow("unknown option before the command")
        << QStringList{"--dmeo", "info"}
        << "zel-cli: unknown option --dmeo before the command (did you mean --demo?)" << overview
        << "see zel-cli help";
    QTest::newRow("option without its value")
        << QStringList{"info", "--plugin"} << "zel-cli: Missing value after '--plugin'."
        << "Usage: zel-cli info [options]"
        << "see zel-cli help info";
    QTest::newRow("file missing") << QStringList{"flash", "--demo"}
                                  << "zel-cli: flash takes one FILE"
                                  << "Usage: zel-cli flash [options] FILE"
                                  << "see zel-cli help flash";
    QTest::newRow("file too many") << QStringList{"info", "--demo", "extra.zff"}
                                   << "zel-cli: info takes no file (given: extra.zff)"
                                   << "Usage: zel-cli info [options]"
                                   << "see zel-cli help info";
}

void TestCli::usageErrorsAreShort()
{
    QFETCH(QStringList, args);
    QFETCH(QString, error);
    QFETCH(QString, usage);
    QFETCH(QString, helpLine);
    const Run run = runCli(args);
    QVERIFY2(run.exitCode == UsageError, qPrintable(describe(run)));
    // The error, the usage line and where to read on: the line that matters stays in sight.
    const QStringList lines = run.err.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // Exactly three non-empty lines: the error, the usage line, and where to read on.
    QVERIFY2(lines.size() == 3, qPrintable(describe(run)));
    QVERIFY2(lines.at(0).startsWith(error), qPrintable(describe(run)));
    QCOMPARE(lines.at(1), usage);
    QCOMPARE(lines.at(2), helpLine);
    QVERIFY2(run.out.isEmpty(), qPrintable(describe(run)));
    // The help it points at is there.
    const Run help = runCli(helpLine.mid(int(qstrlen("see zel-cli "))).split(QLatin1Char(' ')));
    // The help that the error points to must exist and start with its usage line.
    QVERIFY2(help.exitCode == Done && help.out.startsWith(QLatin1String("Usage: zel-cli")),
             qPrintable(describe(help)));
}

void TestCli::downloadSaysWhatItSends_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<qint64>("imageBytes"); // the image in the file
    QTest::addColumn<bool>("admin");
    QFileInfo zff(SampleZff);
    QFileInfo bin(Examples + QStringLiteral("/sample-firmware.bin"));
    // For a .zff file the image is the file minus its header.
    QTest::newRow("encrypted file, after its header")
        << zff.filePath() << zff.size() - ZFT_File_Header_t::Size << false;
    // A plain .bin file is the image itself, and it needs admin.
    QTest::newRow("plain image") << bin.filePath() << bin.size() << true;
}

void TestCli::downloadSaysWhatItSends()
{
    QFETCH(QString, file);
    QFETCH(qint64, imageBytes);
    QFETCH(bool, admin);
    QStringList env;
    if (admin)
        env << QStringLiteral("ZEL_ADMIN=") + AdminAccess::password();
    // The count is what goes out: the image past the bootloader's area, not the file's size.
    const qint64 sent = imageBytes - qint64(FirmwareFile::ApplicationOffset);
    // The number expected must be positive and less than a tenth of the image, so a count of the
    // whole file cannot pass by accident.
    QVERIFY(sent > 0 && sent < imageBytes / 10);
    // --no-upgrade ends the run after the download, which is the part whose message is checked.
    const Run run = runCli({"flash", "--demo", "--no-upgrade", file}, QString(), env);
    QVERIFY2(run.exitCode == Done, qPrintable(describe(run)));
    const QString said =
        QStringLiteral("Downloading %1 bytes to the motor: the application part of "
                       "the %2-byte image; its first 131072 bytes, the "
                       "bootloader's area, are never sent")
            .arg(sent)
            .arg(imageBytes);
    QVERIFY2(run.err.contains(said), qPrintable(said + QStringLiteral("\n") + describe(run)));
}

void TestCli::noAdapterSaysWhatToGive_data()
{
    QTest::addColumn<QStringList>("args");
    // The default adapter, which a newcomer without one meets first.
    QTest::newRow("PEAK, the default") << QStringList{"info"};
    QTest::newRow("detect, PEAK") << QStringList{"detect"};
    QTest::newRow("SocketCAN interface that is not there")
        << QStringList{"info", "--plugin", "socketcan", "--interface", "nosuchcan"};
}

void TestCli::noAdapterSaysWhatToGive()
{
    QFETCH(QStringList, args);
    const Run run = runCli(args);
    QVERIFY2(run.exitCode == NoAdapter, qPrintable(describe(run)));
    // zel-cli's own message comes first: Qt's plugin warnings, which say the same, are not shown.
    QVERIFY2(run.err.startsWith(QLatin1String("zel-cli: ")), qPrintable(describe(run)));
    QVERIFY2(!run.err.contains(QLatin1String("qt.canbus")), qPrintable(describe(run)));
    // The shared-library error may appear once, but not once for every attempt.
    QVERIFY2(run.err.count(QLatin1String("cannot open shared object file")) <= 1,
             qPrintable(describe(run)));
    // The advice names what to give on this command line, not the window's environment.
    QVERIFY2(run.err.contains(QLatin1String("--plugin")) &&
                 run.err.contains(QLatin1String("--interface")) &&
                 run.err.contains(QLatin1String("--demo")),
             qPrintable(describe(run)));
    // The advice may not mention the ZEL_CAN_ variables, which are the window's settings.
    QVERIFY2(!run.err.contains(QLatin1String("ZEL_CAN_")), qPrintable(describe(run)));
}

// QTEST_GUILESS_MAIN runs the tests under a QCoreApplication with no widgets. The commands that
// run in this process use its event loop through the QTRY checks and their own waits.
QTEST_GUILESS_MAIN(TestCli)
#include "tst_cli.moc"
