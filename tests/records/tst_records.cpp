// The unit records against real databases: an SQLite file in a temporary folder and a PostgreSQL
// server the test starts itself. The schema and its versions, the records as written and read
// back, the line's serial numbers, and every way a database can fail under a station.
#include "linedburl.h"
#include "pgserver.h"
#include "productioninfo.h"
#include "recordschema.h"
#include "recordstore.h"
#include "smalldisk.h"
#include "unitjob.h"
#include "unitrecord.h"

#include <QProcess>
#include <QSet>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QUuid>
#include <QtTest>

namespace {

const QString Sqlite = QStringLiteral("sqlite");
const QString Postgres = QStringLiteral("postgresql");

int latestOf(const QString &backend)
{
    return RecordSchema::latestVersion(backend == Sqlite ? RecordSchema::Dialect::Sqlite
                                                         : RecordSchema::Dialect::Postgres);
}

UnitRecord sampleRecord(const QString &station, UnitRecord::Job job)
{
    UnitRecord r;
    r.station = station;
    r.admin = true;
    r.frontEnd = QStringLiteral("window");
    r.adapter = QStringLiteral("simcan test0");
    r.job = job;
    r.before = {QStringLiteral("ZelDriveA7 1.4.2"), QStringLiteral("ZEL Motor Bootloader 0.5"),
                QStringLiteral("ZelDriveA7 (01 Dec 2026) S00000042")};
    r.serial = 42;
    r.fileName = QStringLiteral("/line/fw/sample-firmware.zff");
    r.fileSha256 = QString(64, QLatin1Char('a'));
    return r;
}

// A connection of the test's own to the database a store writes, to look at it from outside.
class RawDb
{
public:
    RawDb(const QString &backend, const QString &location, PgServer &server)
        : m_name(QStringLiteral("raw-%1").arg(++s_count))
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(
            backend == Sqlite ? QStringLiteral("QSQLITE") : QStringLiteral("QPSQL"), m_name);
        if (backend == Sqlite) {
            db.setDatabaseName(location);
        } else {
            db.setHostName(QStringLiteral("127.0.0.1"));
            db.setPort(server.port());
            db.setUserName(QLatin1String(PgServer::User));
            db.setPassword(QLatin1String(PgServer::Password));
            db.setDatabaseName(server.database(location));
        }
        m_open = db.open();
    }
    ~RawDb()
    {
        {
            QSqlDatabase db = QSqlDatabase::database(m_name, false);
            db.close();
        }
        QSqlDatabase::removeDatabase(m_name);
    }
    bool open() const { return m_open; }
    QSqlDatabase db() const { return QSqlDatabase::database(m_name, false); }
    bool exec(const QString &sql)
    {
        QSqlQuery q(db());
        return q.exec(sql);
    }
    QVariantList column(const QString &sql)
    {
        QVariantList values;
        QSqlQuery q(db());
        if (q.exec(sql)) {
            while (q.next())
                values.append(q.value(0));
        }
        return values;
    }

private:
    static int s_count;
    QString m_name;
    bool m_open = false;
};
int RawDb::s_count = 0;

} // namespace

class TestRecords : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();

    void lineDbUrls_data();
    void lineDbUrls();
    void serials_data();
    void serials();
    void fileHashIsSha256();

    void schemaIsCreatedAndVersioned_data() { backends(); }
    void schemaIsCreatedAndVersioned();
    void olderSchemaIsMigratedInOrder_data() { backends(); }
    void olderSchemaIsMigratedInOrder();
    void newerSchemaIsRefusedUntouched_data() { backends(); }
    void newerSchemaIsRefusedUntouched();
    void recordsReadBackAsWritten_data() { backends(); }
    void recordsReadBackAsWritten();
    void historyIsNewestFirstAndBySerial_data() { backends(); }
    void historyIsNewestFirstAndBySerial();

    void lineDbAllocatesSerialsInItsRecords();
    void lineDbTakesSerialsIntoRecords();
    void stationFileHasItsOwnCounter();
    void lineDbThatCannotBeUsed_data();
    void lineDbThatCannotBeUsed();
    void connectionLostBetweenJobs();
    void databaseDroppedMidRun();
    void recordFileThatCannotBeMade();
    void diskFullLosesNoRecordReportedWritten();

    void fourStationsAllocatingAtOnce();

private:
    void backends();
    // A store on a new, empty database of the backend; its location in `location`.
    std::unique_ptr<RecordStore> freshStore(const QString &backend, QString *location);

    PgServer m_server;
    QTemporaryDir m_dir;
    int m_databases = 0;
};

void TestRecords::initTestCase()
{
    QVERIFY(m_dir.isValid());
    QVERIFY2(m_server.start(), qPrintable(m_server.error()));
}

void TestRecords::cleanupTestCase()
{
    m_server.stop();
}

void TestRecords::backends()
{
    QTest::addColumn<QString>("backend");
    QTest::newRow("SQLite") << Sqlite;
    QTest::newRow("PostgreSQL") << Postgres;
}

