#include "recordschema.h"

#include "recordslog.h"
#include "unitrecord.h"

#include <QDateTime>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QStringList>
#include <QVariant>

#include <iterator>

namespace {

const char VersionTable[] = "schema_version";
// Any number of the tool's own: all stations of a line take this lock to migrate one at a time.
constexpr qint64 MigrationLock = 0x5A454C524543;

struct Migration
{
    int version;
    // Statements in order; "%ID%" is the dialect's auto-numbered key.
    const char *const *statements;
    int count;
    // The one dialect it is for; both when unset.
    bool sqliteOnly = false;
};

// 1: the records themselves.
const char *const V1[] = {
    "CREATE TABLE unit_records ("
    " id %ID% PRIMARY KEY,"
    " record_uid VARCHAR(40) NOT NULL UNIQUE,"
    " started_utc VARCHAR(30) NOT NULL,"
    " finished_utc VARCHAR(30),"
    " station TEXT NOT NULL,"
    " operator_mode VARCHAR(10) NOT NULL,"
    " front_end VARCHAR(20) NOT NULL,"
    " adapter TEXT,"
    " job VARCHAR(20) NOT NULL,"
    " detail TEXT,"
    " serial BIGINT,"
    " application_before TEXT, bootloader_before TEXT, production_info_before TEXT,"
    " application_after TEXT, bootloader_after TEXT, production_info_after TEXT,"
    " file_name TEXT,"
    " file_sha256 VARCHAR(64),"
    " result VARCHAR(20) NOT NULL,"
    " reason TEXT)",
};
// 2: the line's serial numbers, one counter row that an allocation updates in the transaction
// that writes its record; and finding a unit's records by serial.
const char *const V2[] = {
    "CREATE TABLE line_serial (id INTEGER PRIMARY KEY CHECK (id = 1), next_serial BIGINT NOT NULL)",
    "INSERT INTO line_serial (id, next_serial) VALUES (1, 1)",
    "CREATE INDEX unit_records_serial ON unit_records (serial)",
};

// 3, the station's file alone: the station's own serial counter (a station without a line
// database), which the window and zel-cli take their serials from in one transaction. Its row
// starts at 0, as the window's old "serial" setting did; a higher old setting is carried on from
// (StationSerials). The line database's schema stays at 2: the stations of a line that run an
// older tool keep using it.
const char *const V3[] = {
    "CREATE TABLE station_serial (id INTEGER PRIMARY KEY CHECK (id = 1), "
    "next_serial BIGINT NOT NULL)",
    "INSERT INTO station_serial (id, next_serial) VALUES (1, 0)",
};

const Migration Migrations[] = {
    {1, V1, int(std::size(V1))},
    {2, V2, int(std::size(V2))},
    {3, V3, int(std::size(V3)), true},
};

bool appliesTo(const Migration &m, RecordSchema::Dialect dialect)
{
    return !m.sqliteOnly || dialect == RecordSchema::Dialect::Sqlite;
}

QString dialectSql(const char *statement, RecordSchema::Dialect dialect)
{
    QString sql = QString::fromLatin1(statement);
    sql.replace(QLatin1String("%ID%"), dialect == RecordSchema::Dialect::Postgres
                                           ? QLatin1String("BIGSERIAL")
                                           : QLatin1String("INTEGER"));
    return sql;
}

bool exec(QSqlDatabase &db, const QString &sql, QSqlError *error)
{
    QSqlQuery q(db);
    if (q.exec(sql))
        return true;
    if (error)
        *error = q.lastError();
    qCDebug(lcRecords) << "statement failed:" << sql << q.lastError().text();
    return false;
}

QString newerText(int current, RecordSchema::Dialect dialect)
{
    return QStringLiteral("its schema is version %1, newer than this tool's (%2): update the "
                          "tool; the database is left as it is")
        .arg(current)
        .arg(RecordSchema::latestVersion(dialect));
}

} // namespace

