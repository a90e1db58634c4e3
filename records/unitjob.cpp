/*
 * Keeps one job's record in step with the store: the constructor fixes its uid and marks it
 * Unfinished, begin() inserts it, finish() updates it once with the result, and the destructor
 * records CutShort for a job begun but never finished. Each failing step copies the store's error
 * into m_error.
 */
#include "unitjob.h"

#include "recordslog.h"
#include "recordstore.h"

#include <QUuid>

UnitJob::UnitJob(RecordStore &store, UnitRecord record)
    : m_store(store)
    , m_record(std::move(record))
{
    // The row's key: begin()'s insert and finish()'s update address the same row through it.
    if (m_record.uid.isEmpty())
        m_record.uid = QUuid::createUuid().toString(QUuid::WithoutBraces);
    // Whatever result the caller passed, the started row reads as unfinished until finish().
    m_record.result = UnitRecord::Result::Unfinished;
}

UnitJob::~UnitJob()
{
    // A destructor cannot report failure, so a failed update is only logged.
    if (m_begun && !m_finished &&
        !finish(UnitRecord::Result::CutShort, QStringLiteral("ended before its result was known")))
        qCWarning(lcRecords) << "a job's record stays unfinished:" << m_error;
}

bool UnitJob::begin(bool allocateSerial)
{
    if (!m_record.startedUtc.isValid())
        m_record.startedUtc = QDateTime::currentDateTimeUtc();
    const bool written =
        allocateSerial ? m_store.insertWithSerial(m_record) : m_store.insert(m_record);
    m_begun = written;
    m_error = written ? QString() : m_store.error();
    return written;
}

bool UnitJob::finish(UnitRecord::Result result, const QString &reason)
{
    if (!m_begun || m_finished)
        return false;
    // Set before the update, so a failed update is not followed by the destructor's CutShort over
    // the same row.
    m_finished = true;
    m_record.result = result;
    m_record.reason = reason;
    m_record.finishedUtc = QDateTime::currentDateTimeUtc();
    if (m_store.update(m_record))
        return true;
    m_error = m_store.error();
    return false;
}
