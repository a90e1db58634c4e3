/*
 * Keeps unit records either in a station's SQLite file or in a PostgreSQL line database, whichever
 * factory built the store. open makes a named Qt connection, brings its schema up to date and
 * starts an empty cache of prepared statements that belongs to that connection. Every operation
 * goes through run, which on the line database repeats the operation once on a new connection when
 * the old one no longer answers. Serials come from a counter row: the line database takes them
 * inside one statement, and the station file takes them inside a write transaction. Failures end
 * up as one-line messages in m_error, worded by describe.
 */
#include "recordstore.h"

#include "recordschema.h"
#include "recordslog.h"
#include "recordsql.h"

#include <QAtomicInt>
#include <QDir>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

// Defined once here; the other files log to it through the declaration in recordslog.h.
Q_LOGGING_CATEGORY(lcRecords, "zel.records")

namespace {

// SQLite's result codes as Qt passes them on (sqlite3_errcode).
enum SqliteCode {
    // Only these codes get their own wording in describe; any other code falls back to the default
    // for opening or writing.
    SqliteBusy = 5,
    SqliteReadOnly = 8,
    SqliteIoError = 10,
    SqliteCorrupt = 11,
    SqliteFull = 13,
    SqliteCantOpen = 14,
    SqliteNotADatabase = 26,
};

// Another window or zel-cli on the station may be writing its record at the same moment.
const char SqliteOptions[] = "QSQLITE_BUSY_TIMEOUT=5000";

// A null QString becomes a null of string type, stored as SQL NULL, while an empty non-null string
// stays an empty text.
QVariant text(const QString &s)
{
    return s.isNull() ? QVariant(QVariant::String) : QVariant(s);
}

// For the columns that are NOT NULL: an empty text stays a text.
QVariant required(const QString &s)
{
    return s.isNull() ? QVariant(QStringLiteral("")) : QVariant(s);
}

// An absent serial binds as a null of 64-bit integer type, so the column holds SQL NULL.
QVariant serialValue(const std::optional<qint64> &serial)
{
    return serial ? QVariant(*serial) : QVariant(QVariant::LongLong);
}

// Puts a driver message on one line: newlines become spaces and runs of whitespace collapse, so
// "ERROR:  x\nDETAIL" becomes "ERROR: x DETAIL".
QString oneLine(QString text)
{
    return text.replace(QLatin1Char('\n'), QLatin1Char(' ')).simplified();
}

// Reads a row by position in RecordSql::Columns order, so the running index must move exactly once
// per column. Unknown job or result names fall back to Firmware and Unfinished, so the row is
// still read.
UnitRecord recordFrom(const QSqlQuery &q)
{
    UnitRecord r;
    int i = 0;
    r.uid = q.value(i++).toString();
    r.startedUtc = UnitRecords::timeFromText(q.value(i++).toString());
    r.finishedUtc = UnitRecords::timeFromText(q.value(i++).toString());
    r.station = q.value(i++).toString();
    r.admin = q.value(i++).toString() == UnitRecord::operatorModeName(true);
    r.frontEnd = q.value(i++).toString();
    r.adapter = q.value(i++).toString();
    r.job = UnitRecord::jobFromName(q.value(i++).toString()).value_or(UnitRecord::Job::Firmware);
    r.detail = q.value(i++).toString();
    // A NULL serial leaves r.serial empty; the index still moves past that column below.
    if (!q.isNull(i))
        r.serial = q.value(i).toLongLong();
    ++i;
    r.before.application = q.value(i++).toString();
    r.before.bootloader = q.value(i++).toString();
    r.before.productionInfo = q.value(i++).toString();
    r.after.application = q.value(i++).toString();
    r.after.bootloader = q.value(i++).toString();
    r.after.productionInfo = q.value(i++).toString();
    r.fileName = q.value(i++).toString();
    r.fileSha256 = q.value(i++).toString();
    r.result = UnitRecord::resultFromName(q.value(i++).toString())
                   .value_or(UnitRecord::Result::Unfinished);
    r.reason = q.value(i++).toString();
    return r;
}

// The error is copied before finish() makes the query inactive, so the cached prepared statement
// can be run again later.
bool exec(QSqlQuery &q, QSqlError &e)
{
    if (q.exec())
        return true;
    e = q.lastError();
    q.finish();
    return false;
}

// A prepared statement's values, by position: the statement is used again with others.
void bind(QSqlQuery &q, const QVector<QVariant> &values)
{
    for (int i = 0; i < values.size(); ++i)
        q.bindValue(i, values[i]);
}

} // namespace

