#pragma once

#include "unitrecord.h"

#include <QString>

#include <memory>
#include <optional>

class FlashLoader;
class RecordStore;
class UnitJob;

// The window's unit records. The database is the one the station's settings name (or
// ZEL_LINE_DB), opened with the first job. A job's record is begun before the job touches the
// motor, with the motor as the action page last read it; when it cannot be written the operator
// is told why and the job does not start. The identity the next refresh reads is the "after"
// of the job that changed the motor.
class WindowRecords
{
public:
    explicit WindowRecords(FlashLoader &window);
    ~WindowRecords();

    RecordStore &store();
    // A line database: it hands out the serial numbers.
    bool lineDb();
    // The serial the line database would hand out next; none, with the reason in the status
    // bar, when it cannot be asked.
    std::optional<qint64> nextLineSerial();

    // The record of a job that starts now, from inside the job's turn on the link (it may read
    // the production info the refresh did not); with `allocateSerial` it takes the line's next
    // serial. Null when it cannot be written: the operator has been told why, and the job must
    // not start.
    std::unique_ptr<UnitJob> begin(UnitRecord::Job job, const QString &file,
                                   bool allocateSerial = false);
    // Writes how the job ended; the operator is told when that fails. With `awaitIdentity` the
    // next refresh's reading of the motor goes into the record.
    void finish(std::unique_ptr<UnitJob> job, UnitRecord::Result result, const QString &reason,
                bool awaitIdentity = false);
    // A refresh read the motor.
    void identityRead(const UnitIdentity &identity);
    // The motor may be another one from here on: no record waits for its reading any more.
    void forgetAwaited() { m_awaiting.clear(); }

private:
    FlashLoader &m_window;
    std::unique_ptr<RecordStore> m_store;
    QString m_awaiting;
};