std::unique_ptr<RecordStore> TestRecords::freshStore(const QString &backend, QString *location)
{
    const QString name = QStringLiteral("line%1").arg(++m_databases);
    if (backend == Sqlite) {
        *location = m_dir.filePath(name + QStringLiteral("/records.sqlite"));
        return RecordStore::sqlite(*location);
    }
    *location = name;
    if (!m_server.createDatabase(name))
        qWarning() << m_server.error();
    return RecordStore::lineDb(m_server.url(name));
}

void TestRecords::lineDbUrls_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("host");
    QTest::addColumn<int>("port");
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("database");
    QTest::addColumn<QString>("options");
    QTest::addColumn<QString>("error"); // a part of the message; empty: it parses

    const QString timeout = QStringLiteral("connect_timeout=5");
    QTest::newRow("full") << "postgresql://line:s3cret@db.plant.local:6543/records"
                          << "db.plant.local" << 6543 << "line"
                          << "s3cret"
                          << "records" << timeout << "";
    QTest::newRow("default port, short scheme") << "postgres://line:pw@10.0.0.5/records"
                                                << "10.0.0.5" << 5432 << "line"
                                                << "pw"
                                                << "records" << timeout << "";
    QTest::newRow("escaped password") << "postgresql://line:p%40ss%2Fw%3Ad@host/db"
                                      << "host" << 5432 << "line"
                                      << "p@ss/w:d"
                                      << "db" << timeout << "";
    QTest::newRow("settings passed on")
        << "postgresql://line:pw@host/db?sslmode=require&connect_timeout=2"
        << "host" << 5432 << "line"
        << "pw"
        << "db"
        << "sslmode=require;connect_timeout=2"
        << "";
    QTest::newRow("IPv6 host") << "postgresql://line:pw@[::1]:5433/db"
                               << "::1" << 5433 << "line"
                               << "pw"
                               << "db" << timeout << "";

    const QString none;
    QTest::newRow("empty") << "  " << none << 0 << none << none << none << none << "is empty";
    QTest::newRow("another database") << "mysql://line:pw@host/db" << none << 0 << none << none
                                      << none << none << "names \"mysql\"";
    QTest::newRow("a file name") << "/var/lib/records.sqlite" << none << 0 << none << none << none
                                 << none << "names \"no scheme\"";
    QTest::newRow("port not a number") << "postgresql://line:pw@host:54x2/db" << none << 0 << none
                                       << none << none << none << "does not parse";
    QTest::newRow("port out of range") << "postgresql://line:pw@host:70000/db" << none << 0 << none
                                       << none << none << none << "does not parse";
    QTest::newRow("port 0") << "postgresql://line:pw@host:0/db" << none << 0 << none << none << none
                            << none << "not from 1 to 65535";
    QTest::newRow("empty port") << "postgresql://line:pw@host:/db" << none << 0 << none << none
                                << none << none << "empty port";
    QTest::newRow("no host") << "postgresql://line:pw@/db" << none << 0 << none << none << none
                             << none << "no host";
    QTest::newRow("no user") << "postgresql://host/db" << none << 0 << none << none << none << none
                             << "no user";
    QTest::newRow("no database") << "postgresql://line:pw@host:5432/" << none << 0 << none << none
                                 << none << none << "no database";
    QTest::newRow("path below the database") << "postgresql://line:pw@host/db/x" << none << 0
                                             << none << none << none << none << "no database";
    QTest::newRow("unknown setting")
        << "postgresql://line:pw@host/db?sslmod=require" << none << 0 << none << none << none
        << none << "unknown setting \"sslmod\"";
    QTest::newRow("setting smuggling another")
        << "postgresql://line:pw@host/db?sslmode=disable%3Bhost%3Devil" << none << 0 << none << none
        << none << none << "no usable value";
}

void TestRecords::lineDbUrls()
{
    QFETCH(QString, url);
    QFETCH(QString, host);
    QFETCH(int, port);
    QFETCH(QString, user);
    QFETCH(QString, password);
    QFETCH(QString, database);
    QFETCH(QString, options);
    QFETCH(QString, error);
    QString why;
    const LineDbUrl parsed = LineDbUrl::parse(url, &why);
    if (!error.isEmpty()) {
        QVERIFY(!parsed.valid());
        QVERIFY2(why.contains(error), qPrintable(why));
        // A message is shown and logged: it never repeats a password.
        QVERIFY2(!why.contains(QLatin1String("pw@")), qPrintable(why));
        return;
    }
    QVERIFY2(parsed.valid(), qPrintable(why));
    QVERIFY(why.isEmpty());
    QCOMPARE(parsed.host, host);
    QCOMPARE(parsed.port, port);
    QCOMPARE(parsed.user, user);
    QCOMPARE(parsed.password, password);
    QCOMPARE(parsed.database, database);
    QCOMPARE(parsed.connectOptions, options);
    QVERIFY(!parsed.display().contains(password));
    QVERIFY(parsed.display().contains(user + QLatin1Char('@')));
}

