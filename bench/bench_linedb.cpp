// The line database under the load of a line, against the same SQL run directly: serial numbers
// allocated as a production write takes them (the job's record written, then the line's next
// serial taken into it) by one station and by four stations at once, and records written (a
// job's start and its end), each by the tool and by pgbench running the very statements the tool
// prepares (RecordSql), with prepared statements, against the same PostgreSQL server, one after
// the other in every run. The server is the benchmark's own, started in a temporary folder with
// the durability a line would run it with (fsync and synchronous commit on). The records written
// into the station's SQLite file are shown too, without a reference.
// Goal: the tool at least 0.9 times as fast as pgbench with the same statements: what the tool
// adds (Qt's driver, the record's texts) costs little beside the server's work.
// Run: build/bench/bench_linedb [repeats]
#include "pgserver.h"
#include "productioninfo.h"
#include "recordsql.h"
#include "recordstore.h"
#include "unitjob.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QLoggingCategory>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QUuid>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

constexpr int Allocations = 1000;
constexpr int Stations = 4;
constexpr int Records = 500;
constexpr double Goal = 0.9;

const char Started[] = "2026-12-01T10:00:00.000Z";
const char Finished[] = "2026-12-01T10:00:09.000Z";

UnitRecord sample(int i, UnitRecord::Job job)
{
    UnitRecord r;
    r.station = QStringLiteral("bench");
    r.frontEnd = QStringLiteral("bench");
    r.adapter = QStringLiteral("simcan bench");
    r.job = job;
    r.before = {
        QStringLiteral("ZelDriveA7 1.4.2"), QStringLiteral("ZEL Motor Bootloader 0.5"),
        QStringLiteral("ZelDriveA7 1.4.2 (01 Dec 2026) S%1").arg(i, 8, 10, QLatin1Char('0'))};
    r.fileName = QStringLiteral("/line/firmware/sample-firmware.zff");
    r.fileSha256 = QString(64, QLatin1Char('0'));
    return r;
}

// A statement of RecordSql with its values written in, as pgbench runs it: `:uid` for the
// record's uid, SQL literals for the rest (null for none).
QString withValues(const char *sql, const QStringList &values)
{
    QString text = QString::fromLatin1(sql);
    for (const QString &v : values) {
        const int at = text.indexOf(QLatin1Char('?'));
        if (at < 0)
            return QString();
        text.replace(at, 1, v);
    }
    return text.contains(QLatin1Char('?')) ? QString() : text;
}

QString literal(const QString &s)
{
    return s.isNull()
               ? QStringLiteral("NULL")
               : QLatin1Char('\'') + QString(s).replace(QLatin1Char('\''), QStringLiteral("''")) +
                     QLatin1Char('\'');
}

// The 20 values of RecordSql::Insert for `r`, its uid the script's.
QStringList insertValues(const UnitRecord &r)
{
    return {QStringLiteral(":uid"),
            literal(QString::fromLatin1(Started)),
            QStringLiteral("NULL"),
            literal(r.station),
            literal(UnitRecord::operatorModeName(r.admin)),
            literal(r.frontEnd),
            literal(r.adapter),
            literal(UnitRecord::jobName(r.job)),
            QStringLiteral("NULL"),
            QStringLiteral("NULL"),
            literal(r.before.application),
            literal(r.before.bootloader),
            literal(r.before.productionInfo),
            QStringLiteral("NULL"),
            QStringLiteral("NULL"),
            QStringLiteral("NULL"),
            literal(r.fileName),
            literal(r.fileSha256),
            literal(UnitRecord::resultName(UnitRecord::Result::Unfinished)),
            QStringLiteral("NULL")};
}

// pgbench's scripts: a unit's allocation, and a record's start and end.
QString allocationScript()
{
    const UnitRecord r = sample(1, UnitRecord::Job::Production);
    return QStringLiteral("\\set uid random(1, 9000000000000000000)\n%1;\n%2;\n")
        .arg(withValues(RecordSql::Insert, insertValues(r)),
             withValues(RecordSql::TakeLineSerial,
                        {QString::number(ProductionInfo::MaxSerial), QStringLiteral(":uid"),
                         QStringLiteral(":uid")}));
}

QString recordScript()
{
    const UnitRecord r = sample(1, UnitRecord::Job::Firmware);
    return QStringLiteral("\\set uid random(1, 9000000000000000000)\n%1;\n%2;\n")
        .arg(withValues(RecordSql::Insert, insertValues(r)),
             withValues(RecordSql::Update,
                        {literal(QString::fromLatin1(Finished)), QStringLiteral("NULL"),
                         QStringLiteral("NULL"), literal(r.before.application),
                         literal(r.before.bootloader), literal(r.before.productionInfo),
                         QStringLiteral("NULL"), QStringLiteral("NULL"), QStringLiteral("NULL"),
                         literal(UnitRecord::resultName(UnitRecord::Result::Done)),
                         literal(QStringLiteral("done")), QStringLiteral(":uid")}));
}

