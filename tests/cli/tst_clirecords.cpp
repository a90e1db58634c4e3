// zel-cli's unit records: each job that writes to a motor leaves one record, also when it fails
// or is cut short; a line database that cannot take it stops the job before the motor hears
// anything (exit 8), a station's record file that cannot only warns; the line database chosen by
// --line-db, ZEL_LINE_DB or the station's settings; zel-cli history in its three formats; and
// the serials: 64-bit end to end, taken once the motor answered, from the line or the station's
// counter, which zel-cli processes and the window share.
#include "clicommands.h"
#include "cliprocess.h"
#include "clirecords.h"
#include "hangguard.h"
#include "motorsimulator.h"
#include "pgserver.h"
#include "productioninfo.h"
#include "recordsconfig.h"
#include "recordstore.h"
#include "serials.h"
#include "simcanbus.h"
#include "smalldisk.h"
#include "unitjob.h"
#include "zelparamfile.h"

#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSettings>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>

Q_DECLARE_METATYPE(UnitRecord::Result)

namespace {

const QString Examples = QStringLiteral(ZEL_EXAMPLES_DIR);
const QString SampleZff = Examples + QStringLiteral("/sample-firmware.zff");
const QString ParamsZfs = Examples + QStringLiteral("/motor-parameters.zfs");

QString sha256Of(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return QString();
    return QString::fromLatin1(
        QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha256).toHex());
}

using Run = CliRun;

enum class Cut { None, Interrupt, Silent, Refused };

} // namespace

class TestCliRecords : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void jobsAreRecorded_data();
    void jobsAreRecorded();
    void recordThatCannotBeWrittenStopsTheJob_data();
    void recordThatCannotBeWrittenStopsTheJob();

    void historyFormats();
    void historyLimitIsSaid_data();
    void historyLimitIsSaid();
    void lineDbChoice_data();
    void lineDbChoice();
    void databaseDroppedDuringTheJob();
    void productionWriteTakesTheLinesSerial();
    void exampleRecipeTakesTheLinesNextSerial();
    void largeSerialsFromTheLineDb_data();
    void largeSerialsFromTheLineDb();
    void failedConnectsUseNoSerial_data();
    void failedConnectsUseNoSerial();
    void stationSerialsFromProcessesAndTheWindowAtOnce();
    void stationCounterCarriesOnFromTheOldSetting();
    void recordFileThatFailsWarnsAndTheJobGoesOn();
    void fullDiskWarnsAndTheJobGoesOn();
    void lineDbPasswordKeptOffTheCommandLine_data();
    void lineDbPasswordKeptOffTheCommandLine();
    void passwordOnTheCommandLineBlankedInTheProcessList();

private:
    CliOptions simOptions() const;
    // zel-cli in a station of its own: its data and settings folders in the test's.
    Run runCli(const QStringList &args, const QProcessEnvironment &extra = QProcessEnvironment());
    QProcessEnvironment stationEnvironment() const;
    QString stationRecordFile() const;
    QString stationSettingsFile() const;
    PgServer &server();
    // A new database on the test's server; its URL.
    QString lineDatabase(const QString &name);

    std::unique_ptr<MotorSimulator> m_motor;
    std::unique_ptr<RecordStore> m_store;
    std::unique_ptr<PgServer> m_server;
    QTemporaryDir m_dir;
    QString m_out;
    QString m_err;
    int m_databases = 0;
};

void TestCliRecords::initTestCase()
{
    QVERIFY(m_dir.isValid());
    qunsetenv("ZEL_LINE_DB");
}

void TestCliRecords::init()
{
    SimCanBus::resetAll();
    m_motor = std::make_unique<MotorSimulator>();
    m_motor->setPlugin(QStringLiteral("simcan"));
    m_motor->setInterface(QStringLiteral("rec0"));
    m_motor->setProductionInfo("ZelDriveA7 1.4.2 (01 Dec 2026) S00000042");
    QVERIFY(m_motor->start());
    static int n = 0;
    m_store = RecordStore::sqlite(m_dir.filePath(QStringLiteral("records%1.sqlite").arg(++n)));
    QDir(m_dir.filePath(QStringLiteral("station"))).removeRecursively();
    m_out.clear();
    m_err.clear();
}

void TestCliRecords::cleanup()
{
    m_motor.reset();
    m_store.reset();
}

PgServer &TestCliRecords::server()
{
    if (!m_server) {
        m_server = std::make_unique<PgServer>();
        if (!m_server->start())
            qWarning() << m_server->error();
    }
    return *m_server;
}

CliOptions TestCliRecords::simOptions() const
{
    CliOptions options;
    options.plugin = QStringLiteral("simcan");
    options.interface = QStringLiteral("rec0");
    options.records = m_store.get();
    options.station = QStringLiteral("bench 3");
    options.timing.downloadAckMs = 300;
    options.timing.parameterWriteMs = 300;
    return options;
}

QProcessEnvironment TestCliRecords::stationEnvironment() const
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char *name : {"ZEL_CAN_PLUGIN", "ZEL_CAN_INTERFACE", "ZEL_LINE_DB"})
        env.remove(QString::fromLatin1(name));
    env.insert(QStringLiteral("XDG_DATA_HOME"), m_dir.filePath(QStringLiteral("station/data")));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), m_dir.filePath(QStringLiteral("station/config")));
    return env;
}

QString TestCliRecords::stationRecordFile() const
{
    return m_dir.filePath(QStringLiteral("station/data/ZEL/flash/unit-records.sqlite"));
}

QString TestCliRecords::stationSettingsFile() const
{
    return m_dir.filePath(QStringLiteral("station/config/ZEL/flash.conf"));
}

QString TestCliRecords::lineDatabase(const QString &name)
{
    PgServer &pg = server();
    if (!pg.running())
        return QString();
    const QString database = QStringLiteral("%1%2").arg(name).arg(++m_databases);
    if (!pg.createDatabase(database)) {
        qWarning() << pg.error();
        return QString();
    }
    return pg.url(database);
}

Run TestCliRecords::runCli(const QStringList &args, const QProcessEnvironment &extra)
{
    QProcess cli;
    QProcessEnvironment env = stationEnvironment();
    env.insert(extra);
    cli.setProcessEnvironment(env);
    cli.start(QStringLiteral(ZEL_CLI_PATH), args);
    return finishRun(cli);
}