void TestRecords::serials_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("productionInfo"); // read as a production string, else as typed
    QTest::addColumn<qint64>("serial");       // -1: none
    QTest::newRow("production string")
        << "ZelDriveA7 1.4.2 (01 Dec 2026) S00000042" << true << qint64(42);
    QTest::newRow("wide serial") << "A (01 Jan 2027) S123456789" << true << qint64(123456789);
    QTest::newRow("no serial at the end") << "ZelDriveA7;2026-12-01;42" << true << qint64(-1);
    QTest::newRow("S inside a word") << "ZelDriveAS12" << true << qint64(-1);
    QTest::newRow("empty production info") << "" << true << qint64(-1);
    QTest::newRow("typed plain") << "42" << false << qint64(42);
    QTest::newRow("typed as printed") << "S00000042" << false << qint64(42);
    QTest::newRow("typed with spaces") << " 7 " << false << qint64(7);
    QTest::newRow("typed text") << "serial" << false << qint64(-1);
    QTest::newRow("typed negative") << "-3" << false << qint64(-1);
}

void TestRecords::serials()
{
    QFETCH(QString, text);
    QFETCH(bool, productionInfo);
    QFETCH(qint64, serial);
    const std::optional<qint64> parsed = productionInfo
                                             ? UnitRecords::serialFromProductionInfo(text)
                                             : UnitRecords::parseSerial(text);
    QCOMPARE(parsed.value_or(-1), serial);
}

void TestRecords::fileHashIsSha256()
{
    // FIPS 180-2's example: "abc".
    const QString path = m_dir.filePath(QStringLiteral("abc.bin"));
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write("abc");
    f.close();
    QCOMPARE(UnitRecords::fileSha256(path),
             QStringLiteral("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"));
    QCOMPARE(UnitRecords::fileSha256(m_dir.filePath(QStringLiteral("missing.bin"))), QString());
}

void TestRecords::schemaIsCreatedAndVersioned()
{
    QFETCH(QString, backend);
    QString location;
    auto store = freshStore(backend, &location);
    QVERIFY2(store->open(), qPrintable(store->error()));
    QCOMPARE(store->schemaVersion(), latestOf(backend));
    RawDb raw(backend, location, m_server);
    QVERIFY(raw.open());
    const QStringList tables = raw.db().tables();
    for (const char *table : {"schema_version", "unit_records", "line_serial"})
        QVERIFY2(tables.contains(QLatin1String(table)), qPrintable(tables.join(' ')));
    // The station's own serial counter is the station file's; the line's schema stays as the
    // line's other stations know it.
    QCOMPARE(tables.contains(QLatin1String("station_serial")), backend == Sqlite);
    QCOMPARE(latestOf(backend), backend == Sqlite ? 3 : 2);
    // Each migration once, in order.
    QVariantList applied =
        raw.column(QStringLiteral("SELECT version FROM schema_version ORDER BY version"));
    QCOMPARE(applied.size(), latestOf(backend));
    for (int i = 0; i < applied.size(); ++i)
        QCOMPARE(applied[i].toInt(), i + 1);
    // Opening again changes nothing.
    store.reset();
    store = backend == Sqlite ? RecordStore::sqlite(location)
                              : RecordStore::lineDb(m_server.url(location));
    QVERIFY2(store->open(), qPrintable(store->error()));
    QCOMPARE(raw.column(QStringLiteral("SELECT version FROM schema_version")).size(),
             latestOf(backend));
}

void TestRecords::olderSchemaIsMigratedInOrder()
{
    QFETCH(QString, backend);
    QString location;
    // A database that an earlier tool made: the first schema, with a record in it.
    auto old = freshStore(backend, &location);
    QVERIFY2(old->open(1), qPrintable(old->error()));
    QCOMPARE(old->schemaVersion(), 1);
    UnitJob job(*old, sampleRecord(QStringLiteral("old station"), UnitRecord::Job::Parameters));
    QVERIFY2(job.begin(), qPrintable(job.error()));
    QVERIFY(job.finish(UnitRecord::Result::Done, QStringLiteral("parameters written")));
    {
        RawDb raw(backend, location, m_server);
        QVERIFY(!raw.db().tables().contains(QStringLiteral("line_serial")));
    }
    old.reset();

    auto store = backend == Sqlite ? RecordStore::sqlite(location)
                                   : RecordStore::lineDb(m_server.url(location));
    QVERIFY2(store->open(), qPrintable(store->error()));
    QCOMPARE(store->schemaVersion(), latestOf(backend));
    const auto records = store->history({});
    QVERIFY(records);
    QCOMPARE(records->size(), 1);
    QCOMPARE(records->at(0).station, QStringLiteral("old station"));
    QCOMPARE(records->at(0).reason, QStringLiteral("parameters written"));
    RawDb raw(backend, location, m_server);
    const QVariantList versions = backend == Sqlite ? QVariantList{1, 2, 3} : QVariantList{1, 2};
    QCOMPARE(raw.column(QStringLiteral("SELECT version FROM schema_version ORDER BY version")),
             versions);
}

