#pragma once

#include "clisession.h"

#include <QString>
#include <QTextStream>

// What zel-cli's commands do, each returning its exit code. They print results on `out` and
// messages and progress on `err`.
namespace CliCommands {

int detect(const CliOptions &options, QTextStream &out, QTextStream &err);
int info(const CliOptions &options, QTextStream &out, QTextStream &err);
// rebootWaitS < 0: as long as the motor needs for an application of its size.
int flash(const CliOptions &options, const QString &file, bool upgrade, int rebootWaitS,
          QTextStream &out, QTextStream &err);
// Applies an image downloaded earlier (flash --no-upgrade): the file it came from is loaded
// again to name it.
int upgrade(const CliOptions &options, const QString &file, int rebootWaitS, QTextStream &out,
            QTextStream &err);
enum class Format { Table, Json, Csv };
int paramsRead(const CliOptions &options, const QString &file, Format format, QTextStream &out,
               QTextStream &err);
int paramsWrite(const CliOptions &options, const QString &file, bool reset, QTextStream &out,
                QTextStream &err);
int reset(const CliOptions &options, QTextStream &out, QTextStream &err);

} // namespace CliCommands
