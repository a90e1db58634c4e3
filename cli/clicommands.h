#pragma once

#include "clisession.h"

#include <QDate>
#include <QString>
#include <QTextStream>
#include <QVector>

#include <optional>

class QSettings;

// What zel-cli's commands do, each returning its exit code. They print results on `out` and
// messages and progress on `err`.
namespace CliCommands {

enum class Format { Table, Json, Csv };
// One CSV field: quoted (inner quotes doubled) where it holds a comma, a quote or a line break.
QString csvField(const QString &text);
// A table for the terminal: the heading and the rows in columns as wide as their widest cell,
// two spaces apart.
void printTable(QTextStream &out, const QStringList &heading, const QVector<QStringList> &rows);
// Json: one object, numbers as numbers, what is not known as null. Listens only; with `probe`,
// a silent listen is followed by asking for a motor waiting in its bootloader (frames are sent).
int detect(const CliOptions &options, QTextStream &out, QTextStream &err,
           Format format = Format::Table, bool probe = false);
int info(const CliOptions &options, QTextStream &out, QTextStream &err,
         Format format = Format::Table);
// rebootWaitS < 0: as long as the motor needs for an application of its size.
int flash(const CliOptions &options, const QString &file, bool upgrade, int rebootWaitS,
          QTextStream &out, QTextStream &err);
// Applies an image downloaded earlier (flash --no-upgrade): the file it came from is loaded
// again to name it.
int upgrade(const CliOptions &options, const QString &file, int rebootWaitS, QTextStream &out,
            QTextStream &err);
int paramsRead(const CliOptions &options, const QString &file, Format format, QTextStream &out,
               QTextStream &err);
// The motor's values of the parameters `file` names, written into `target` (.zfs; .zel for
// admins) with the rest of the file as it is: a backup before a write.
int paramsSave(const CliOptions &options, const QString &file, const QString &target,
               QTextStream &out, QTextStream &err);
// One line per parameter whose file value differs from the motor's: "key: file X, motor Y"; or
// (Json) an array of objects with the key, name, unit and both values.
int paramsDiff(const CliOptions &options, const QString &file, Format format, QTextStream &out,
               QTextStream &err);
// sets: "key=value" changes to the file's values, checked before anything is sent.
int paramsWrite(const CliOptions &options, const QString &file, bool reset, QTextStream &out,
                QTextStream &err, const QStringList &sets = {});
int reset(const CliOptions &options, QTextStream &out, QTextStream &err);

// The checks a command makes before it talks to the motor, for a caller that wants every file of
// a job checked before the first is used: Done, or the command's exit code with its message.
int checkFirmware(const CliOptions &options, const QString &file, QTextStream &err);
int checkParamsWrite(const CliOptions &options, const QString &file, const QStringList &sets,
                     QTextStream &err);

// The production page's secure commands, in the order of its list: the code sent is the index
// plus one.
struct SecureCommand
{
    const char *name;  // as zel-cli takes it
    const char *title; // as the window lists it, and as the record names it
};
extern const SecureCommand SecureCommands[4];
// The unlock key: given as hexadecimal text, or the standard output of `keyCommand` run with the
// nonce (eight hexadecimal digits) as its last argument, for a key server on the line.
struct UnlockKey
{
    QString text;
    QString command;
};
// index: into SecureCommands.
int secure(const CliOptions &options, int index, const UnlockKey &key, QTextStream &out,
           QTextStream &err);

// What production write composes: the name (empty: the application the motor runs), the date,
// and the serial: given (not with a line database), or the next one (`next`; with a line
// database also without it): the line's, else the station's counter, shared with the window and
// kept in the station's record file. A serial is taken once the motor has answered, just before
// the write; one the string cannot hold is refused before anything is sent.
struct ProductionWrite
{
    QString name;
    QDate date;
    std::optional<qint64> serial;
    bool next = false;
};
// `settings`: the window's settings store, whose old "serial" counter the station carries on
// from (Serials).
int productionWrite(const CliOptions &options, const ProductionWrite &write, QSettings &settings,
                    QTextStream &out, QTextStream &err);

} // namespace CliCommands