void TestRecords::newerSchemaIsRefusedUntouched()
{
    QFETCH(QString, backend);
    QString location;
    auto store = freshStore(backend, &location);
    QVERIFY2(store->open(), qPrintable(store->error()));
    store.reset();
    const int newer = latestOf(backend) + 1;
    RawDb raw(backend, location, m_server);
    QVERIFY(raw.exec(QStringLiteral("INSERT INTO schema_version (version, applied_utc) VALUES "
                                    "(%1, '2030-01-01T00:00:00.000Z')")
                         .arg(newer)));
    // A table of that schema, which this tool knows nothing of.
    QVERIFY(raw.exec(QStringLiteral("CREATE TABLE unit_photos (id INTEGER)")));
    const QStringList tablesBefore = raw.db().tables();

    store = backend == Sqlite ? RecordStore::sqlite(location)
                              : RecordStore::lineDb(m_server.url(location));
    QVERIFY(!store->open());
    QVERIFY2(store->error().contains(QStringLiteral("schema is version %1, newer than this tool's "
                                                    "(%2): update the tool")
                                         .arg(newer)
                                         .arg(latestOf(backend))),
             qPrintable(store->error()));
    UnitJob job(*store, sampleRecord(QStringLiteral("s"), UnitRecord::Job::Firmware));
    QVERIFY(!job.begin());
    QVERIFY(job.error().contains(QLatin1String("newer")));
    QCOMPARE(raw.db().tables(), tablesBefore);
    QCOMPARE(raw.column(QStringLiteral("SELECT COUNT(*) FROM unit_records")).value(0).toInt(), 0);
    QCOMPARE(raw.column(QStringLiteral("SELECT MAX(version) FROM schema_version")).value(0).toInt(),
             newer);
}

void TestRecords::recordsReadBackAsWritten()
{
    QFETCH(QString, backend);
    QString location;
    auto store = freshStore(backend, &location);
    UnitRecord r = sampleRecord(QStringLiteral("station-1"), UnitRecord::Job::Firmware);
    r.detail = QStringLiteral("ünïcode ✓; 'quotes' \"and\" \\ backslash");
    UnitJob job(*store, r);
    QVERIFY2(job.begin(), qPrintable(job.error()));
    // Written at once, unfinished: a job that never ends is still on record.
    auto records = store->history({});
    QVERIFY(records);
    QCOMPARE(records->size(), 1);
    QCOMPARE(records->at(0).result, UnitRecord::Result::Unfinished);
    QVERIFY(!records->at(0).finishedUtc.isValid());

    job.record().after = {QStringLiteral("ZelDriveA7 2.5.0"),
                          QStringLiteral("ZEL Motor Bootloader 0.5"), QString()};
    QVERIFY2(job.finish(UnitRecord::Result::Failed, QStringLiteral("no reply within 400 ms")),
             qPrintable(job.error()));
    records = store->history({});
    QVERIFY(records);
    QCOMPARE(records->size(), 1);
    const UnitRecord &read = records->at(0);
    const UnitRecord &written = job.record();
    QCOMPARE(read.uid, written.uid);
    QCOMPARE(read.startedUtc, written.startedUtc);
    QCOMPARE(read.finishedUtc, written.finishedUtc);
    QVERIFY(read.startedUtc <= read.finishedUtc);
    QCOMPARE(read.startedUtc.timeSpec(), Qt::UTC);
    QCOMPARE(read.station, written.station);
    QCOMPARE(read.admin, true);
    QCOMPARE(read.frontEnd, written.frontEnd);
    QCOMPARE(read.adapter, written.adapter);
    QCOMPARE(read.job, UnitRecord::Job::Firmware);
    QCOMPARE(read.detail, written.detail);
    QCOMPARE(read.serial, std::optional<qint64>(42));
    QCOMPARE(read.before.application, written.before.application);
    QCOMPARE(read.before.bootloader, written.before.bootloader);
    QCOMPARE(read.before.productionInfo, written.before.productionInfo);
    QCOMPARE(read.after.application, QStringLiteral("ZelDriveA7 2.5.0"));
    QCOMPARE(read.after.productionInfo, QString());
    QCOMPARE(read.fileName, written.fileName);
    QCOMPARE(read.fileSha256, written.fileSha256);
    QCOMPARE(read.result, UnitRecord::Result::Failed);
    QCOMPARE(read.reason, QStringLiteral("no reply within 400 ms"));

    // The identity read after the job, later; and a job that ends without saying how.
    QVERIFY(store->setAfter(
        read.uid, {QStringLiteral("X 1"), QStringLiteral("B 2"), QStringLiteral("P S00000043")}));
    {
        UnitJob unsaid(*store,
                       sampleRecord(QStringLiteral("station-1"), UnitRecord::Job::Production));
        QVERIFY(unsaid.begin());
    }
    records = store->history({});
    QVERIFY(records);
    QCOMPARE(records->size(), 2);
    QCOMPARE(records->at(0).result, UnitRecord::Result::CutShort);
    QCOMPARE(records->at(0).reason, QStringLiteral("ended before its result was known"));
    QCOMPARE(records->at(1).after.productionInfo, QStringLiteral("P S00000043"));
}