// Nothing is opened here; the connection is made by the first open or run.
std::unique_ptr<RecordStore> RecordStore::sqlite(const QString &path)
{
    std::unique_ptr<RecordStore> store(new RecordStore);
    store->m_path = path;
    return store;
}

// A URL that does not parse still gives a store: the parse error waits in m_urlError and becomes
// the message when opening is tried.
std::unique_ptr<RecordStore> RecordStore::lineDb(const QString &url)
{
    std::unique_ptr<RecordStore> store(new RecordStore);
    store->m_lineDb = true;
    store->m_url = LineDbUrl::parse(url, &store->m_urlError);
    return store;
}

RecordStore::~RecordStore()
{
    disconnect();
}

QString RecordStore::location() const
{
    if (!m_lineDb)
        return QDir::toNativeSeparators(m_path);
    return m_url.valid() ? m_url.display() : QStringLiteral("(a URL that does not parse)");
}

QString RecordStore::what() const
{
    return m_lineDb ? QStringLiteral("the line database %1").arg(location())
                    : QStringLiteral("the record file %1").arg(location());
}

QSqlDatabase RecordStore::database() const
{
    // open=false only looks the connection up by name; it never reopens a connection that failed
    // or was closed.
    return QSqlDatabase::database(m_connection, false);
}

// The cached queries go first because they hold the connection. The local handle is dropped in its
// own block before removeDatabase, since Qt warns about a connection that is still in use.
void RecordStore::disconnect()
{
    // The statements belong to the connection: freed before it goes.
    m_prepared.clear();
    // Already without a connection: later calls do nothing more.
    if (m_connection.isEmpty())
        return;
    {
        QSqlDatabase db = database();
        db.close();
    }
    QSqlDatabase::removeDatabase(m_connection);
    m_connection.clear();
    m_open = false;
}

// Prefers the database's own text and falls back to the driver's. The line database's cause is
// found from words in the server message, and SQLite's from its native code. For example, SQLite
// code 13 while writing gives "the record file <path> cannot grow: the disk is full (<detail>)".
// The flag `opening` chooses the default between failing to open and failing to write.
QString RecordStore::describe(const QSqlError &e, bool opening) const
{
    QString detail = oneLine(e.databaseText());
    if (detail.isEmpty())
        detail = oneLine(e.driverText());
    QString cause;
    if (m_lineDb) {
        const QString lower = detail.toLower();
        // The message is lowered first, so these matches ignore case. Authentication is tested
        // before "does not exist".
        if (lower.contains(QLatin1String("password authentication failed")) ||
            lower.contains(QLatin1String("no password supplied")) ||
            lower.contains(QLatin1String("authentication failed")))
            cause = QStringLiteral("refused the user name or password");
        else if (lower.contains(QLatin1String("does not exist")) &&
                 lower.contains(QLatin1String("database")))
            cause = QStringLiteral("does not exist on its server (dropped, or the URL names "
                                   "another)");
        else if (opening)
            cause = QStringLiteral("is not reachable");
        else
            cause = QStringLiteral("did not take the record");
    } else {
        // A native code that is not numeric converts to 0 and takes the default below.
        switch (e.nativeErrorCode().toInt()) {
        case SqliteFull:
            cause = QStringLiteral("cannot grow: the disk is full");
            break;
        case SqliteReadOnly:
            cause = QStringLiteral("is read-only");
            break;
        case SqliteBusy:
            cause = QStringLiteral("is kept locked by another program");
            break;
        case SqliteCantOpen:
            cause = QStringLiteral("cannot be opened");
            break;
        case SqliteCorrupt:
        case SqliteNotADatabase:
            cause = QStringLiteral("is damaged or not a record file");
            break;
        case SqliteIoError:
            cause = QStringLiteral("cannot be written (a disk error)");
            break;
        default:
            cause = opening ? QStringLiteral("cannot be opened")
                            : QStringLiteral("did not take the record");
        }
    }
    return QStringLiteral("%1 %2 (%3)").arg(what(), cause, detail);
}