namespace RecordSchema {

int latestVersion(Dialect dialect)
{
    int latest = 0;
    for (const Migration &m : Migrations) {
        if (appliesTo(m, dialect))
            latest = m.version;
    }
    return latest;
}

int version(QSqlDatabase &db, QSqlError *error)
{
    if (!db.tables().contains(QLatin1String(VersionTable)))
        return 0;
    QSqlQuery q(db);
    if (!q.exec(QStringLiteral("SELECT MAX(version) FROM %1").arg(QLatin1String(VersionTable))) ||
        !q.next()) {
        if (error)
            *error = q.lastError();
        return -1;
    }
    return q.value(0).toInt();
}

bool migrate(QSqlDatabase &db, Dialect dialect, Failure *failure, int target)
{
    if (target < 0)
        target = latestVersion(dialect);
    const auto fail = [failure](const QString &text, const QSqlError &cause = QSqlError()) {
        if (failure)
            *failure = {text, cause};
        return false;
    };
    // Read first: a database at its version (every open but the first) takes no lock.
    QSqlError cause;
    int current = version(db, &cause);
    if (current < 0)
        return fail(QStringLiteral("its schema version cannot be read"), cause);
    if (current > latestVersion(dialect))
        return fail(newerText(current, dialect));
    if (current >= target)
        return true;

    // SQLite takes its write lock at once, so that two processes cannot both find the schema
    // missing; PostgreSQL's DDL is transactional and the advisory lock orders the stations.
    if (!exec(db,
              dialect == Dialect::Sqlite ? QStringLiteral("BEGIN IMMEDIATE")
                                         : QStringLiteral("BEGIN"),
              &cause))
        return fail(QStringLiteral("its schema cannot be brought up to date"), cause);
    const auto rollback = [&](const QString &text, const QSqlError &why = QSqlError()) {
        QSqlQuery(db).exec(QStringLiteral("ROLLBACK"));
        return fail(text, why);
    };
    if (dialect == Dialect::Postgres &&
        !exec(db, QStringLiteral("SELECT pg_advisory_xact_lock(%1)").arg(MigrationLock), &cause))
        return rollback(QStringLiteral("its schema cannot be brought up to date"), cause);
    // Another station may have migrated it meanwhile.
    current = version(db, &cause);
    if (current < 0)
        return rollback(QStringLiteral("its schema version cannot be read"), cause);
    if (current > latestVersion(dialect))
        return rollback(newerText(current, dialect));
    if (current == 0 &&
        !exec(db,
              QStringLiteral("CREATE TABLE %1 (version INTEGER PRIMARY KEY, applied_utc "
                             "VARCHAR(30) NOT NULL)")
                  .arg(QLatin1String(VersionTable)),
              &cause))
        return rollback(QStringLiteral("its tables cannot be created"), cause);
    for (const Migration &m : Migrations) {
        if (m.version <= current || m.version > target || !appliesTo(m, dialect))
            continue;
        const QString failed =
            QStringLiteral("the migration to schema version %1 failed").arg(m.version);
        for (int i = 0; i < m.count; ++i) {
            if (!exec(db, dialectSql(m.statements[i], dialect), &cause))
                return rollback(failed, cause);
        }
        QSqlQuery q(db);
        q.prepare(QStringLiteral("INSERT INTO %1 (version, applied_utc) VALUES (?, ?)")
                      .arg(QLatin1String(VersionTable)));
        q.addBindValue(m.version);
        q.addBindValue(UnitRecords::timeText(QDateTime::currentDateTimeUtc()));
        if (!q.exec())
            return rollback(failed, q.lastError());
        qCDebug(lcRecords) << "schema migrated to version" << m.version;
    }
    if (!exec(db, QStringLiteral("COMMIT"), &cause))
        return rollback(QStringLiteral("its schema cannot be brought up to date"), cause);
    return true;
}

} // namespace RecordSchema