void TestRecords::historyIsNewestFirstAndBySerial()
{
    QFETCH(QString, backend);
    QString location;
    auto store = freshStore(backend, &location);
    for (int i = 0; i < 6; ++i) {
        UnitRecord r = sampleRecord(QStringLiteral("s%1").arg(i), UnitRecord::Job::Parameters);
        r.serial = i % 2 ? std::optional<qint64>(7) : std::optional<qint64>();
        UnitJob job(*store, r);
        QVERIFY(job.begin());
        QVERIFY(job.finish(UnitRecord::Result::Done, QString()));
    }
    auto records = store->history({std::nullopt, 4});
    QVERIFY(records);
    QCOMPARE(records->size(), 4);
    QCOMPARE(records->at(0).station, QStringLiteral("s5"));
    QCOMPARE(records->at(3).station, QStringLiteral("s2"));
    records = store->history({7, 0});
    QVERIFY(records);
    QCOMPARE(records->size(), 3);
    for (const UnitRecord &r : *records)
        QCOMPARE(r.serial, std::optional<qint64>(7));
    QCOMPARE(records->at(0).station, QStringLiteral("s5"));
    records = store->history({8, 0});
    QVERIFY(records);
    QVERIFY(records->isEmpty());
}

void TestRecords::lineDbAllocatesSerialsInItsRecords()
{
    QString location;
    auto store = freshStore(Postgres, &location);
    QVERIFY2(store->open(), qPrintable(store->error()));
    RawDb raw(Postgres, location, m_server);
    // The line carries on from where its stations were: set by the line's administrator.
    QVERIFY(raw.exec(QStringLiteral("UPDATE line_serial SET next_serial = 1000")));
    QCOMPARE(store->nextSerial(), std::optional<qint64>(1000));
    for (qint64 expected : {1000, 1001, 1002}) {
        UnitJob job(*store, sampleRecord(QStringLiteral("s"), UnitRecord::Job::Production));
        job.record().serial.reset();
        QVERIFY2(job.begin(true), qPrintable(job.error()));
        QCOMPARE(job.record().serial, std::optional<qint64>(expected));
        QVERIFY(job.finish(UnitRecord::Result::Done, QString()));
    }
    QCOMPARE(store->nextSerial(), std::optional<qint64>(1003));
    QCOMPARE(raw.column(QStringLiteral("SELECT serial FROM unit_records ORDER BY serial")),
             (QVariantList{1000, 1001, 1002}));
    // A record that cannot be written takes no serial: the transaction takes both back.
    QVERIFY(raw.exec(QStringLiteral("ALTER TABLE unit_records ADD CONSTRAINT no_bad CHECK "
                                    "(station <> 'bad')")));
    UnitJob bad(*store, sampleRecord(QStringLiteral("bad"), UnitRecord::Job::Production));
    QVERIFY(!bad.begin(true));
    QVERIFY2(bad.error().contains(QLatin1String("did not take the record")),
             qPrintable(bad.error()));
    QCOMPARE(store->nextSerial(), std::optional<qint64>(1003));
}