// Always starts from a new connection with a name no other store in the process has used: the
// counter's fetchAndAdd returns the old value, so names run zel-records-0, zel-records-1, and so
// on.
bool RecordStore::openConnection(int schemaTarget)
{
    disconnect();
    // The parse error alone is the message; no driver connection is tried.
    if (m_lineDb && !m_url.valid()) {
        m_error = m_urlError;
        return false;
    }
    const QString driver = m_lineDb ? QStringLiteral("QPSQL") : QStringLiteral("QSQLITE");
    if (!QSqlDatabase::isDriverAvailable(driver)) {
        m_error = QStringLiteral("%1 cannot be used: Qt's %2 driver is not installed (Debian: %3)")
                      .arg(what(), driver,
                           m_lineDb ? QLatin1String("libqt5sql5-psql")
                                    : QLatin1String("libqt5sql5-sqlite"));
        return false;
    }
    static QAtomicInt connections;
    m_connection = QStringLiteral("zel-records-%1").arg(connections.fetchAndAddRelaxed(1));
    QSqlDatabase db = QSqlDatabase::addDatabase(driver, m_connection);
    if (m_lineDb) {
        db.setHostName(m_url.host);
        db.setPort(m_url.port);
        db.setUserName(m_url.user);
        db.setPassword(m_url.password);
        db.setDatabaseName(m_url.database);
        db.setConnectOptions(m_url.connectOptions);
    } else {
        const QFileInfo file(m_path);
        // mkpath creates missing parent folders and also succeeds when the folder already exists.
        if (!QDir().mkpath(file.absolutePath())) {
            m_error = QStringLiteral("%1 cannot be created: its folder %2 cannot be made")
                          .arg(what(), QDir::toNativeSeparators(file.absolutePath()));
            return false;
        }
        db.setDatabaseName(m_path);
        db.setConnectOptions(QString::fromLatin1(SqliteOptions));
    }
    // The connection name stays registered on failure; open() removes it with disconnect.
    if (!db.open()) {
        m_error = describe(db.lastError(), true);
        return false;
    }
    // Runs on every new connection, reconnects included; a database already at the target is only
    // read.
    RecordSchema::Failure failure;
    if (!RecordSchema::migrate(
            db, m_lineDb ? RecordSchema::Dialect::Postgres : RecordSchema::Dialect::Sqlite,
            &failure, schemaTarget)) {
        // A statement the database refused says why in its own terms (a full disk); a schema
        // this tool does not know is its own reason.
        m_error = failure.cause.isValid()
                      ? QStringLiteral("%1; %2").arg(describe(failure.cause, true), failure.text)
                      : QStringLiteral("%1 cannot be used: %2").arg(what(), failure.text);
        return false;
    }
    // Set only after the schema is brought up, so a store counts as open only when its tables are
    // usable.
    m_open = true;
    return true;
}

// The open connection is reused only for the same schema target; another target forces a new
// connection and a migration to it. The target is stored before trying, so later calls from run
// and schemaVersion aim at the same one.
bool RecordStore::open(int schemaTarget)
{
    if (m_open && schemaTarget == m_schemaTarget)
        return true;
    m_schemaTarget = schemaTarget;
    if (openConnection(schemaTarget))
        return true;
    // Removes whatever openConnection left half made, so the next call starts again from nothing.
    disconnect();
    qCDebug(lcRecords) << m_error;
    return false;
}

int RecordStore::schemaVersion()
{
    if (!open(m_schemaTarget))
        return -1;
    QSqlDatabase db = database();
    QSqlError e;
    const int v = RecordSchema::version(db, &e);
    if (v < 0)
        m_error = describe(e, false);
    return v;
}

