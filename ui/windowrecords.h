#pragma once

#include "recordstore.h"
#include "unitrecord.h"

#include <QPointer>
#include <QString>

#include <memory>
#include <optional>

class FlashLoader;
class QLabel;
class UnitJob;

// The window's unit records. The database is the one the station's settings name (or
// ZEL_LINE_DB), opened with the first job. A job's record is begun before the job touches the
// motor, with the motor as the action page last read it. When a line database cannot take it the
// operator is told why and the job does not start (the line's uniqueness depends on it); when the
// station's own record file cannot, a warning stays in the status bar with the cause and the job
// goes on unrecorded. The identity the next refresh reads is the "after" of the job that changed
// the motor.
class WindowRecords
{
public:
    explicit WindowRecords(FlashLoader &window);
    ~WindowRecords();

    RecordStore &store();
    // A line database: it hands out the serial numbers.
    bool lineDb();
    // The serial the station would hand out next: the line database's, or the station's own
    // counter (Serials), shared with zel-cli. None, with the reason in the status bar, when it
    // cannot be read.
    std::optional<qint64> nextSerial();
    // Takes the next serial into the job's record (Serials::take), at most `limit`. Failed,
    // with store().error(), when the database cannot be used.
    RecordStore::Allocation takeSerial(UnitJob &job, qint64 limit);
    // A serial given by hand, without a line database: the station's counter moves past it. A
    // record file that cannot take it gets the status bar's warning.
    void advancePast(qint64 serial);

    // The record of a job that starts now, from inside the job's turn on the link (it may read
    // the production info the refresh did not). Null when a line database cannot take it: the
    // operator has been told why, and the job must not start. A job whose record the station's
    // file did not take is returned unbegun (begun() false): it goes on, unrecorded.
    std::unique_ptr<UnitJob> begin(UnitRecord::Job job, const QString &file);
    // Writes how the job ended; the operator is told when that fails. With `awaitIdentity` the
    // next refresh's reading of the motor goes into the record.
    void finish(std::unique_ptr<UnitJob> job, UnitRecord::Result result, const QString &reason,
                bool awaitIdentity = false);
    // A refresh read the motor.
    void identityRead(const UnitIdentity &identity);
    // The motor may be another one from here on: no record waits for its reading any more.
    void forgetAwaited() { m_awaiting.clear(); }
    // The status bar's warning that the station's record file fails; null until it first did.
    QLabel *warningLabel() const { return m_warning; }

private:
    // The station's record file failed: the warning stays in view, with the cause.
    void warnUnrecorded(const QString &cause);
    void clearWarning();

    FlashLoader &m_window;
    std::unique_ptr<RecordStore> m_store;
    QString m_awaiting;
    QPointer<QLabel> m_warning;
};
