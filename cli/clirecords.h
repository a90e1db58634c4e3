#pragma once

#include "clicommands.h"
#include "clisession.h"
#include "unitrecord.h"

#include <QJsonDocument>
#include <QJsonValue>
#include <QString>
#include <QTextStream>

#include <functional>
#include <optional>

class RecordStore;

// zel-cli's side of the unit records: each job that writes to a motor recorded from its start to
// its end, and the history printed.
namespace CliRecords {

// Runs `job` with its record when `options.records` is set: the record is written first, then
// finished with the job's result and, in words, its reason: the result it printed, or the first
// message it gave. The job gets the options and the message stream to use. A record the line
// database cannot take stops the job before it starts (RecordsUnavailable with a message): the
// line's uniqueness depends on it. The station's own record file only warns (once, on `err`)
// and the job goes on unrecorded, as a motor's recovery must not wait on a disk; unless
// `needsRecords` (a serial from the station's counter, which the file keeps).
int recorded(const CliOptions &options, UnitRecord::Job kind, const QString &file, QTextStream &out,
             QTextStream &err,
             const std::function<int(const CliOptions &, QTextStream &, QTextStream &)> &job,
             bool needsRecords = false);
// The warning of a station's record file that failed, with its cause: said once for each store.
void warnOnce(const CliOptions &options, QTextStream &err, const QString &cause);

// A serial in zel-cli's JSON: a number, exact up to 18 digits although Qt's JSON numbers are
// doubles (exact to 2^53 only): a larger one goes in as a marked text that jsonText() writes as
// the bare number. Null when there is none.
QJsonValue serialJson(const std::optional<qint64> &serial);
QByteArray jsonText(const QJsonDocument &document);

using Format = CliCommands::Format;
// zel-cli history: the newest `limit` records (0: all), only the unit's with `serial`.
int history(RecordStore &store, std::optional<qint64> serial, int limit, Format format,
            QTextStream &out, QTextStream &err);

} // namespace CliRecords