// Success returns at once, and a SQLite failure is final. On the line database a SELECT 1 probe
// separates a statement's own failure from a lost connection. Only a lost connection gets one more
// try, on a new connection, with the same closure: its captured state, such as `repeat`, tells it
// that this is the second run.
bool RecordStore::run(const std::function<bool(QSqlDatabase &, QSqlError &)> &op)
{
    if (!open(m_schemaTarget))
        return false;
    QSqlError e;
    {
        // The handle is scoped so it is released before a reconnect removes the connection.
        QSqlDatabase db = database();
        if (op(db, e))
            return true;
    }
    if (!m_lineDb) {
        m_error = describe(e, false);
        qCDebug(lcRecords) << m_error;
        return false;
    }
    // The statement's own failure, on a connection that still works: no second try.
    {
        QSqlDatabase db = database();
        QSqlQuery probe(db);
        // A closed handle or a failed probe both count as a lost connection.
        if (db.isOpen() && probe.exec(QStringLiteral("SELECT 1"))) {
            m_error = describe(e, false);
            qCDebug(lcRecords) << m_error;
            return false;
        }
    }
    // The server may have restarted or the network dropped the connection since the last job:
    // once more on a new one. Every operation can be repeated without writing anything twice.
    qCDebug(lcRecords) << "line database connection lost, connecting again:" << e.text();
    // openConnection first calls disconnect, which drops the old connection's cached statements,
    // so prepared() makes them again for the new one.
    if (!openConnection(m_schemaTarget)) {
        const QString reason = m_error;
        disconnect();
        m_error =
            QStringLiteral("the connection was lost and cannot be made again: %1").arg(reason);
        qCDebug(lcRecords) << m_error;
        return false;
    }
    QSqlDatabase db = database();
    if (op(db, e))
        return true;
    m_error = describe(e, false);
    qCDebug(lcRecords) << m_error;
    return false;
}

// Returns the cached query for this statement text on the current connection, or prepares and
// caches it. Forward-only, so results are not buffered for moving back. A failed prepare caches
// nothing, so the next call tries again.
QSqlQuery *RecordStore::prepared(const char *sql, QSqlError &e)
{
    const auto found = m_prepared.find(sql);
    if (found != m_prepared.end())
        return found->second.get();
    auto q = std::make_unique<QSqlQuery>(database());
    q->setForwardOnly(true);
    if (!q->prepare(QString::fromLatin1(sql))) {
        e = q->lastError();
        return nullptr;
    }
    return m_prepared.emplace(sql, std::move(q)).first->second.get();
}

namespace {

// The order must match RecordSql::Insert, with the serial at index 9. required() keeps station and
// front end non-null for their NOT NULL columns.
QVector<QVariant> insertValues(const UnitRecord &r)
{
    return {text(r.uid),
            text(UnitRecords::timeText(r.startedUtc)),
            text(UnitRecords::timeText(r.finishedUtc)),
            required(r.station),
            text(UnitRecord::operatorModeName(r.admin)),
            required(r.frontEnd),
            text(r.adapter),
            text(UnitRecord::jobName(r.job)),
            text(r.detail),
            serialValue(r.serial),
            text(r.before.application),
            text(r.before.bootloader),
            text(r.before.productionInfo),
            text(r.after.application),
            text(r.after.bootloader),
            text(r.after.productionInfo),
            text(r.fileName),
            text(r.fileSha256),
            text(UnitRecord::resultName(r.result)),
            text(r.reason)};
}

// The position of the serial among a record's columns.
constexpr int SerialColumn = 9;

// A one-off statement that is not cached, used for transaction control.
bool execText(QSqlDatabase &db, const char *sql, QSqlError &e)
{
    QSqlQuery q(db);
    if (q.exec(QString::fromLatin1(sql)))
        return true;
    e = q.lastError();
    return false;
}

// For example, next 1000 with limit 999 gives "the next serial, 1000, is beyond the largest this
// job can write (999)".
QString tooLargeText(qint64 next, qint64 limit)
{
    return QStringLiteral("the next serial, %1, is beyond the largest this job can write (%2)")
        .arg(next)
        .arg(limit);
}

} // namespace