void TestCliRecords::jobsAreRecorded_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<int>("cut");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<UnitRecord::Result>("result");
    QTest::addColumn<QString>("reason");
    QTest::addColumn<QString>("after"); // the application read after the job; empty: not read

    const QString updated = QStringLiteral("ZelDriveA7 2.5.0");
    QTest::newRow("flash") << "flash" << int(Cut::None) << int(Done) << UnitRecord::Result::Done
                           << "application: ZelDriveA7 2.5.0" << updated;
    QTest::newRow("flash, download only") << "flash --no-upgrade" << int(Cut::None) << int(Done)
                                          << UnitRecord::Result::Done << "downloaded, not upgraded"
                                          << "";
    QTest::newRow("flash, the motor stops answering")
        << "flash" << int(Cut::Silent) << int(MotorSilent) << UnitRecord::Result::Failed
        << "the download failed (no reply within 300 ms)"
        << "";
    QTest::newRow("flash, Ctrl-C during the download")
        << "flash" << int(Cut::Interrupt) << int(Interrupted) << UnitRecord::Result::CutShort
        << "interrupted; the motor's application is erased"
        << "";
    QTest::newRow("flash, the motor refuses the upgrade")
        << "flash" << int(Cut::Refused) << int(MotorRefused) << UnitRecord::Result::Failed
        << "refused"
        << "";
    QTest::newRow("params write") << "params write" << int(Cut::None) << int(Done)
                                  << UnitRecord::Result::Done << "parameters written"
                                  << "";
    QTest::newRow("params write, the motor does not answer")
        << "params write" << int(Cut::Silent) << int(MotorSilent) << UnitRecord::Result::Failed
        << "Failed to write parameters to motor!"
        << "";
}

void TestCliRecords::jobsAreRecorded()
{
    QFETCH(QString, command);
    QFETCH(int, cut);
    QFETCH(int, exitCode);
    QFETCH(UnitRecord::Result, result);
    QFETCH(QString, reason);
    QFETCH(QString, after);
    HangGuard guard(60, QTest::currentDataTag());
    const bool firmware = command.startsWith(QLatin1String("flash"));
    const CmdType written = firmware ? CMD_TYPE_PROGRAM_FLASH : CMD_TYPE_PARAMETER_WRITE;
    if (Cut(cut) == Cut::Silent)
        m_motor->setFault(MotorSimulator::Fault::NoReply, written, firmware ? 3 : 0);
    if (Cut(cut) == Cut::Refused)
        m_motor->setCommandError(CMD_TYPE_UPGRADE_APPLICATION, Frame::CMD_ERROR_CRC);
    QObject watch;
    int chunks = 0;
    if (Cut(cut) == Cut::Interrupt)
        connect(SimCanBus::bus(QStringLiteral("rec0")), &SimCanBus::frameOnBus, &watch,
                [&](const QCanBusFrame &frame) {
                    const QByteArray p = frame.payload();
                    if (p.size() >= 5 && quint8(p[0]) == 0xA3 &&
                        quint8(p[4]) == CMD_TYPE_PROGRAM_FLASH && ++chunks == 3)
                        QTimer::singleShot(0, &watch, [] { ::raise(SIGINT); });
                });

    const QString applicationBefore = QString::fromLatin1(m_motor->applicationVersion());
    QTextStream out(&m_out);
    QTextStream err(&m_err);
    const QString file = firmware ? SampleZff : ParamsZfs;
    const int code =
        firmware ? CliCommands::flash(simOptions(), file,
                                      !command.contains(QLatin1String("no-upgrade")), 0, out, err)
                 : CliCommands::paramsWrite(simOptions(), file, false, out, err);
    out.flush();
    err.flush();
    QVERIFY2(code == exitCode, qPrintable(m_err));

    const auto records = m_store->history({});
    QVERIFY(records);
    QCOMPARE(records->size(), 1);
    const UnitRecord &r = records->at(0);
    QCOMPARE(r.job, firmware ? UnitRecord::Job::Firmware : UnitRecord::Job::Parameters);
    QCOMPARE(r.result, result);
    QVERIFY2(r.reason.contains(reason), qPrintable(r.reason));
    // The reason is what zel-cli said, without its name.
    QVERIFY(!r.reason.startsWith(QLatin1String("zel-cli")));
    QCOMPARE(r.frontEnd, QStringLiteral("zel-cli"));
    QCOMPARE(r.station, QStringLiteral("bench 3"));
    QCOMPARE(r.adapter, QStringLiteral("simcan rec0"));
    QVERIFY(!r.admin);
    QCOMPARE(r.fileName, QFileInfo(file).absoluteFilePath());
    QCOMPARE(r.fileSha256, sha256Of(file));
    QCOMPARE(r.before.application, applicationBefore);
    QCOMPARE(r.before.bootloader, QString::fromLatin1(m_motor->bootloaderVersion()));
    QCOMPARE(r.before.productionInfo, QStringLiteral("ZelDriveA7 1.4.2 (01 Dec 2026) S00000042"));
    QCOMPARE(r.serial, std::optional<qint64>(42));
    QCOMPARE(r.after.application, after);
    QVERIFY(r.startedUtc.isValid() && r.finishedUtc >= r.startedUtc);
}

void TestCliRecords::recordThatCannotBeWrittenStopsTheJob_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<QString>("location"); // a line database URL, or a record file's path
    QTest::addColumn<QString>("message");
    const QString down =
        QStringLiteral("postgresql://line:pw@127.0.0.1:%1/records").arg(PgServer::freePort());
    QTest::newRow("flash, line database down") << "flash" << down << "is not reachable";
    QTest::newRow("upgrade, line database down") << "upgrade" << down << "is not reachable";
    QTest::newRow("params write, line database down")
        << "params write" << down << "is not reachable";
    QTest::newRow("flash, URL that does not parse") << "flash"
                                                    << "postgresql://line@:5432/records"
                                                    << "names no host";
    // A station's own record file that fails does not stop a job: see
    // recordFileThatFailsWarnsAndTheJobGoesOn.
}