void TestRecords::lineDbTakesSerialsIntoRecords()
{
    QString location;
    auto store = freshStore(Postgres, &location);
    QVERIFY2(store->open(), qPrintable(store->error()));
    RawDb raw(Postgres, location, m_server);
    const auto recordWithoutSerial = [&] {
        UnitRecord r = sampleRecord(QStringLiteral("s"), UnitRecord::Job::Production);
        r.uid = QUuid::createUuid().toString(QUuid::WithoutBraces);
        r.startedUtc = QDateTime::currentDateTimeUtc();
        r.serial.reset();
        return r;
    };
    const auto serialOf = [&](const QString &uid) {
        return raw
            .column(
                QStringLiteral("SELECT serial FROM unit_records WHERE record_uid = '%1'").arg(uid))
            .value(0);
    };
    using Status = RecordStore::Allocation::Status;
    // Serials beyond 32 bits stay whole, in the counter and in the record.
    for (const qint64 serial : {Q_INT64_C(2147483648), Q_INT64_C(4294967301)}) {
        QVERIFY(raw.exec(QStringLiteral("UPDATE line_serial SET next_serial = %1").arg(serial)));
        const UnitRecord r = recordWithoutSerial();
        QVERIFY2(store->insert(r), qPrintable(store->error()));
        const RecordStore::Allocation taken = store->takeSerial(r.uid, ProductionInfo::MaxSerial);
        QCOMPARE(int(taken.status), int(Status::Taken));
        QCOMPARE(taken.serial, serial);
        QCOMPARE(serialOf(r.uid).toLongLong(), serial);
        QCOMPARE(store->nextSerial(), std::optional<qint64>(serial + 1));
        // Asked again (its answer lost on the way): the record's serial, no new one.
        const RecordStore::Allocation again = store->takeSerial(r.uid, ProductionInfo::MaxSerial);
        QCOMPARE(int(again.status), int(Status::Taken));
        QCOMPARE(again.serial, serial);
        QCOMPARE(store->nextSerial(), std::optional<qint64>(serial + 1));
    }
    // One beyond the limit is not taken: the counter and the record stay as they were.
    QVERIFY(raw.exec(QStringLiteral("UPDATE line_serial SET next_serial = %1")
                         .arg(ProductionInfo::MaxSerial + 1)));
    const UnitRecord beyond = recordWithoutSerial();
    QVERIFY(store->insert(beyond));
    RecordStore::Allocation taken = store->takeSerial(beyond.uid, ProductionInfo::MaxSerial);
    QCOMPARE(int(taken.status), int(Status::TooLarge));
    QCOMPARE(taken.serial, ProductionInfo::MaxSerial + 1);
    QVERIFY(serialOf(beyond.uid).isNull());
    QCOMPARE(store->nextSerial(), std::optional<qint64>(ProductionInfo::MaxSerial + 1));
    // No record, no serial: every serial handed out is in a record.
    QVERIFY(raw.exec(QStringLiteral("UPDATE line_serial SET next_serial = 7")));
    taken = store->takeSerial(QStringLiteral("no-such-record"), ProductionInfo::MaxSerial);
    QCOMPARE(int(taken.status), int(Status::Failed));
    QVERIFY2(store->error().contains(QLatin1String("no row for record no-such-record")),
             qPrintable(store->error()));
    QCOMPARE(store->nextSerial(), std::optional<qint64>(7));
}

void TestRecords::stationFileHasItsOwnCounter()
{
    QString location;
    auto store = freshStore(Sqlite, &location);
    QVERIFY(!store->isLineDb());
    // A new station starts at 0, as the window's "serial" setting did.
    QCOMPARE(store->nextSerial(), std::optional<qint64>(0));
    // The line's one-statement allocation is the line's alone.
    UnitJob job(*store, sampleRecord(QStringLiteral("s"), UnitRecord::Job::Production));
    QVERIFY(!job.begin(true));
    QVERIFY2(job.error().contains(QLatin1String("only a line database does")),
             qPrintable(job.error()));
    RawDb raw(Sqlite, location, m_server);
    using Status = RecordStore::Allocation::Status;
    UnitRecord r = sampleRecord(QStringLiteral("s"), UnitRecord::Job::Production);
    r.uid = QStringLiteral("station-record");
    r.startedUtc = QDateTime::currentDateTimeUtc();
    r.serial.reset();
    QVERIFY2(store->insert(r), qPrintable(store->error()));
    RecordStore::Allocation taken = store->takeSerial(r.uid, ProductionInfo::MaxSerial);
    QCOMPARE(int(taken.status), int(Status::Taken));
    QCOMPARE(taken.serial, 0);
    QCOMPARE(raw.column(QStringLiteral("SELECT serial FROM unit_records")).value(0).toLongLong(),
             0);
    // An old counter that is ahead is carried on from; one behind changes nothing.
    taken = store->takeSerial(QString(), ProductionInfo::MaxSerial, 41);
    QCOMPARE(taken.serial, 41);
    taken = store->takeSerial(QString(), ProductionInfo::MaxSerial, 5);
    QCOMPARE(taken.serial, 42);
    QCOMPARE(store->nextSerial(), std::optional<qint64>(43));
    // A serial given by hand moves the counter on, never back.
    QVERIFY(store->advanceSerial(10));
    QCOMPARE(store->nextSerial(), std::optional<qint64>(43));
    QVERIFY(store->advanceSerial(Q_INT64_C(4294967301)));
    QCOMPARE(store->nextSerial(), std::optional<qint64>(Q_INT64_C(4294967301)));
    taken = store->takeSerial(QString(), ProductionInfo::MaxSerial);
    QCOMPARE(taken.serial, Q_INT64_C(4294967301));
    // Beyond the limit: not taken.
    taken = store->takeSerial(QString(), 4294967301);
    QCOMPARE(int(taken.status), int(Status::TooLarge));
    QCOMPARE(taken.serial, Q_INT64_C(4294967302));
    QCOMPARE(store->nextSerial(), std::optional<qint64>(Q_INT64_C(4294967302)));
    // A second connection to the file (another process on the station) takes the next.
    auto other = RecordStore::sqlite(location);
    QCOMPARE(other->takeSerial(QString(), ProductionInfo::MaxSerial).serial, Q_INT64_C(4294967302));
    QCOMPARE(store->takeSerial(QString(), ProductionInfo::MaxSerial).serial, Q_INT64_C(4294967303));
}