// On a second run, after a lost connection, the first insert may have committed before its answer
// came back. The closure therefore first looks for the uid and inserts only when it is not there,
// so no record is written twice.
bool RecordStore::insert(const UnitRecord &record)
{
    bool repeat = false;
    return run([&](QSqlDatabase &, QSqlError &e) {
        if (repeat) {
            QSqlQuery *q = prepared(RecordSql::RecordSerial, e);
            if (!q)
                return false;
            q->bindValue(0, text(record.uid));
            if (!exec(*q, e))
                return false;
            const bool found = q->next();
            q->finish();
            if (found)
                return true;
        }
        // Set before the insert is tried, so any later run of this closure checks first.
        repeat = true;
        QSqlQuery *q = prepared(RecordSql::Insert, e);
        if (!q)
            return false;
        bind(*q, insertValues(record));
        if (!exec(*q, e))
            return false;
        q->finish();
        return true;
    });
}

// Follows insert's pattern for a second run: the committed row's serial is read back into `record`
// instead of taking another from the counter.
bool RecordStore::insertWithSerial(UnitRecord &record)
{
    if (!m_lineDb) {
        m_error =
            QStringLiteral("%1 hands out no serial numbers with a record: only a line database "
                           "does")
                .arg(what());
        return false;
    }
    bool repeat = false;
    return run([&](QSqlDatabase &, QSqlError &e) {
        if (repeat) {
            QSqlQuery *q = prepared(RecordSql::RecordSerial, e);
            if (!q)
                return false;
            q->bindValue(0, text(record.uid));
            if (!exec(*q, e))
                return false;
            if (q->next()) {
                if (!q->isNull(0))
                    record.serial = q->value(0).toLongLong();
                q->finish();
                return true;
            }
            q->finish();
        }
        repeat = true;
        // One statement: the counter's row lock orders the stations, and the record that cannot
        // be written takes its serial back with it.
        QSqlQuery *q = prepared(RecordSql::InsertWithLineSerial, e);
        if (!q)
            return false;
        QVector<QVariant> values = insertValues(record);
        // The statement takes the serial from the counter, so it has 19 placeholders: the 9 values
        // before the serial and the 10 after.
        values.remove(SerialColumn);
        bind(*q, values);
        if (!exec(*q, e))
            return false;
        // No row, or a null serial, means the counter's UPDATE gave no serial, since no
        // line_serial row with id 1 was there to raise.
        if (!q->next() || q->isNull(0)) {
            q->finish();
            e = QSqlError(QStringLiteral("the serial counter row is missing"),
                          QStringLiteral("line_serial holds no row"), QSqlError::TransactionError);
            return false;
        }
        record.serial = q->value(0).toLongLong();
        q->finish();
        return true;
    });
}

// `floor` is used only by the station file; the line database's counter alone decides.
RecordStore::Allocation RecordStore::takeSerial(const QString &uid, qint64 limit, qint64 floor)
{
    return m_lineDb ? takeLineSerial(uid, limit) : takeStationSerial(uid, limit, floor);
}

