#pragma once

#include <QSqlError>
#include <QString>

class QSqlDatabase;

// The record database's tables, created and brought up to date by the tool itself: a version
// table names each migration applied, and the migrations run in order, each once. A database
// of a newer schema than this tool knows is refused and left as it is.
namespace RecordSchema {

enum class Dialect { Sqlite, Postgres };

// The schema this tool writes: the line database's (PostgreSQL) stays at the version the line's
// stations share; the station's own file has one more (its serial counter).
int latestVersion(Dialect dialect);
// Why the schema could not be brought up to date: in words, and the database's own error where
// a statement failed (invalid when none did).
struct Failure
{
    QString text;
    QSqlError cause;
};
// Brings `db` to `target` (the latest unless an older one is asked for); a database already
// there is only read. Migrations run in one transaction that other stations wait for. False,
// with `failure`, when the database is of a newer schema or a statement fails; nothing is
// changed then.
bool migrate(QSqlDatabase &db, Dialect dialect, Failure *failure, int target = -1);
// The version of the schema in `db`: 0 for a database without the tables, -1 with `error` set
// when it cannot be read.
int version(QSqlDatabase &db, QSqlError *error);

} // namespace RecordSchema