void TestCliRecords::recordThatCannotBeWrittenStopsTheJob()
{
    QFETCH(QString, command);
    QFETCH(QString, location);
    QFETCH(QString, message);
    m_store = RecordStore::lineDb(location);
    SimCanBus *bus = SimCanBus::bus(QStringLiteral("rec0"));
    bus->setRecording(true);
    QTextStream out(&m_out);
    QTextStream err(&m_err);
    HangGuard guard(60, QTest::currentDataTag());
    const int code = command == QLatin1String("flash")
                         ? CliCommands::flash(simOptions(), SampleZff, true, 0, out, err)
                     : command == QLatin1String("upgrade")
                         ? CliCommands::upgrade(simOptions(), SampleZff, 0, out, err)
                         : CliCommands::paramsWrite(simOptions(), ParamsZfs, false, out, err);
    out.flush();
    err.flush();
    QCOMPARE(code, int(RecordsUnavailable));
    QVERIFY2(m_err.startsWith(QLatin1String("zel-cli: the job was not started: its record cannot "
                                            "be written: ")) &&
                 m_err.contains(message),
             qPrintable(m_err));
    QVERIFY(!m_err.contains(QLatin1String(":pw@")));
    // Not a frame: the motor never heard of the job.
    QCOMPARE(bus->records().size(), 0);
    QVERIFY(m_out.isEmpty());
}

void TestCliRecords::historyFormats()
{
    // Two jobs at the station, then its history.
    Run run = runCli({"flash", "--demo", "--reboot-wait", "0", SampleZff});
    QVERIFY2(run.exitCode == Done, qPrintable(describe(run)));
    run = runCli({"params", "write", "--demo", "/no/such/file.zfs"});
    QVERIFY2(run.exitCode == FileNotLoadable, qPrintable(describe(run)));

    run = runCli({"history", "--format", "json"});
    QVERIFY2(run.exitCode == Done, qPrintable(describe(run)));
    const QJsonArray array = QJsonDocument::fromJson(run.out.toUtf8()).array();
    QCOMPARE(array.size(), 2);
    const QJsonObject newest = array.at(0).toObject();
    QCOMPARE(newest.value("job").toString(), QStringLiteral("parameters"));
    QCOMPARE(newest.value("result").toString(), QStringLiteral("refused"));
    QCOMPARE(newest.value("reason").toString(), QStringLiteral("/no/such/file.zfs: no such file"));
    const QJsonObject flash = array.at(1).toObject();
    QCOMPARE(flash.value("result").toString(), QStringLiteral("done"));
    QCOMPARE(flash.value("application_after").toString(), QStringLiteral("ZelDriveA7 2.5.0"));
    QCOMPARE(flash.value("file_sha256").toString(), sha256Of(SampleZff));
    QCOMPARE(flash.value("adapter").toString(), QStringLiteral("simcan (zel-cli --demo)"));
    QCOMPARE(flash.value("station").toString(), QSysInfo::machineHostName());
    QVERIFY(flash.value("serial").isNull());
    QVERIFY2(run.err.contains(QStringLiteral("2 records from %1").arg(stationRecordFile())),
             qPrintable(run.err));

    run = runCli({"history", "--format", "csv", "--limit", "1"});
    QVERIFY2(run.exitCode == Done, qPrintable(describe(run)));
    const QStringList lines = run.out.split('\n', Qt::SkipEmptyParts);
    QCOMPARE(lines.size(), 2);
    QVERIFY(lines[0].startsWith(QLatin1String("started_utc,finished_utc,station,")));
    QVERIFY2(lines[1].contains(QLatin1String(",parameters,")) &&
                 lines[1].contains(QLatin1String(",refused,")),
             qPrintable(lines[1]));

    run = runCli({"history"});
    QVERIFY2(run.exitCode == Done, qPrintable(describe(run)));
    QVERIFY(run.out.startsWith(QLatin1String("Started (UTC)")));
    QVERIFY(run.out.contains(QLatin1String("sample-firmware.zff")));
    // A unit the station never saw, and a serial that is not one.
    run = runCli({"history", "--serial", "S00000042"});
    QVERIFY2(run.exitCode == Done && run.out.split('\n', Qt::SkipEmptyParts).size() == 1,
             qPrintable(describe(run)));
    run = runCli({"history", "--serial", "forty-two"});
    QVERIFY2(run.exitCode == UsageError && run.err.contains(QLatin1String("not a serial number")),
             qPrintable(describe(run)));
}

void TestCliRecords::historyLimitIsSaid_data()
{
    QTest::addColumn<QStringList>("limit");
    QTest::addColumn<int>("rows");     // JSON records on standard output
    QTest::addColumn<QString>("said"); // after "N records from FILE" on standard error
    QTest::addColumn<QString>("notSaid");
    // 0 keeps meaning all, as the help has always said and scripts rely on; now it is said too.
    QTest::newRow("0: all, said") << QStringList{"--limit", "0"} << 3
                                  << " (all of them: --limit 0 sets no limit)"
                                  << "left out";
    QTest::newRow("fewer than there are: the rest said left out")
        << QStringList{"--limit", "2"} << 2
        << "; older ones are left out (--limit N shows more, --limit 0 all)"
        << "all of them";
    QTest::newRow("exactly as many as there are")
        << QStringList{"--limit", "3"} << 3 << QString() << "left out";
    QTest::newRow("the default, more than there are")
        << QStringList() << 3 << QString() << "left out";
}

void TestCliRecords::historyLimitIsSaid()
{
    QFETCH(QStringList, limit);
    QFETCH(int, rows);
    QFETCH(QString, said);
    QFETCH(QString, notSaid);
    // Three records: a parameter write refused for its missing file, three times.
    for (int i = 0; i < 3; ++i) {
        const Run run = runCli({"params", "write", "--demo", "/no/such/file.zfs"});
        QVERIFY2(run.exitCode == FileNotLoadable, qPrintable(describe(run)));
    }
    const Run run = runCli(QStringList{"history", "--format", "json"} + limit);
    QVERIFY2(run.exitCode == Done, qPrintable(describe(run)));
    // Standard output is what it always was: the records, nothing more.
    QCOMPARE(QJsonDocument::fromJson(run.out.toUtf8()).array().size(), rows);
    const QString count =
        QStringLiteral("%1 records from %2%3\n").arg(rows).arg(stationRecordFile(), said);
    QVERIFY2(run.err.contains(count), qPrintable(count + QStringLiteral("\n") + describe(run)));
    QVERIFY2(!run.err.contains(notSaid), qPrintable(describe(run)));
}

void TestCliRecords::lineDbChoice_data()
{
    QTest::addColumn<QString>("chosenBy"); // the one of the three that names the line database
    QTest::newRow("--line-db over the others") << "option";
    QTest::newRow("ZEL_LINE_DB over the settings") << "environment";
    QTest::newRow("the station's settings") << "settings";
}

