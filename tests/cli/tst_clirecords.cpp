// zel-cli's unit records: each job that writes to a motor leaves one record, also when it fails
// or is cut short; a record database that cannot take it stops the job before the motor hears
// anything (exit 8); the line database chosen by --line-db, ZEL_LINE_DB or the station's
// settings; and zel-cli history in its three formats.
#include "clicommands.h"
#include "cliprocess.h"
#include "clirecords.h"
#include "hangguard.h"
#include "motorsimulator.h"
#include "pgserver.h"
#include "recordsconfig.h"
#include "recordstore.h"
#include "simcanbus.h"
#include "smalldisk.h"
#include "zelparamfile.h"

#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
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
    void lineDbChoice_data();
    void lineDbChoice();
    void databaseDroppedDuringTheJob();
    void productionWriteTakesTheLinesSerial();
    void fullDiskStopsTheJob();
    void lineDbPasswordKeptOffTheCommandLine_data();
    void lineDbPasswordKeptOffTheCommandLine();
    void passwordOnTheCommandLineBlankedInTheProcessList();

private:
    CliOptions simOptions() const;
    // zel-cli in a station of its own: its data and settings folders in the test's.
    Run runCli(const QStringList &args, const QProcessEnvironment &extra = QProcessEnvironment());
    QProcessEnvironment stationEnvironment() const;
    QString stationRecordFile() const;
    PgServer &server();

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
    QTest::newRow("flash, record file that cannot be made")
        << "flash" << m_dir.filePath(QStringLiteral("blocker/records.sqlite"))
        << "cannot be created: its folder";
}

void TestCliRecords::recordThatCannotBeWrittenStopsTheJob()
{
    QFETCH(QString, command);
    QFETCH(QString, location);
    QFETCH(QString, message);
    QFile blocker(m_dir.filePath(QStringLiteral("blocker")));
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    m_store = location.startsWith(QLatin1String("postgresql:")) ? RecordStore::lineDb(location)
                                                                : RecordStore::sqlite(location);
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
    const QStringList write{"production", "write", "--demo", "--date", "2026-12-01",
                            "--name", "ZelDriveA7", "--line-db", url};
    // Each write takes the line's next serial: two units, two serials, one after the other.
    QStringList written;
    for (int unit = 0; unit < 2; ++unit) {
        const Run run = runCli(write);
        QVERIFY2(run.exitCode == Done, qPrintable(describe(run)));
        written << run.out.trimmed();
    }
    // The station's own serial is not the line's: a given one is refused before anything starts.
    const Run given = runCli(write + QStringList{"--serial", "5"});
    QVERIFY2(given.exitCode == UsageError, qPrintable(describe(given)));

    auto line = RecordStore::lineDb(url);
    const auto records = line->history({});
    QVERIFY2(records, qPrintable(line->error()));
    QCOMPARE(records->size(), 2);
    const qint64 first = records->at(1).serial.value_or(-1);
    QVERIFY(first >= 0);
    QCOMPARE(records->at(0).serial.value_or(-1), first + 1);
    for (int unit = 0; unit < 2; ++unit) {
        const QString text = QStringLiteral("ZelDriveA7 (01 Dec 2026) S%1")
                                 .arg(QString::number(first + unit).rightJustified(8, '0'));
        QCOMPARE(records->at(1 - unit).detail, text);
        QCOMPARE(records->at(1 - unit).after.productionInfo, text);
        QCOMPARE(written.at(unit), QStringLiteral("production info written: ") + text);
    }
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
                                 .arg(database)));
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

void TestCliRecords::fullDiskStopsTheJob()
{
    QString why;
    if (!SmallDisk::available(&why))
        QSKIP(qPrintable(why));
    const QString data = m_dir.filePath(QStringLiteral("station/data"));
    QVERIFY(QDir().mkpath(data));
    // The station's data folder on a disk that something else has filled.
    const SmallDisk::Run run =
        SmallDisk::run(data, 64,
                       QStringLiteral("dd if=/dev/zero of=\"$DISK/filler\" bs=4k 2>/dev/null\n"
                                      "exec \"$@\""),
                       {QStringLiteral(ZEL_CLI_PATH), QStringLiteral("flash"),
                        QStringLiteral("--demo"), QStringLiteral("--verbose"), SampleZff},
                       stationEnvironment());
    QVERIFY(run.started);
    QVERIFY2(run.exitCode == RecordsUnavailable, run.err.constData());
    QVERIFY2(run.err.contains("zel-cli: the job was not started: its record cannot be written: "
                              "the record file ") &&
                 run.err.contains("the disk is full"),
             run.err.constData());
    // Not a frame went out: the link's trace lines would name each one.
    QVERIFY2(!run.err.contains("Tx:"), run.err.constData());
    QVERIFY(run.out.isEmpty());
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
    const QString database = QStringLiteral("password%1").arg(++m_databases);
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