// Per second, or -1 when a step failed (said on stderr).
double allocateInProcess(const QString &url)
{
    auto store = RecordStore::lineDb(url);
    if (!store->open()) {
        std::fprintf(stderr, "%s\n", qPrintable(store->error()));
        return -1;
    }
    QElapsedTimer clock;
    clock.start();
    for (int i = 0; i < Allocations; ++i) {
        // As a production write: its record as it starts, the serial once the motor answered.
        UnitRecord r = sample(i, UnitRecord::Job::Production);
        r.uid = QUuid::createUuid().toString(QUuid::WithoutBraces);
        r.startedUtc = QDateTime::currentDateTimeUtc();
        if (!store->insert(r) || store->takeSerial(r.uid, ProductionInfo::MaxSerial).status !=
                                     RecordStore::Allocation::Status::Taken) {
            std::fprintf(stderr, "%s\n", qPrintable(store->error()));
            return -1;
        }
    }
    return Allocations * 1000.0 / double(qMax<qint64>(1, clock.elapsed()));
}

double allocateFromStations(const QString &url)
{
    std::vector<std::unique_ptr<QProcess>> stations;
    QElapsedTimer clock;
    clock.start();
    for (int i = 0; i < Stations; ++i) {
        stations.push_back(std::make_unique<QProcess>());
        stations.back()->start(QStringLiteral(ZEL_STATION_PATH),
                               {QStringLiteral("allocate"), url, QString::number(Allocations),
                                QStringLiteral("station-%1").arg(i)});
    }
    for (auto &p : stations) {
        if (!p->waitForFinished(300000) || p->exitCode() != 0) {
            std::fprintf(stderr, "a station failed: %s\n", p->readAllStandardError().constData());
            return -1;
        }
    }
    return Stations * Allocations * 1000.0 / double(qMax<qint64>(1, clock.elapsed()));
}

double writeRecords(RecordStore &store)
{
    if (!store.open()) {
        std::fprintf(stderr, "%s\n", qPrintable(store.error()));
        return -1;
    }
    QElapsedTimer clock;
    clock.start();
    for (int i = 0; i < Records; ++i) {
        UnitJob job(store, sample(i, UnitRecord::Job::Firmware));
        if (!job.begin() || !job.finish(UnitRecord::Result::Done, QStringLiteral("done"))) {
            std::fprintf(stderr, "%s\n", qPrintable(job.error()));
            return -1;
        }
    }
    return Records * 1000.0 / double(qMax<qint64>(1, clock.elapsed()));
}

// pgbench with `script` against the database: `clients` at once, `each` transactions each.
// Transactions per second: pgbench's own figure without its connections for one client (as the
// tool's in-process figure is taken on an open connection), the whole run's for several (as
// the tool's stations, processes of their own, are timed). -1 when it failed.
double pgbench(const PgServer &server, const QString &database, const QString &script, int clients,
               int each)
{
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("PGPASSWORD"), QLatin1String(PgServer::Password));
    p.setProcessEnvironment(env);
    QElapsedTimer clock;
    clock.start();
    p.start(server.binaries() + QStringLiteral("/pgbench"),
            {QStringLiteral("-n"), QStringLiteral("-M"), QStringLiteral("prepared"),
             QStringLiteral("-f"), script, QStringLiteral("-c"), QString::number(clients),
             QStringLiteral("-j"), QString::number(clients), QStringLiteral("-t"),
             QString::number(each), QStringLiteral("-h"), QStringLiteral("127.0.0.1"),
             QStringLiteral("-p"), QString::number(server.port()), QStringLiteral("-U"),
             QLatin1String(PgServer::User), database});
    if (!p.waitForFinished(300000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        std::fprintf(stderr, "pgbench failed: %s %s\n", qPrintable(p.errorString()),
                     p.readAllStandardError().constData());
        return -1;
    }
    const qint64 elapsed = clock.elapsed();
    const QString said = QString::fromLocal8Bit(p.readAllStandardOutput());
    const QRegularExpressionMatch processed =
        QRegularExpression(QStringLiteral("actually processed: (\\d+)/(\\d+)")).match(said);
    if (!processed.hasMatch() || processed.captured(1) != processed.captured(2)) {
        std::fprintf(stderr, "pgbench did not process every transaction:\n%s\n", qPrintable(said));
        return -1;
    }
    if (clients > 1)
        return clients * each * 1000.0 / double(qMax<qint64>(1, elapsed));
    const QRegularExpressionMatch tps =
        QRegularExpression(QStringLiteral("tps = ([0-9.]+)")).match(said);
    if (!tps.hasMatch()) {
        std::fprintf(stderr, "pgbench gave no rate:\n%s\n", qPrintable(said));
        return -1;
    }
    return tps.captured(1).toDouble();
}