void TestCliRecords::productionWriteTakesTheLinesSerial()
{
    PgServer &pg = server();
    QVERIFY2(pg.running(), qPrintable(pg.error()));
    const QString database = QStringLiteral("production%1").arg(++m_databases);
    QVERIFY(pg.createDatabase(database));
    const QString url = pg.url(database);
    const QStringList write{"production", "write",      "--demo",    "--date", "2026-12-01",
                            "--name",     "ZelDriveA7", "--line-db", url};
    // Each write takes the line's next serial: two units, two serials, one after the other.
    QStringList written;
    for (int unit = 0; unit < 2; ++unit) {
        const Run run = runCli(write);
        QVERIFY2(run.exitCode == Done, qPrintable(describe(run)));
        written << run.out.trimmed();
    }
    // --next is the line's next too.
    const Run next = runCli(write + QStringList{"--next"});
    QVERIFY2(next.exitCode == Done, qPrintable(describe(next)));
    written << next.out.trimmed();
    // The station's own serial is not the line's: a given one is refused before anything starts.
    const Run given = runCli(write + QStringList{"--serial", "5"});
    QVERIFY2(given.exitCode == UsageError &&
                 given.err.contains(QLatin1String("the line database hands out the serial "
                                                  "numbers: no --serial")),
             qPrintable(describe(given)));

    auto line = RecordStore::lineDb(url);
    const auto records = line->history({});
    QVERIFY2(records, qPrintable(line->error()));
    QCOMPARE(records->size(), 3);
    const qint64 first = records->at(2).serial.value_or(-1);
    QVERIFY(first >= 0);
    for (int unit = 0; unit < 3; ++unit) {
        const UnitRecord &r = records->at(2 - unit);
        QCOMPARE(r.serial.value_or(-1), first + unit);
        const QString text = QStringLiteral("ZelDriveA7 (01 Dec 2026) S%1")
                                 .arg(QString::number(first + unit).rightJustified(8, '0'));
        QCOMPARE(r.detail, text);
        QCOMPARE(r.after.productionInfo, text);
        QCOMPARE(written.at(unit), QStringLiteral("production info written: ") + text);
    }
}

void TestCliRecords::exampleRecipeTakesTheLinesNextSerial()
{
    const QString url = lineDatabase(QStringLiteral("recipe"));
    QVERIFY(!url.isEmpty());
    // The line carries on from 4294967301: beyond 32 bits.
    auto line = RecordStore::lineDb(url);
    QVERIFY2(line->open(), qPrintable(line->error()));
    QVERIFY2(server().execute({QStringLiteral("UPDATE line_serial SET next_serial = 4294967301")},
                              url.section(QLatin1Char('/'), -1)),
             qPrintable(server().error()));
    // The shipped recipe, as it is: its production step says "next": true.
    const Run run =
        runCli({"run", "--demo", Examples + QStringLiteral("/line-recipe.json"), "--line-db", url});
    QVERIFY2(run.exitCode == Done && run.out.startsWith(QLatin1String("PASS ")),
             qPrintable(describe(run)));
    const auto records = line->history({});
    QVERIFY2(records, qPrintable(line->error()));
    QCOMPARE(records->size(), 3);
    const UnitRecord &production = records->at(0);
    QCOMPARE(production.job, UnitRecord::Job::Production);
    QCOMPARE(production.result, UnitRecord::Result::Done);
    QCOMPARE(production.serial, std::optional<qint64>(Q_INT64_C(4294967301)));
    QVERIFY2(production.after.productionInfo.endsWith(QLatin1String(") S4294967301")),
             qPrintable(production.after.productionInfo));
    QCOMPARE(line->nextSerial(), std::optional<qint64>(Q_INT64_C(4294967302)));
}

void TestCliRecords::largeSerialsFromTheLineDb_data()
{
    QTest::addColumn<qint64>("next"); // the line's next serial
    QTest::addColumn<int>("exitCode");
    QTest::newRow("2^31") << Q_INT64_C(2147483648) << int(Done);
    QTest::newRow("2^32 + 5") << Q_INT64_C(4294967301) << int(Done);
    QTest::newRow("the largest, 18 digits") << ProductionInfo::MaxSerial << int(Done);
    QTest::newRow("one beyond") << ProductionInfo::MaxSerial + 1 << int(GateRefused);
}

void TestCliRecords::largeSerialsFromTheLineDb()
{
    QFETCH(qint64, next);
    QFETCH(int, exitCode);
    const QString url = lineDatabase(QStringLiteral("large"));
    QVERIFY(!url.isEmpty());
    m_store = RecordStore::lineDb(url);
    QVERIFY2(m_store->open(), qPrintable(m_store->error()));
    QVERIFY2(server().execute({QStringLiteral("UPDATE line_serial SET next_serial = %1").arg(next)},
                              url.section(QLatin1Char('/'), -1)),
             qPrintable(server().error()));
    SimCanBus *bus = SimCanBus::bus(QStringLiteral("rec0"));
    bus->setRecording(true);
    QSettings settings(m_dir.filePath(QStringLiteral("large.ini")), QSettings::IniFormat);
    CliCommands::ProductionWrite write;
    write.name = QStringLiteral("ZelDriveA7");
    write.date = QDate(2026, 12, 1);
    write.next = true;
    QTextStream out(&m_out);
    QTextStream err(&m_err);
    HangGuard guard(60, QTest::currentDataTag());
    const int code = CliCommands::productionWrite(simOptions(), write, settings, out, err);
    out.flush();
    err.flush();
    QVERIFY2(code == exitCode, qPrintable(QStringLiteral("exit %1\n%2").arg(code).arg(m_err)));
    const auto records = m_store->history({});
    QVERIFY(records);
    QCOMPARE(records->size(), 1);
    const UnitRecord &r = records->at(0);
    if (exitCode == Done) {
        // Written and recorded exactly: no digit lost, no sign.
        const QString text = QStringLiteral("ZelDriveA7 (01 Dec 2026) S%1").arg(next);
        QCOMPARE(QString::fromUtf8(m_motor->productionInfo()), text);
        QCOMPARE(m_out.trimmed(), QStringLiteral("production info written: ") + text);
        QCOMPARE(r.serial, std::optional<qint64>(next));
        QCOMPARE(r.detail, text);
        QCOMPARE(r.after.productionInfo, text);
        QCOMPARE(r.result, UnitRecord::Result::Done);
        QCOMPARE(m_store->nextSerial(), std::optional<qint64>(next + 1));
        // The unit is found again by its serial.
        const auto unit = m_store->history({next, 0});
        QVERIFY(unit && unit->size() == 1);
        // JSON gives it exactly, as a number, beyond the 2^53 a double holds too.
        const QString number = QStringLiteral("\"serial\": %1").arg(next);
        QString json;
        QTextStream jsonOut(&json);
        QCOMPARE(CliRecords::history(*m_store, next, 0, CliCommands::Format::Json, jsonOut, err),
                 int(Done));
        jsonOut.flush();
        QVERIFY2(json.contains(number), qPrintable(json));
        QCOMPARE(QJsonDocument::fromJson(json.toUtf8()).array().size(), 1);
        json.clear();
        QCOMPARE(CliCommands::info(simOptions(), jsonOut, err, CliCommands::Format::Json),
                 int(Done));
        jsonOut.flush();
        QVERIFY2(json.contains(number), qPrintable(json));
        return;
    }
    // Refused before anything was sent: not a frame on the bus, the serial not used up.
    QCOMPARE(bus->records().size(), 0);
    QVERIFY2(m_err.contains(QStringLiteral("serial %1 does not fit the production info (at most "
                                           "18 digits)")
                                .arg(next)),
             qPrintable(m_err));
    QCOMPARE(m_motor->productionInfo(), QByteArray("ZelDriveA7 1.4.2 (01 Dec 2026) S00000042"));
    QCOMPARE(m_store->nextSerial(), std::optional<qint64>(next));
    QCOMPARE(r.result, UnitRecord::Result::Refused);
    QVERIFY(!r.serial);
    // A serial given by hand that the string cannot hold is refused as it is read.
    const Run given = runCli({"production", "write", "--demo", "--serial", "1000000000000000000"});
    QVERIFY2(given.exitCode == UsageError &&
                 given.err.contains(QLatin1String("serial 1000000000000000000 does not fit the "
                                                  "production info (at most 18 digits)")),
             qPrintable(describe(given)));
}

