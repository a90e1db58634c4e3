// The line database under the load of a line: serial numbers allocated (each with its record, in
// one transaction) by one station and by four stations at once, and the records written per
// second by a station's writer (a job's start and its end) into PostgreSQL and into the
// station's SQLite file. The PostgreSQL server is the benchmark's own, started in a temporary
// folder with the durability a line would run it with (fsync and synchronous commit on); the
// SQLite file lies in the temporary folder too, with SQLite's defaults.
// Goal: a line of stations asks for a serial and a few records per unit, every few seconds at
// most; 100 per second leaves a wide margin for stations that wait on each other.
// Run: build/bench/bench_linedb [repeats]
#include "pgserver.h"
#include "recordstore.h"
#include "unitjob.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLoggingCategory>
#include <QProcess>
#include <QTemporaryDir>
#include <QUuid>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

constexpr int Allocations = 1000;
constexpr int Stations = 4;
constexpr int Records = 500;
constexpr double GoalPerSecond = 100.0;

UnitRecord sample(int i)
{
    UnitRecord r;
    r.station = QStringLiteral("bench");
    r.frontEnd = QStringLiteral("bench");
    r.adapter = QStringLiteral("simcan bench");
    r.job = UnitRecord::Job::Firmware;
    r.before = {
        QStringLiteral("ZelDriveA7 1.4.2"), QStringLiteral("ZEL Motor Bootloader 0.5"),
        QStringLiteral("ZelDriveA7 1.4.2 (01 Dec 2026) S%1").arg(i, 8, 10, QLatin1Char('0'))};
    r.fileName = QStringLiteral("/line/firmware/sample-firmware.zff");
    r.fileSha256 = QString(64, QLatin1Char('0'));
    return r;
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
        UnitRecord r = sample(i);
        r.uid = QUuid::createUuid().toString(QUuid::WithoutBraces);
        r.startedUtc = QDateTime::currentDateTimeUtc();
        if (!store->insertWithSerial(r)) {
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
        UnitJob job(store, sample(i));
        if (!job.begin() || !job.finish(UnitRecord::Result::Done, QStringLiteral("done"))) {
            std::fprintf(stderr, "%s\n", qPrintable(job.error()));
            return -1;
        }
    }
    return Records * 1000.0 / double(qMax<qint64>(1, clock.elapsed()));
}

struct Figures
{
    std::vector<double> runs;
    double min() const { return *std::min_element(runs.begin(), runs.end()); }
    double median() const
    {
        std::vector<double> sorted = runs;
        std::sort(sorted.begin(), sorted.end());
        return sorted[sorted.size() / 2];
    }
};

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
    Figures single, four, pgRecords, sqliteRecords;
    for (int run = 0; run < repeats; ++run) {
        const QString name = QStringLiteral("bench%1").arg(run);
        if (!server.createDatabase(name)) {
            std::fprintf(stderr, "bench_linedb: %s\n", qPrintable(server.error()));
            return 1;
        }
        const QString url = server.url(name);
        auto pg = RecordStore::lineDb(url);
        auto file = RecordStore::sqlite(dir.filePath(QStringLiteral("records%1.sqlite").arg(run)));
        const double a = allocateInProcess(url);
        const double b = allocateFromStations(url);
        const double c = writeRecords(*pg);
        const double d = writeRecords(*file);
        if (a < 0 || b < 0 || c < 0 || d < 0)
            return 1;
        single.runs.push_back(a);
        four.runs.push_back(b);
        pgRecords.runs.push_back(c);
        sqliteRecords.runs.push_back(d);
    }
    std::printf("runs: %d; PostgreSQL with fsync and synchronous commit, on this machine's disk\n",
                repeats);
    const auto line = [](const char *what, const Figures &f) {
        std::printf("%-52s min %8.0f /s   median %8.0f /s\n", what, f.min(), f.median());
    };
    line("serial allocations, one station (with its record)", single);
    line("serial allocations, 4 stations at once, in all", four);
    line("records written (start and end), PostgreSQL", pgRecords);
    line("records written (start and end), SQLite file", sqliteRecords);
    const double worst =
        std::min({single.median(), four.median(), pgRecords.median(), sqliteRecords.median()});
    std::printf("goal: at least %.0f per second each\n", GoalPerSecond);
    std::printf("ratio of the slowest median to the goal: %.1f\n", worst / GoalPerSecond);
    return 0;
}
