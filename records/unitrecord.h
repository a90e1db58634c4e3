#pragma once

#include <QDateTime>
#include <QString>

#include <optional>

// What the motor told of itself when it was read: empty texts for what was not read.
struct UnitIdentity
{
    QString application;
    QString bootloader;
    QString productionInfo;

    bool isEmpty() const
    {
        return application.isEmpty() && bootloader.isEmpty() && productionInfo.isEmpty();
    }
};

// One job done on a motor, as the production line keeps it: who did what, where and when, to
// which motor, with which file, and how it ended.
struct UnitRecord
{
    enum class Job { Firmware, Parameters, Production, SecureCommand };
    enum class Result {
        Unfinished, // written when the job started; its end was never recorded
        Done,
        Failed,      // the motor refused or did not answer, or the job could not go on
        CutShort,    // stopped by the operator or by leaving
        Refused,     // a check refused it before anything was written to the motor
        Unconfirmed, // sent, but the motor never confirmed it (an upgrade without its reply)
    };

    // Identifies the record on every station: the job's start and end write the same row.
    QString uid;
    QDateTime startedUtc;
    QDateTime finishedUtc;
    QString station;
    bool admin = false;
    // "window" or "zel-cli".
    QString frontEnd;
    // The CAN plugin and interface: "simcan ..." tells a demo's records apart.
    QString adapter;
    Job job = Job::Firmware;
    // What the job wrote beyond a file: the production string, the secure command's name.
    QString detail;
    std::optional<qint64> serial;
    UnitIdentity before;
    UnitIdentity after;
    QString fileName;
    QString fileSha256;
    Result result = Result::Unfinished;
    QString reason;

    static QString jobName(Job job);
    static std::optional<Job> jobFromName(const QString &name);
    static QString resultName(Result result);
    static std::optional<Result> resultFromName(const QString &name);
    static QString operatorModeName(bool admin);
};

namespace UnitRecords {

// The serial at the end of a production string ("ZelDriveA7 1.4.2 (01 Dec 2026) S00000042"):
// 42. None when the text does not end in one.
std::optional<qint64> serialFromProductionInfo(const QString &text);
// A serial as operators type it: "42", "00000042" or "S00000042". None when it is not one.
std::optional<qint64> parseSerial(const QString &text);
// The SHA-256 of a file's bytes as lower-case hexadecimal; empty when it cannot be read or is
// larger than any file a job uses.
QString fileSha256(const QString &path);
// A time as the records store it: ISO 8601 in UTC with milliseconds, so that text order is time
// order on every database.
QString timeText(const QDateTime &utc);
QDateTime timeFromText(const QString &text);

} // namespace UnitRecords