void TestCliRecords::failedConnectsUseNoSerial_data()
{
    QTest::addColumn<bool>("line");
    QTest::addColumn<QString>("how");
    QTest::addColumn<int>("exitCode");
    QTest::newRow("station, adapter does not open") << false << "adapter" << int(NoAdapter);
    QTest::newRow("station, no motor answers") << false << "silent" << int(MotorSilent);
    QTest::newRow("line, adapter does not open") << true << "adapter" << int(NoAdapter);
    QTest::newRow("line, no motor answers") << true << "silent" << int(MotorSilent);
}

void TestCliRecords::failedConnectsUseNoSerial()
{
    QFETCH(bool, line);
    QFETCH(QString, how);
    QFETCH(int, exitCode);
    if (line) {
        const QString url = lineDatabase(QStringLiteral("connects"));
        QVERIFY(!url.isEmpty());
        m_store = RecordStore::lineDb(url);
        QVERIFY2(m_store->open(), qPrintable(m_store->error()));
    }
    QSettings settings(
        m_dir.filePath(QStringLiteral("connects-%1.ini").arg(QTest::currentDataTag())),
        QSettings::IniFormat);
    settings.setValue(Serials::SettingsKey, 7);
    const std::optional<qint64> before = Serials::next(*m_store, settings);
    QVERIFY2(before, qPrintable(m_store->error()));
    CliOptions options = simOptions();
    options.timing.readMs = 100;
    options.timing.oldSwitchMs = 100;
    if (how == QLatin1String("adapter"))
        SimCanBus::bus(QStringLiteral("rec0"))->setConnectFailure(125000);
    else
        options.interface = QStringLiteral("nomotor");
    CliCommands::ProductionWrite write;
    write.name = QStringLiteral("ZelDriveA7");
    write.date = QDate(2026, 12, 1);
    write.next = true;
    HangGuard guard(60, QTest::currentDataTag());
    constexpr int Attempts = 5;
    for (int i = 0; i < Attempts; ++i) {
        m_err.clear();
        QTextStream out(&m_out);
        QTextStream err(&m_err);
        const int code = CliCommands::productionWrite(options, write, settings, out, err);
        err.flush();
        QVERIFY2(code == exitCode, qPrintable(QStringLiteral("exit %1\n%2").arg(code).arg(m_err)));
    }
    // Not one serial used up: the next is the one before the attempts.
    QCOMPARE(Serials::next(*m_store, settings), before);
    QCOMPARE(settings.value(Serials::SettingsKey).toLongLong(), 7);
    const auto records = m_store->history({});
    QVERIFY(records);
    QCOMPARE(records->size(), Attempts);
    for (const UnitRecord &r : *records) {
        QCOMPARE(r.result, UnitRecord::Result::Failed);
        QVERIFY(!r.serial);
        QVERIFY(r.detail.isEmpty());
    }
    // Then a motor that answers gets the next one.
    SimCanBus::bus(QStringLiteral("rec0"))->setConnectFailure(125000, false);
    QTextStream out(&m_out);
    QTextStream err(&m_err);
    QCOMPARE(CliCommands::productionWrite(simOptions(), write, settings, out, err), int(Done));
    QVERIFY2(
        QString::fromUtf8(m_motor->productionInfo())
            .endsWith(QStringLiteral(") S%1").arg(QString::number(*before).rightJustified(8, '0'))),
        m_motor->productionInfo().constData());
}