struct Figures
{
    std::vector<double> runs;
    bool failed = false;
    void add(double perSecond)
    {
        if (perSecond < 0)
            failed = true;
        else
            runs.push_back(perSecond);
    }
    bool usable() const { return !failed && !runs.empty(); }
    double min() const { return *std::min_element(runs.begin(), runs.end()); }
    double median() const
    {
        std::vector<double> sorted = runs;
        std::sort(sorted.begin(), sorted.end());
        return sorted[sorted.size() / 2];
    }
};

bool writeScript(const QString &path, const QString &text)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(text.toUtf8()) == text.toUtf8().size();
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QLoggingCategory::setFilterRules(QStringLiteral("zel.*.debug=false"));
    const int repeats = qMax(1, QCoreApplication::arguments().value(1).toInt());
    PgServer server(PgServer::Durability::AsInProduction);
    if (!server.start()) {
        std::fprintf(stderr, "bench_linedb: %s\n", qPrintable(server.error()));
        return 1;
    }
    QTemporaryDir dir;
    const QString allocationSql = dir.filePath(QStringLiteral("allocation.sql"));
    const QString recordSql = dir.filePath(QStringLiteral("record.sql"));
    if (allocationScript().isEmpty() || recordScript().isEmpty() ||
        !writeScript(allocationSql, allocationScript()) ||
        !writeScript(recordSql, recordScript())) {
        std::fprintf(stderr, "bench_linedb: the pgbench scripts cannot be written\n");
        return 1;
    }
    Figures single, singleRef, four, fourRef, pgRecords, pgRecordsRef, sqliteRecords;
    for (int run = 0; run < repeats; ++run) {
        const QString name = QStringLiteral("bench%1").arg(run);
        if (!server.createDatabase(name)) {
            std::fprintf(stderr, "bench_linedb: %s\n", qPrintable(server.error()));
            return 1;
        }
        const QString url = server.url(name);
        auto pg = RecordStore::lineDb(url);
        auto file = RecordStore::sqlite(dir.filePath(QStringLiteral("records%1.sqlite").arg(run)));
        // The schema first: both sides then find the tables there.
        if (!pg->open()) {
            std::fprintf(stderr, "bench_linedb: %s\n", qPrintable(pg->error()));
            return 1;
        }
        // Tool and reference one after the other, figure by figure, so that the machine's
        // moods touch both alike.
        single.add(allocateInProcess(url));
        singleRef.add(pgbench(server, name, allocationSql, 1, Allocations));
        four.add(allocateFromStations(url));
        fourRef.add(pgbench(server, name, allocationSql, Stations, Allocations));
        pgRecords.add(writeRecords(*pg));
        pgRecordsRef.add(pgbench(server, name, recordSql, 1, Records));
        sqliteRecords.add(writeRecords(*file));
        std::fprintf(stderr, "run %d of %d done\n", run + 1, repeats);
    }
    std::printf("runs: %d; PostgreSQL with fsync and synchronous commit, on this machine's disk; "
                "pgbench runs the tool's statements, prepared\n",
                repeats);
    const auto line = [](const char *what, const Figures &f) {
        if (f.usable())
            std::printf("%-58s min %8.0f /s   median %8.0f /s\n", what, f.min(), f.median());
        else
            std::printf("%-58s FAILED (see above)\n", what);
    };
    struct Pair
    {
        const char *what;
        const Figures &tool;
        const Figures &reference;
    };
    const Pair pairs[] = {
        {"serial allocations, one station (record, then serial)", single, singleRef},
        {"serial allocations, 4 stations at once, in all", four, fourRef},
        {"records written (start and end), PostgreSQL", pgRecords, pgRecordsRef},
    };
    bool failed = false;
    double worst = 1e9;
    for (const Pair &p : pairs) {
        line(p.what, p.tool);
        line("  the same SQL by pgbench", p.reference);
        if (!p.tool.usable() || !p.reference.usable()) {
            failed = true;
            continue;
        }
        const double ratio = p.tool.median() / p.reference.median();
        std::printf("  ratio tool / pgbench (medians): %.2f\n", ratio);
        worst = std::min(worst, ratio);
    }
    line("records written (start and end), SQLite file (no reference)", sqliteRecords);
    std::printf("goal: the tool at least %.1f times pgbench's rate with the same statements\n",
                Goal);
    if (failed) {
        std::printf("ratio of the worst figure to pgbench's: FAILED (a run failed)\n");
        return 1;
    }
    std::printf("ratio of the worst figure to pgbench's: %.2f (goal %.1f)\n", worst, Goal);
    return 0;
}