// One statement takes and writes the serial only when the counter is within the limit and the
// record exists without a serial. When it returns no row, LineSerialState tells which case held.
// For example, with limit 500 and next_serial 501 the result is TooLarge with 501, and the counter
// stays unchanged.
RecordStore::Allocation RecordStore::takeLineSerial(const QString &uid, qint64 limit)
{
    Allocation allocation;
    const bool ok = run([&](QSqlDatabase &, QSqlError &e) {
        QSqlQuery *take = prepared(RecordSql::TakeLineSerial, e);
        if (!take)
            return false;
        // The uid is bound twice: once for the EXISTS test and once for the row that is updated.
        bind(*take, {QVariant(limit), text(uid), text(uid)});
        if (!exec(*take, e))
            return false;
        if (take->next()) {
            allocation = {Allocation::Status::Taken, take->value(0).toLongLong()};
            take->finish();
            return true;
        }
        take->finish();
        // Nothing taken: the limit, a record that holds its serial already (this take repeated
        // after its answer was lost), or no record.
        QSqlQuery *state = prepared(RecordSql::LineSerialState, e);
        if (!state)
            return false;
        state->bindValue(0, text(uid));
        if (!exec(*state, e))
            return false;
        if (!state->next()) {
            state->finish();
            e = QSqlError(QStringLiteral("the serial counter cannot be read"), QString(),
                          QSqlError::StatementError);
            return false;
        }
        const QVariant next = state->value(0);
        const QVariant serial = state->value(1);
        state->finish();
        // A serial already in the record counts as taken, so a repeated take returns the same
        // number instead of using up another.
        if (!serial.isNull()) {
            allocation = {Allocation::Status::Taken, serial.toLongLong()};
            return true;
        }
        if (next.isNull()) {
            e = QSqlError(QStringLiteral("the serial counter row is missing"),
                          QStringLiteral("line_serial holds no row"), QSqlError::StatementError);
            return false;
        }
        if (next.toLongLong() > limit) {
            allocation = {Allocation::Status::TooLarge, next.toLongLong()};
            m_error = tooLargeText(next.toLongLong(), limit);
            // TooLarge returns true from the closure, so run neither retries nor rewords it;
            // m_error carries the message.
            return true;
        }
        e = QSqlError(QStringLiteral("the job's record is not there to take the serial"),
                      QStringLiteral("no row for record %1").arg(uid), QSqlError::StatementError);
        return false;
    });
    // Any failure, including one after a retry, is reported as Failed with -1.
    if (!ok)
        allocation = {Allocation::Status::Failed, -1};
    return allocation;
}

// Under BEGIN IMMEDIATE it reads the counter, raises it to the floor, checks the limit, stores
// next+1, writes the serial into the record when a uid is given, and commits. For example, counter
// 40, floor 100 and limit 999 give serial 100 and leave the counter at 101.
RecordStore::Allocation RecordStore::takeStationSerial(const QString &uid, qint64 limit,
                                                       qint64 floor)
{
    Allocation allocation;
    const bool ok = run([&](QSqlDatabase &db, QSqlError &e) {
        // The write lock at once: a second process (the window, another zel-cli) waits here
        // until this one has committed, and then reads the counter this one left.
        if (!execText(db, "BEGIN IMMEDIATE", e))
            return false;
        // Every failure after BEGIN rolls back, so the write lock is released and no partial
        // change to the counter stays.
        const auto fail = [&db](const QSqlError &error, QSqlError &out) {
            out = error;
            QSqlQuery(db).exec(QStringLiteral("ROLLBACK"));
            return false;
        };
        QSqlQuery *read = prepared(RecordSql::NextStationSerial, e);
        if (!read)
            return fail(e, e);
        if (!read->exec())
            return fail(read->lastError(), e);
        // A missing counter row counts as 0, so the first serial is the floor, or 0 without one.
        qint64 next = read->next() ? read->value(0).toLongLong() : 0;
        read->finish();
        next = qMax(next, floor);
        if (next > limit) {
            // A limit refusal also rolls back: nothing is written.
            QSqlQuery(db).exec(QStringLiteral("ROLLBACK"));
            allocation = {Allocation::Status::TooLarge, next};
            m_error = tooLargeText(next, limit);
            return true;
        }
        QSqlQuery *set = prepared(RecordSql::SetStationSerial, e);
        if (!set)
            return fail(e, e);
        set->bindValue(0, QVariant(next + 1));
        if (!set->exec())
            return fail(set->lastError(), e);
        set->finish();
        // With an empty uid only the counter moves; the serial is returned but stored in no
        // record.
        if (!uid.isEmpty()) {
            QSqlQuery *record = prepared(RecordSql::SetRecordSerial, e);
            if (!record)
                return fail(e, e);
            bind(*record, {QVariant(next), text(uid)});
            if (!record->exec())
                return fail(record->lastError(), e);
            record->finish();
        }
        QSqlError commitError;
        if (!execText(db, "COMMIT", commitError))
            return fail(commitError, e);
        allocation = {Allocation::Status::Taken, next};
        return true;
    });
    if (!ok)
        allocation = {Allocation::Status::Failed, -1};
    return allocation;
}