void TestCliRecords::stationSerialsFromProcessesAndTheWindowAtOnce()
{
    // The station's old counter, from before the counter moved into its record file.
    QVERIFY(QDir().mkpath(QFileInfo(stationSettingsFile()).path()));
    {
        QSettings settings(stationSettingsFile(), QSettings::IniFormat);
        settings.setValue(Serials::SettingsKey, 100);
    }
    // Two zel-cli loops and the window's own allocation, at the same time, on one station.
    constexpr int Each = 10;
    const QString loop =
        QStringLiteral("for i in $(seq %1); do \"$0\" production write --next --demo --quiet "
                       "--name ZelDriveA7 --date 2026-12-01 || echo \"exit $?\" >&2; done")
            .arg(Each);
    QList<QProcess *> loops;
    for (int i = 0; i < 2; ++i) {
        auto *p = new QProcess(this);
        p->setProcessEnvironment(stationEnvironment());
        p->start(QStringLiteral("sh"), {QStringLiteral("-c"), loop, QStringLiteral(ZEL_CLI_PATH)});
        QVERIFY(p->waitForStarted(10000));
        loops << p;
    }
    // The window takes its serials as its production page does: the same function, on the
    // station's record file and settings (the window's, which zel-cli reads too).
    auto store = RecordStore::sqlite(stationRecordFile());
    QSettings settings(stationSettingsFile(), QSettings::IniFormat);
    QList<qint64> window;
    HangGuard guard(120, "two zel-cli loops and the window");
    const auto running = [&] {
        for (QProcess *p : loops) {
            if (p->state() != QProcess::NotRunning)
                return true;
        }
        return false;
    };
    while (running() || window.size() < 4) {
        UnitRecord r;
        r.station = QStringLiteral("window");
        r.frontEnd = QStringLiteral("window");
        r.job = UnitRecord::Job::Production;
        UnitJob job(*store, r);
        QVERIFY2(job.begin(), qPrintable(job.error()));
        const RecordStore::Allocation taken =
            Serials::take(*store, settings, job.record().uid, 99999999);
        QVERIFY2(taken.status == RecordStore::Allocation::Status::Taken,
                 qPrintable(store->error()));
        window << taken.serial;
        job.record().serial = taken.serial;
        QVERIFY(job.finish(UnitRecord::Result::Done, QStringLiteral("taken")));
        QTest::qWait(30);
    }
    for (QProcess *p : loops) {
        QVERIFY(p->state() == QProcess::NotRunning || p->waitForFinished(120000));
        const QByteArray said = p->readAllStandardError();
        QVERIFY2(p->exitCode() == 0 && said.isEmpty(), said.constData());
    }
    // Every serial once, from the old counter on, and each in its record.
    const auto records = store->history({std::nullopt, 0});
    QVERIFY2(records, qPrintable(store->error()));
    QCOMPARE(records->size(), 2 * Each + window.size());
    QList<qint64> serials;
    for (const UnitRecord &r : *records) {
        QCOMPARE(r.result, UnitRecord::Result::Done);
        QVERIFY(r.serial);
        serials << *r.serial;
    }
    const QSet<qint64> distinct(serials.begin(), serials.end());
    QCOMPARE(distinct.size(), serials.size());
    QCOMPARE(*std::min_element(serials.begin(), serials.end()), 100);
    const qint64 last = *std::max_element(serials.begin(), serials.end());
    QCOMPARE(last, 100 + serials.size() - 1);
    for (const qint64 serial : window)
        QVERIFY(distinct.contains(serial));
    QCOMPARE(Serials::next(*store, settings), std::optional<qint64>(last + 1));
    // The old setting follows the counter.
    settings.sync();
    QCOMPARE(settings.value(Serials::SettingsKey).toLongLong(), last + 1);
    qDeleteAll(loops);
}

void TestCliRecords::stationCounterCarriesOnFromTheOldSetting()
{
    QVERIFY(QDir().mkpath(QFileInfo(stationSettingsFile()).path()));
    const auto setOld = [this](qint64 serial) {
        QSettings settings(stationSettingsFile(), QSettings::IniFormat);
        settings.setValue(Serials::SettingsKey, serial);
    };
    const QStringList next{"production", "write", "--demo", "--next",
                           "--name",     "A",     "--date", "2027-01-01"};
    // A station that kept its counter in the old setting carries on from it.
    setOld(41);
    Run run = runCli(next);
    QVERIFY2(run.exitCode == Done && run.out.contains(QLatin1String("A (01 Jan 2027) S00000041")),
             qPrintable(describe(run)));
    // A serial given by hand, beyond 32 bits: the counter goes on after it.
    run = runCli({"production", "write", "--demo", "--serial", "4294967301", "--name", "A",
                  "--date", "2027-01-01"});
    QVERIFY2(run.exitCode == Done && run.out.contains(QLatin1String("A (01 Jan 2027) S4294967301")),
             qPrintable(describe(run)));
    run = runCli(next);
    QVERIFY2(run.exitCode == Done && run.out.contains(QLatin1String("A (01 Jan 2027) S4294967302")),
             qPrintable(describe(run)));
    // One given by hand below the counter is written, and moves the counter back not.
    run = runCli(
        {"production", "write", "--demo", "--serial", "5", "--name", "A", "--date", "2027-01-01"});
    QVERIFY2(run.exitCode == Done, qPrintable(describe(run)));
    // An old setting lowered (an older tool) is no reason to go back either.
    setOld(3);
    run = runCli(next);
    QVERIFY2(run.exitCode == Done && run.out.contains(QLatin1String("A (01 Jan 2027) S4294967303")),
             qPrintable(describe(run)));
    // Raised (the administrator's way to carry on from a number): taken.
    setOld(Q_INT64_C(5000000000));
    run = runCli(next);
    QVERIFY2(run.exitCode == Done && run.out.contains(QLatin1String("A (01 Jan 2027) S5000000000")),
             qPrintable(describe(run)));
    const auto records = RecordStore::sqlite(stationRecordFile())->history({std::nullopt, 0});
    QVERIFY(records);
    QList<qint64> serials;
    for (const UnitRecord &r : *records)
        serials.prepend(r.serial.value_or(-1));
    QCOMPARE(serials, (QList<qint64>{41, Q_INT64_C(4294967301), Q_INT64_C(4294967302), 5,
                                     Q_INT64_C(4294967303), Q_INT64_C(5000000000)}));
}

