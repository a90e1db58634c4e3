#pragma once

#include "linedburl.h"
#include "unitrecord.h"

#include <QString>
#include <QVector>

#include <functional>
#include <memory>
#include <optional>

class QSqlDatabase;
class QSqlError;

// The database the unit records go to: an SQLite file of the station, or a line's PostgreSQL
// database, which also hands out the line's serial numbers. Opened when first needed; its schema
// is brought up to date then. A line database whose connection was lost is connected again
// once per operation before it fails. Every failure leaves a message in error() that names the
// database and the cause in words.
class RecordStore
{
public:
    // The records in the SQLite file at `path`, created with its folder when missing.
    static std::unique_ptr<RecordStore> sqlite(const QString &path);
    // The records in the line database at `url`; a URL that does not parse fails every operation
    // with what is wrong with it.
    static std::unique_ptr<RecordStore> lineDb(const QString &url);
    ~RecordStore();
    RecordStore(const RecordStore &) = delete;
    RecordStore &operator=(const RecordStore &) = delete;

    // A line database: serial numbers come from it.
    bool isLineDb() const { return m_lineDb; }
    // The file's path, or the URL without its password.
    QString location() const;
    QString error() const { return m_error; }

    // Connects and brings the schema to `schemaTarget` (the latest unless a test asks for an
    // older one); true at once when already done.
    bool open(int schemaTarget = -1);
    // The schema version the database is at; -1 when it cannot be read.
    int schemaVersion();

    // Writes a job's record as it starts (its result Unfinished).
    bool insert(const UnitRecord &record);
    // Line database: takes the next serial number and writes the record with it in one
    // transaction, so that every serial handed out is in a record and none is handed out twice.
    bool insertWithSerial(UnitRecord &record);
    // The serial the next allocation would take, if no other station comes first.
    std::optional<qint64> nextSerial();
    // Writes the end of a job: its result, reason, serial, detail and identities.
    bool update(const UnitRecord &record);
    // The identity read after a job, for its record.
    bool setAfter(const QString &uid, const UnitIdentity &after);

    struct Query
    {
        std::optional<qint64> serial; // only this unit's records
        int limit = 100;              // the newest ones; 0 for all
    };
    // Newest first; none with error() set when they cannot be read.
    std::optional<QVector<UnitRecord>> history(const Query &query);

private:
    RecordStore() = default;
    QSqlDatabase database() const;
    bool openConnection(int schemaTarget);
    void disconnect();
    // Runs `op` on the open database; a line database gets a second try on a new connection.
    bool run(const std::function<bool(QSqlDatabase &, QSqlError &)> &op);
    QString describe(const QSqlError &e, bool opening) const;
    QString what() const;

    bool m_lineDb = false;
    QString m_path;
    LineDbUrl m_url;
    QString m_urlError;
    QString m_connection;
    bool m_open = false;
    int m_schemaTarget = -1;
    QString m_error;
};