// Reads the counter without taking a serial. A missing row is turned into an error, so nullopt
// means a failure or no counter row.
std::optional<qint64> RecordStore::nextSerial()
{
    std::optional<qint64> next;
    const bool ok = run([&](QSqlDatabase &, QSqlError &e) {
        QSqlQuery *q =
            prepared(m_lineDb ? RecordSql::NextLineSerial : RecordSql::NextStationSerial, e);
        if (!q || !exec(*q, e))
            return false;
        if (q->next())
            next = q->value(0).toLongLong();
        q->finish();
        if (!next)
            e = QSqlError(QStringLiteral("the serial counter row is missing"), QString(),
                          QSqlError::StatementError);
        return bool(next);
    });
    return ok ? next : std::nullopt;
}

// The station counter only rises, because of MAX(next_serial, ?): with the counter at 120,
// advanceSerial(100) leaves it at 120.
bool RecordStore::advanceSerial(qint64 next)
{
    if (m_lineDb) {
        m_error = QStringLiteral("%1 hands out the line's serials alone: its counter is not "
                                 "moved by a serial given by hand")
                      .arg(what());
        return false;
    }
    return run([&](QSqlDatabase &, QSqlError &e) {
        QSqlQuery *q = prepared(RecordSql::AdvanceStationSerial, e);
        if (!q)
            return false;
        q->bindValue(0, QVariant(next));
        if (!exec(*q, e))
            return false;
        q->finish();
        return true;
    });
}

// The same values are written again on a second run, so repeating is harmless. Exactly one row
// must change; zero means the uid's record is gone.
bool RecordStore::update(const UnitRecord &r)
{
    return run([&](QSqlDatabase &, QSqlError &e) {
        QSqlQuery *q = prepared(RecordSql::Update, e);
        if (!q)
            return false;
        bind(*q,
             {text(UnitRecords::timeText(r.finishedUtc)), serialValue(r.serial), text(r.detail),
              text(r.before.application), text(r.before.bootloader), text(r.before.productionInfo),
              text(r.after.application), text(r.after.bootloader), text(r.after.productionInfo),
              text(UnitRecord::resultName(r.result)), text(r.reason), text(r.uid)});
        if (!exec(*q, e))
            return false;
        const int affected = q->numRowsAffected();
        q->finish();
        if (affected == 1)
            return true;
        e = QSqlError(QStringLiteral("the job's record is no longer there"),
                      QStringLiteral("no row for record %1").arg(r.uid), QSqlError::StatementError);
        return false;
    });
}

bool RecordStore::setAfter(const QString &uid, const UnitIdentity &after)
{
    return run([&](QSqlDatabase &, QSqlError &e) {
        QSqlQuery *q = prepared(RecordSql::SetAfter, e);
        if (!q)
            return false;
        bind(*q, {text(after.application), text(after.bootloader), text(after.productionInfo),
                  text(uid)});
        if (!exec(*q, e))
            return false;
        q->finish();
        return true;
    });
}

// The query is built anew on each call, newest first by id. A limit of 0 or less returns all rows.
// `records` is cleared at the start because a second run fills it again.
std::optional<QVector<UnitRecord>> RecordStore::history(const Query &query)
{
    QVector<UnitRecord> records;
    const bool ok = run([&](QSqlDatabase &db, QSqlError &e) {
        records.clear();
        QString sql =
            QStringLiteral("SELECT %1 FROM unit_records").arg(QLatin1String(RecordSql::Columns));
        if (query.serial)
            sql += QStringLiteral(" WHERE serial = ?");
        sql += QStringLiteral(" ORDER BY id DESC");
        // The limit is an integer formatted into the text, not a bound value.
        if (query.limit > 0)
            sql += QStringLiteral(" LIMIT %1").arg(query.limit);
        QSqlQuery q(db);
        q.setForwardOnly(true);
        q.prepare(sql);
        if (query.serial)
            q.addBindValue(*query.serial);
        if (!exec(q, e))
            return false;
        while (q.next())
            records.append(recordFrom(q));
        return true;
    });
    if (!ok)
        return std::nullopt;
    return records;
}