void TestCliRecords::recordFileThatFailsWarnsAndTheJobGoesOn()
{
    // A folder where the station's record file should be: no one can write it, root neither.
    QVERIFY(QDir().mkpath(stationRecordFile()));
    QVERIFY(QDir().mkpath(QFileInfo(stationSettingsFile()).path()));
    {
        QSettings settings(stationSettingsFile(), QSettings::IniFormat);
        settings.setValue(Serials::SettingsKey, 7);
    }
    const QString warning = QStringLiteral("zel-cli: warning: the unit records are not kept: the "
                                           "record file %1 cannot be opened")
                                .arg(stationRecordFile());
    // The motor is flashed (a motor without firmware recovered) and its parameters written.
    Run run = runCli({"flash", "--demo", "--reboot-wait", "0", SampleZff});
    QVERIFY2(run.exitCode == Done && run.out.contains(QLatin1String("application: ZelDriveA7 "
                                                                    "2.5.0")),
             qPrintable(describe(run)));
    QVERIFY2(run.err.count(warning) == 1, qPrintable(run.err));
    run = runCli({"params", "write", "--demo", ParamsZfs});
    QVERIFY2(run.exitCode == Done && run.err.count(warning) == 1, qPrintable(describe(run)));
    // A recipe's steps share the warning.
    QTemporaryDir recipeDir;
    QFile recipe(recipeDir.filePath(QStringLiteral("r.json")));
    QVERIFY(recipe.open(QIODevice::WriteOnly));
    recipe.write(QStringLiteral(R"({"name": "no records", "steps": [
        {"step": "flash", "file": "%1"}, {"step": "params write", "file": "%2"}]})")
                     .arg(SampleZff, ParamsZfs)
                     .toUtf8());
    recipe.close();
    run = runCli({"run", "--demo", recipe.fileName()});
    QVERIFY2(run.exitCode == Done && run.err.count(warning) == 1, qPrintable(describe(run)));
    // A serial given by hand is written too.
    run = runCli({"production", "write", "--demo", "--serial", "12", "--name", "A"});
    QVERIFY2(run.exitCode == Done && run.err.count(warning) == 1, qPrintable(describe(run)));
    // The station's next serial is kept in that file: no unique one can be had, so that one job
    // is refused, before anything is sent (the link would name each frame).
    run = runCli({"production", "write", "--demo", "--next", "--name", "A", "--verbose"});
    QVERIFY2(run.exitCode == RecordsUnavailable &&
                 run.err.contains(QStringLiteral("zel-cli: the job was not started: the station's "
                                                 "serial counter is kept in its record file, "
                                                 "which cannot be written: the record file %1 "
                                                 "cannot be opened")
                                      .arg(stationRecordFile())),
             qPrintable(describe(run)));
    QVERIFY2(!run.err.contains(QLatin1String("Tx:")), qPrintable(run.err));
    QVERIFY(run.out.isEmpty());

    // A motor whose download was cut short, waiting in its bootloader: recovered all the same.
    m_motor->eraseApplication();
    m_store = RecordStore::sqlite(stationRecordFile());
    QTextStream out(&m_out);
    QTextStream err(&m_err);
    HangGuard guard(60, "recovery without records");
    const int code = CliCommands::flash(simOptions(), SampleZff, true, 5, out, err);
    out.flush();
    err.flush();
    QVERIFY2(code == Done, qPrintable(m_err));
    QVERIFY(m_motor->hasApplication());
    QCOMPARE(m_motor->applicationVersion(), QByteArray("ZelDriveA7 2.5.0"));
    QVERIFY2(m_err.count(warning) == 1, qPrintable(m_err));
}

void TestCliRecords::fullDiskWarnsAndTheJobGoesOn()
{
    QString why;
    if (!SmallDisk::available(&why))
        QSKIP(qPrintable(why));
    const QString data = m_dir.filePath(QStringLiteral("station/data"));
    QVERIFY(QDir().mkpath(data));
    // The station's data folder on a disk that something else has filled.
    const SmallDisk::Run run = SmallDisk::run(
        data, 64,
        QStringLiteral("dd if=/dev/zero of=\"$DISK/filler\" bs=4k 2>/dev/null\n"
                       "exec \"$@\""),
        {QStringLiteral(ZEL_CLI_PATH), QStringLiteral("flash"), QStringLiteral("--demo"),
         QStringLiteral("--reboot-wait"), QStringLiteral("0"), SampleZff},
        stationEnvironment());
    QVERIFY(run.started);
    QVERIFY2(run.exitCode == Done, run.err.constData());
    QVERIFY2(
        run.err.contains("zel-cli: warning: the unit records are not kept: the record file ") &&
            run.err.contains("the disk is full"),
        run.err.constData());
    QVERIFY2(run.out.contains("application: ZelDriveA7 2.5.0"), run.out.constData());
}

void TestCliRecords::lineDbChoice()
{
    QFETCH(QString, chosenBy);
    PgServer &pg = server();
    QVERIFY2(pg.running(), qPrintable(pg.error()));
    const QString database = QStringLiteral("choice%1").arg(++m_databases);
    QVERIFY(pg.createDatabase(database));
    const QString url = pg.url(database);
    // The ones ranked below the chosen one name a database that does not exist.
    const QString wrong = pg.url(QStringLiteral("nosuchdb"));
    QStringList args{"params", "write", "--demo", ParamsZfs};
    QProcessEnvironment env;
    QFile settings(m_dir.filePath(QStringLiteral("station/config/ZEL/flash.conf")));
    QVERIFY(QDir().mkpath(QFileInfo(settings).path()));
    QVERIFY(settings.open(QIODevice::WriteOnly));
    settings.write(QStringLiteral("[records]\nline_db=%1\nstation=line 2 bench 5\n")
                       .arg(chosenBy == QLatin1String("settings") ? url : wrong)
                       .toUtf8());
    settings.close();
    if (chosenBy == QLatin1String("option"))
        args << "--line-db" << url;
    if (chosenBy != QLatin1String("settings"))
        env.insert(QStringLiteral("ZEL_LINE_DB"),
                   chosenBy == QLatin1String("environment") ? url : wrong);

    Run run = runCli(args, env);
    QVERIFY2(run.exitCode == Done, qPrintable(describe(run)));
    auto line = RecordStore::lineDb(url);
    const auto records = line->history({});
    QVERIFY2(records, qPrintable(line->error()));
    QCOMPARE(records->size(), 1);
    QCOMPARE(records->at(0).station, QStringLiteral("line 2 bench 5"));
    QCOMPARE(records->at(0).result, UnitRecord::Result::Done);
    QVERIFY(!QFile::exists(stationRecordFile()));
    // history reads the same database.
    run = runCli(QStringList{"history", "--format", "csv"} + (chosenBy == QLatin1String("option")
                                                                  ? QStringList{"--line-db", url}
                                                                  : QStringList()),
                 env);
    QVERIFY2(run.exitCode == Done && run.out.split('\n', Qt::SkipEmptyParts).size() == 2,
             qPrintable(describe(run)));
    QVERIFY(run.err.contains(QStringLiteral("1 record from postgresql://zel@127.0.0.1:%1/%2")
                                 .arg(pg.port())
                                 .arg(pg.database(database))));
}

void TestCliRecords::databaseDroppedDuringTheJob()
{
    PgServer &pg = server();
    QVERIFY2(pg.running(), qPrintable(pg.error()));
    QVERIFY(pg.createDatabase(QStringLiteral("dropped")));
    QProcess cli;
    cli.setProcessEnvironment(stationEnvironment());
    cli.start(QStringLiteral(ZEL_CLI_PATH), {"flash", "--demo", "--reboot-wait", "0", "--line-db",
                                             pg.url(QStringLiteral("dropped")), SampleZff});
    QVERIFY(cli.waitForStarted(10000));
    QByteArray err;
    QTRY_VERIFY_WITH_TIMEOUT((err += cli.readAllStandardError()).contains("Downloading"), 20000);
    // The administrator drops the database while the motor is being flashed.
    QVERIFY2(pg.dropDatabase(QStringLiteral("dropped")), qPrintable(pg.error()));
    QVERIFY(cli.waitForFinished(30000));
    err += cli.readAllStandardError();
    // The job itself was done; its record could not be completed, and zel-cli says so.
    QVERIFY2(cli.readAllStandardOutput().contains("application: ZelDriveA7 2.5.0"),
             err.constData());
    QVERIFY2(cli.exitCode() == RecordsUnavailable, err.constData());
    QVERIFY2(err.contains("zel-cli: the job's record could not be completed: the connection was "
                          "lost and cannot be made again: the line database") &&
                 err.contains("does not exist on its server"),
             err.constData());
}

