#pragma once

#include "linedburl.h"
#include "unitrecord.h"

#include <QString>
#include <QVector>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <utility>

class QSqlDatabase;
class QSqlError;
class QSqlQuery;

// The database the unit records go to: an SQLite file of the station, or a line's PostgreSQL
// database. Each hands out serial numbers: the line database the line's, the station's file the
// station's own (without a line database). Opened when first needed; its schema is brought up to
// date then. A line database whose connection was lost is connected again once per operation
// before it fails. Every failure leaves a message in error() that names the database and the
// cause in words. Each statement is prepared once per connection and reused.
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

    // A line database: the line's serial numbers come from it; only its failures refuse a job.
    bool isLineDb() const { return m_lineDb; }
    // The file's path, or the URL without its password.
    QString location() const;
    QString error() const { return m_error; }
    // For a front end that tells of a failing record file once: true the first time it asks.
    bool firstFailureNotice() { return !std::exchange(m_failureNoticed, true); }

    // Connects and brings the schema to `schemaTarget` (the latest unless a test asks for an
    // older one); true at once when already done.
    bool open(int schemaTarget = -1);
    // The schema version the database is at; -1 when it cannot be read.
    int schemaVersion();

    // Writes a job's record as it starts (its result Unfinished).
    bool insert(const UnitRecord &record);
    // Line database: takes the next serial number and writes the record with it in one
    // statement, so that every serial handed out is in a record and none is handed out twice.
    bool insertWithSerial(UnitRecord &record);

    // What taking a serial came to.
    struct Allocation
    {
        enum class Status { Taken, TooLarge, Failed };
        Status status = Status::Failed;
        // Taken: the serial. TooLarge: the one that would have been next (not taken).
        qint64 serial = -1;
    };
    // Takes the next serial of this store's counter, the line's or the station's, into the record
    // `uid` (written before, without a serial), in one transaction: every serial handed out is
    // in a record, and none twice, whichever station or process asks at the same moment. A next
    // serial beyond `limit` is not taken (TooLarge). The station's counter carries on from
    // `floor` when that is higher (the window's old "serial" setting). A line database's take
    // repeated after its answer was lost finds the serial in the record. Failed, with error(),
    // when the database cannot be used.
    Allocation takeSerial(const QString &uid, qint64 limit, qint64 floor = 0);
    // The serial the next allocation would take (before any floor), if no other comes first;
    // none, with error(), when it cannot be read.
    std::optional<qint64> nextSerial();
    // The station's file: its counter moves on to `next` unless it is beyond it already (a
    // serial given by hand is never handed out again). A line database's counter is the line's
    // alone: false.
    bool advanceSerial(qint64 next);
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
    // The statement `sql` prepared on the open connection, once; null with `e` when it cannot be.
    QSqlQuery *prepared(const char *sql, QSqlError &e);
    Allocation takeLineSerial(const QString &uid, qint64 limit);
    Allocation takeStationSerial(const QString &uid, qint64 limit, qint64 floor);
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
    bool m_failureNoticed = false;
    // The connection's prepared statements, by their text; gone with the connection.
    std::map<const char *, std::unique_ptr<QSqlQuery>> m_prepared;
};
