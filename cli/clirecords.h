#pragma once

#include "clicommands.h"
#include "clisession.h"
#include "unitrecord.h"

#include <QString>
#include <QTextStream>

#include <functional>
#include <optional>

class RecordStore;

// zel-cli's side of the unit records: each job that writes to a motor recorded from its start to
// its end, and the history printed.
namespace CliRecords {

// Runs `job` with its record when `options.records` is set: the record is written first (when it
// cannot be, the job does not run: RecordsUnavailable with a message), then finished with the
// job's result and, in words, its reason: the result it printed, or the first message it gave. The
// job gets the options and the message stream to use. With `allocateSerial` (a line database)
// the record takes the line's next serial as it is written; the job finds it in the record.
int recorded(const CliOptions &options, UnitRecord::Job kind, const QString &file, QTextStream &out,
             QTextStream &err,
             const std::function<int(const CliOptions &, QTextStream &, QTextStream &)> &job,
             bool allocateSerial = false);

using Format = CliCommands::Format;
// zel-cli history: the newest `limit` records (0: all), only the unit's with `serial`.
int history(RecordStore &store, std::optional<qint64> serial, int limit, Format format,
            QTextStream &out, QTextStream &err);

} // namespace CliRecords