void TestCliRecords::lineDbPasswordKeptOffTheCommandLine_data()
{
    QTest::addColumn<QString>("from"); // where the password comes from
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<bool>("warned"); // about a password in the process list
    QTest::newRow("PGPASSWORD") << "environment" << int(Done) << false;
    QTest::newRow("the password file PGPASSFILE names") << "file" << int(Done) << false;
    QTest::newRow("the terminal, asked") << "terminal" << int(Done) << false;
    QTest::newRow("the URL, with a warning") << "url" << int(Done) << true;
    QTest::newRow("nowhere") << "nowhere" << int(RecordsUnavailable) << false;
}

void TestCliRecords::lineDbPasswordKeptOffTheCommandLine()
{
    QFETCH(QString, from);
    QFETCH(int, exitCode);
    QFETCH(bool, warned);
    PgServer &pg = server();
    QVERIFY2(pg.running(), qPrintable(pg.error()));
    // The name the database has on the server (the run's shared server prefixes it).
    const QString database = pg.database(QStringLiteral("password%1").arg(++m_databases));
    QVERIFY(pg.createDatabase(database));
    const QString withoutPassword = QStringLiteral("postgresql://%1@127.0.0.1:%2/%3")
                                        .arg(QLatin1String(PgServer::User))
                                        .arg(pg.port())
                                        .arg(database);
    const QString url = from == QLatin1String("url") ? pg.url(database) : withoutPassword;
    QProcessEnvironment env;
    // libpq reads ~/.pgpass unless told otherwise: only the row's own source counts.
    const QString passFile = m_dir.filePath(QStringLiteral("pgpass-%1").arg(m_databases));
    env.insert(QStringLiteral("PGPASSFILE"), passFile);
    if (from == QLatin1String("file")) {
        QFile f(passFile);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(QStringLiteral("127.0.0.1:%1:%2:%3:%4\n")
                    .arg(pg.port())
                    .arg(database, QLatin1String(PgServer::User), QLatin1String(PgServer::Password))
                    .toUtf8());
        f.close();
        // libpq ignores a password file others may read.
        QVERIFY(f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner));
    }
    if (from == QLatin1String("environment"))
        env.insert(QStringLiteral("PGPASSWORD"), QLatin1String(PgServer::Password));
    const QStringList args{"params", "write", "--demo", ParamsZfs, "--line-db", url};
    Run run;
    if (from == QLatin1String("terminal")) {
        // On a terminal of its own (script(1) gives it one), zel-cli asks, and the operator types.
        if (QStandardPaths::findExecutable(QStringLiteral("script")).isEmpty())
            QSKIP("script(1) is not installed");
        QStringList command{QStringLiteral(ZEL_CLI_PATH)};
        for (const QString &arg : args)
            command << QLatin1Char('\'') + arg + QLatin1Char('\'');
        QProcess cli;
        QProcessEnvironment full = stationEnvironment();
        full.insert(env);
        cli.setProcessEnvironment(full);
        cli.start(QStringLiteral("script"),
                  {"-qec", command.join(QLatin1Char(' ')), QStringLiteral("/dev/null")});
        QVERIFY(cli.waitForStarted(10000));
        QByteArray said;
        QTRY_VERIFY_WITH_TIMEOUT((said += cli.readAllStandardOutput())
                                     .contains("Password for the "
                                               "line database"),
                                 30000);
        QVERIFY2(said.contains(withoutPassword.toUtf8()), said.constData());
        cli.write(QByteArray(PgServer::Password) + "\n");
        run = finishRun(cli);
        // The typing is not shown.
        QVERIFY2(!run.out.contains(QLatin1String(PgServer::Password)), qPrintable(run.out));
        run.err = QString::fromUtf8(said) + run.out;
    } else {
        run = runCli(args, env);
    }
    QVERIFY2(run.exitCode == exitCode, qPrintable(describe(run)));
    QCOMPARE(run.err.contains(QLatin1String("the --line-db URL holds a password")), warned);
    if (exitCode != Done) {
        QVERIFY2(run.err.contains(QLatin1String("refused the user name or password")),
                 qPrintable(run.err));
        return;
    }
    auto line = RecordStore::lineDb(pg.url(database));
    const auto records = line->history({});
    QVERIFY2(records, qPrintable(line->error()));
    QCOMPARE(records->size(), 1);
    QCOMPARE(records->at(0).result, UnitRecord::Result::Done);
}

void TestCliRecords::passwordOnTheCommandLineBlankedInTheProcessList()
{
#ifndef Q_OS_LINUX
    QSKIP("The process list is read from /proc");
#else
    // A "server" that takes the connection and never answers: zel-cli waits there, long enough
    // to look at what the process list shows of it.
    QTcpServer silent;
    QVERIFY(silent.listen(QHostAddress::LocalHost));
    const QString url = QStringLiteral("postgresql://zel:S3CRET@127.0.0.1:%1/records?connect_"
                                       "timeout=30")
                            .arg(silent.serverPort());
    QProcess cli;
    cli.setProcessEnvironment(stationEnvironment());
    cli.start(QStringLiteral(ZEL_CLI_PATH), {"history", "--line-db", url});
    QVERIFY(cli.waitForStarted(10000));
    QTRY_VERIFY_WITH_TIMEOUT(silent.hasPendingConnections(), 30000);
    QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(cli.processId()));
    QVERIFY(cmdline.open(QIODevice::ReadOnly));
    const QByteArray shown = cmdline.readAll().replace('\0', ' ');
    cli.kill();
    cli.waitForFinished();
    QVERIFY2(!shown.contains("S3CRET"), shown.constData());
    QVERIFY2(shown.contains("postgresql://zel:******@127.0.0.1"), shown.constData());
    QVERIFY(cli.readAllStandardError().contains("the --line-db URL holds a password"));
#endif
}

QTEST_GUILESS_MAIN(TestCliRecords)
#include "tst_clirecords.moc"
