#pragma once

#include "unitrecord.h"

#include <QString>

class RecordStore;

// One job's record from its start to its end. begin() writes it before the job touches the
// motor (a job whose record cannot be written is not started); finish() writes how it ended.
// A job that ends without saying how is recorded as cut short when this goes.
class UnitJob
{
public:
    UnitJob(RecordStore &store, UnitRecord record);
    ~UnitJob();
    UnitJob(const UnitJob &) = delete;
    UnitJob &operator=(const UnitJob &) = delete;

    UnitRecord &record() { return m_record; }
    const UnitRecord &record() const { return m_record; }
    // Writes the record as started; with `allocateSerial` (a line database) it takes the line's
    // next serial into it in the same transaction. False, with error(), when it cannot.
    bool begin(bool allocateSerial = false);
    bool begun() const { return m_begun; }
    // Writes the result and its reason with what the record holds by then. Once only.
    bool finish(UnitRecord::Result result, const QString &reason);
    bool finished() const { return m_finished; }
    QString error() const { return m_error; }

private:
    RecordStore &m_store;
    UnitRecord m_record;
    bool m_begun = false;
    bool m_finished = false;
    QString m_error;
};