void TestRecords::lineDbThatCannotBeUsed_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("message");
    QVERIFY(m_server.createDatabase(QStringLiteral("exists")));
    const QString wrongPassword = m_server.url(QStringLiteral("exists"), QStringLiteral("guess"));
    QTest::newRow("URL that does not parse") << "postgresql://zel@host:port/db"
                                             << "does not parse";
    QTest::newRow("wrong password")
        << wrongPassword
        << QStringLiteral("the line database postgresql://zel@127.0.0.1:%1/%2 refused the "
                          "user name or password")
               .arg(m_server.port())
               .arg(m_server.database(QStringLiteral("exists")));
    QTest::newRow("unknown user")
        << QStringLiteral("postgresql://nobody:x@127.0.0.1:%1/exists").arg(m_server.port())
        << "refused the user name or password";
    QTest::newRow("server not running")
        << QStringLiteral("postgresql://zel:x@127.0.0.1:%1/line").arg(PgServer::freePort())
        << "is not reachable";
    QTest::newRow("no such database")
        << m_server.url(QStringLiteral("nosuchdb")) << "does not exist on its server";
}

void TestRecords::lineDbThatCannotBeUsed()
{
    QFETCH(QString, url);
    QFETCH(QString, message);
    auto store = RecordStore::lineDb(url);
    QVERIFY(store->isLineDb());
    UnitRecord r = sampleRecord(QStringLiteral("s"), UnitRecord::Job::Production);
    r.serial.reset();
    UnitJob job(*store, r);
    QVERIFY(!job.begin(true));
    QVERIFY2(job.error().contains(message), qPrintable(job.error()));
    QVERIFY2(!job.error().contains(QLatin1String(PgServer::Password)), qPrintable(job.error()));
    QVERIFY(!job.record().serial);
    QVERIFY(!store->history({}));
    QVERIFY(!store->error().isEmpty());
}

void TestRecords::connectionLostBetweenJobs()
{
    QString location;
    auto store = freshStore(Postgres, &location);
    UnitJob first(*store, sampleRecord(QStringLiteral("s"), UnitRecord::Job::Production));
    QVERIFY2(first.begin(true), qPrintable(first.error()));
    // The server ends every connection to the database (a restart, a network that dropped it).
    QVERIFY2(m_server.execute({QStringLiteral("SELECT pg_terminate_backend(pid) FROM "
                                              "pg_stat_activity WHERE datname = '%1' AND pid <> "
                                              "pg_backend_pid()")
                                   .arg(m_server.database(location))}),
             qPrintable(m_server.error()));
    // The job's end and the next job go through on a new connection, each written once.
    QVERIFY2(first.finish(UnitRecord::Result::Done, QStringLiteral("written")),
             qPrintable(first.error()));
    UnitJob second(*store, sampleRecord(QStringLiteral("s"), UnitRecord::Job::Production));
    QVERIFY2(second.begin(true), qPrintable(second.error()));
    QCOMPARE(*second.record().serial, *first.record().serial + 1);
    QVERIFY(second.finish(UnitRecord::Result::Done, QString()));
    RawDb raw(Postgres, location, m_server);
    QCOMPARE(raw.column(QStringLiteral("SELECT result FROM unit_records ORDER BY id")),
             (QVariantList{QStringLiteral("done"), QStringLiteral("done")}));
}

void TestRecords::databaseDroppedMidRun()
{
    QString location;
    auto store = freshStore(Postgres, &location);
    UnitJob job(*store, sampleRecord(QStringLiteral("s"), UnitRecord::Job::Firmware));
    QVERIFY2(job.begin(), qPrintable(job.error()));
    QVERIFY2(m_server.dropDatabase(location), qPrintable(m_server.error()));
    QVERIFY(!job.finish(UnitRecord::Result::Done, QStringLiteral("upgraded")));
    QVERIFY2(job.error().contains(QLatin1String("the connection was lost and cannot be made again: "
                                                "the line database")) &&
                 job.error().contains(QLatin1String("does not exist on its server")),
             qPrintable(job.error()));
    UnitJob next(*store, sampleRecord(QStringLiteral("s"), UnitRecord::Job::Production));
    QVERIFY(!next.begin(true));
    QVERIFY2(next.error().contains(QLatin1String("does not exist on its server")),
             qPrintable(next.error()));
}

