// A station writing records in a process of its own, for the tests and the benchmark.
//   zel-records-station allocate <url> <count> <station>
//       allocates serial numbers from the line database as fast as it can, each into its record
//       (as a production write takes it), and prints them one a line.
//   zel-records-station fill <sqlite file>
//       writes records into the file until one cannot be written: prints the id of each record
//       reported written, then the message of the one that was not (exit 3).
#include "recordstore.h"
#include "unitjob.h"

#include <QCoreApplication>
#include <QTextStream>
#include <QUuid>

#include <limits>

namespace {

int allocate(const QStringList &args, QTextStream &out, QTextStream &err)
{
    bool ok = false;
    const int count = args.value(3).toInt(&ok);
    if (args.size() != 5 || !ok || count < 0) {
        err << "usage: zel-records-station allocate <url> <count> <station>\n";
        return 1;
    }
    // The allocation alone, as a production write makes it: the job's record written as it
    // starts, then the next serial taken into it once the motor has answered.
    auto store = RecordStore::lineDb(args[2]);
    for (int i = 0; i < count; ++i) {
        UnitRecord r;
        r.uid = QUuid::createUuid().toString(QUuid::WithoutBraces);
        r.startedUtc = QDateTime::currentDateTimeUtc();
        r.station = args[4];
        r.frontEnd = QStringLiteral("load test");
        r.job = UnitRecord::Job::Production;
        if (!store->insert(r)) {
            err << "record " << i << " not written: " << store->error() << "\n";
            return 2;
        }
        const RecordStore::Allocation taken =
            store->takeSerial(r.uid, std::numeric_limits<qint64>::max());
        if (taken.status != RecordStore::Allocation::Status::Taken) {
            err << "allocation " << i << " failed: " << store->error() << "\n";
            return 2;
        }
        out << taken.serial << '\n';
    }
    return 0;
}

int fill(const QStringList &args, QTextStream &out, QTextStream &err)
{
    if (args.size() != 3) {
        err << "usage: zel-records-station fill <sqlite file>\n";
        return 1;
    }
    auto store = RecordStore::sqlite(args[2]);
    for (int i = 0; i < 100000; ++i) {
        UnitRecord r;
        r.station = QStringLiteral("filling");
        r.frontEnd = QStringLiteral("fill test");
        r.job = UnitRecord::Job::Parameters;
        r.reason = QString(300, QLatin1Char('r'));
        UnitJob job(*store, r);
        if (!job.begin() || !job.finish(UnitRecord::Result::Done, r.reason)) {
            out << "not written: " << job.error() << Qt::endl;
            return 3;
        }
        out << job.record().uid << Qt::endl;
    }
    return 0;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    QTextStream out(stdout);
    QTextStream err(stderr);
    if (args.value(1) == QLatin1String("allocate"))
        return allocate(args, out, err);
    if (args.value(1) == QLatin1String("fill"))
        return fill(args, out, err);
    err << "usage: zel-records-station allocate|fill ...\n";
    return 1;
}