void TestRecords::recordFileThatCannotBeMade()
{
    // Its folder would have to be made below a file: no one can write there, root neither.
    QFile blocker(m_dir.filePath(QStringLiteral("not-a-folder")));
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    auto store = RecordStore::sqlite(blocker.fileName() + QStringLiteral("/records.sqlite"));
    UnitJob job(*store, sampleRecord(QStringLiteral("s"), UnitRecord::Job::Firmware));
    QVERIFY(!job.begin());
    QVERIFY2(job.error().contains(QLatin1String("cannot be created: its folder")),
             qPrintable(job.error()));
    // A folder where the file should be.
    QVERIFY(QDir(m_dir.path()).mkpath(QStringLiteral("dir.sqlite")));
    store = RecordStore::sqlite(m_dir.filePath(QStringLiteral("dir.sqlite")));
    UnitJob second(*store, sampleRecord(QStringLiteral("s"), UnitRecord::Job::Firmware));
    QVERIFY(!second.begin());
    QVERIFY2(second.error().contains(QLatin1String("cannot be opened")),
             qPrintable(second.error()));
}

void TestRecords::diskFullLosesNoRecordReportedWritten()
{
    QString why;
    if (!SmallDisk::available(&why))
        QSKIP(qPrintable(why));
    // A station writes records onto a small disk until it is full; the file is then copied out.
    const QString disk = m_dir.filePath(QStringLiteral("disk"));
    QVERIFY(QDir().mkpath(disk));
    const QString copy = m_dir.filePath(QStringLiteral("full.sqlite"));
    const SmallDisk::Run run =
        SmallDisk::run(disk, 128,
                       QStringLiteral("\"$1\" fill \"$DISK/records.sqlite\"; code=$?\n"
                                      "cp \"$DISK/records.sqlite\" \"$2\" || exit 98\n"
                                      "exit $code"),
                       {QStringLiteral(ZEL_STATION_PATH), copy});
    QVERIFY(run.started);
    QVERIFY2(run.exitCode == 3, run.err.constData());
    QList<QByteArray> lines = run.out.trimmed().split('\n');
    const QString failure = QString::fromUtf8(lines.takeLast());
    QVERIFY2(failure.startsWith(QLatin1String("not written: the record file ")) &&
                 failure.contains(QLatin1String("cannot grow: the disk is full")),
             qPrintable(failure));
    // Some went in before it filled up.
    QVERIFY2(lines.size() > 10, run.out.constData());

    // Every record reported written is there, and the file is whole.
    RawDb raw(Sqlite, copy, m_server);
    QVERIFY(raw.open());
    QCOMPARE(raw.column(QStringLiteral("PRAGMA integrity_check")).value(0).toString(),
             QStringLiteral("ok"));
    QSet<QString> done;
    for (const QVariant &v :
         raw.column(QStringLiteral("SELECT record_uid FROM unit_records WHERE result = 'done'")))
        done.insert(v.toString());
    for (const QByteArray &uid : lines)
        QVERIFY2(done.contains(QString::fromLatin1(uid)), uid.constData());
}

void TestRecords::fourStationsAllocatingAtOnce()
{
    const QString database = QStringLiteral("load");
    QVERIFY(m_server.createDatabase(database));
    auto store = RecordStore::lineDb(m_server.url(database));
    QVERIFY2(store->open(), qPrintable(store->error()));
    constexpr int Stations = 4;
    constexpr int Each = 1000;
    QList<QProcess *> stations;
    for (int i = 0; i < Stations; ++i) {
        auto *p = new QProcess(this);
        p->start(QStringLiteral(ZEL_STATION_PATH),
                 {QStringLiteral("allocate"), m_server.url(database), QString::number(Each),
                  QStringLiteral("station-%1").arg(i)});
        stations << p;
    }
    QList<qint64> handedOut;
    for (QProcess *p : stations) {
        QVERIFY(p->waitForFinished(120000));
        QVERIFY2(p->exitStatus() == QProcess::NormalExit && p->exitCode() == 0,
                 p->readAllStandardError().constData());
        const QList<QByteArray> lines = p->readAllStandardOutput().split('\n');
        int count = 0;
        for (const QByteArray &line : lines) {
            if (line.isEmpty())
                continue;
            handedOut << line.toLongLong();
            ++count;
        }
        QCOMPARE(count, Each);
        delete p;
    }
    // Every serial once, none missing between the first and the last, each in one record.
    QSet<qint64> distinct(handedOut.begin(), handedOut.end());
    QCOMPARE(distinct.size(), Stations * Each);
    const qint64 first = *std::min_element(handedOut.begin(), handedOut.end());
    const qint64 last = *std::max_element(handedOut.begin(), handedOut.end());
    QCOMPARE(last - first + 1, qint64(Stations * Each));
    RawDb raw(Postgres, database, m_server);
    QCOMPARE(raw.column(QStringLiteral("SELECT COUNT(DISTINCT serial), COUNT(*) FROM unit_records"))
                 .value(0)
                 .toInt(),
             Stations * Each);
    QCOMPARE(raw.column(QStringLiteral("SELECT COUNT(*) FROM unit_records")).value(0).toInt(),
             Stations * Each);
    QCOMPARE(store->nextSerial(), std::optional<qint64>(last + 1));
}

QTEST_GUILESS_MAIN(TestRecords)
#include "tst_records.moc"
