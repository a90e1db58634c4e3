/*
 * Maps the record's enums to and from the names the records store by linear search in two tables,
 * parses serials from operators' and motors' text, hashes job files and turns times into sortable
 * text. Name lookups match exactly and case-sensitively; a value or name not in its table gives an
 * empty string or none.
 */
#include "unitrecord.h"

#include "boundedread.h"

#include <QCryptographicHash>
#include <QRegularExpression>

namespace {

struct JobName
{
    UnitRecord::Job job;
    const char *name;
};
// Each Job needs an entry here: jobName() returns an empty string for one that is missing.
const JobName JobNames[] = {
    {UnitRecord::Job::Firmware, "firmware"},
    {UnitRecord::Job::Parameters, "parameters"},
    {UnitRecord::Job::Production, "production info"},
    {UnitRecord::Job::SecureCommand, "secure command"},
};

struct ResultName
{
    UnitRecord::Result result;
    const char *name;
};
// The stored names of results; resultFromName() only recognises these exact texts.
const ResultName ResultNames[] = {
    {UnitRecord::Result::Unfinished, "unfinished"},
    {UnitRecord::Result::Done, "done"},
    {UnitRecord::Result::Failed, "failed"},
    {UnitRecord::Result::CutShort, "cut short"},
    {UnitRecord::Result::Refused, "refused"},
    {UnitRecord::Result::Unconfirmed, "unconfirmed"},
};

} // namespace

QString UnitRecord::jobName(Job job)
{
    for (const JobName &j : JobNames) {
        if (j.job == job)
            return QString::fromLatin1(j.name);
    }
    return QString();
}

std::optional<UnitRecord::Job> UnitRecord::jobFromName(const QString &name)
{
    for (const JobName &j : JobNames) {
        if (name == QLatin1String(j.name))
            return j.job;
    }
    return std::nullopt;
}

QString UnitRecord::resultName(Result result)
{
    for (const ResultName &r : ResultNames) {
        if (r.result == result)
            return QString::fromLatin1(r.name);
    }
    return QString();
}

std::optional<UnitRecord::Result> UnitRecord::resultFromName(const QString &name)
{
    for (const ResultName &r : ResultNames) {
        if (name == QLatin1String(r.name))
            return r.result;
    }
    return std::nullopt;
}

QString UnitRecord::operatorModeName(bool admin)
{
    return admin ? QStringLiteral("admin") : QStringLiteral("user");
}

namespace UnitRecords {

std::optional<qint64> serialFromProductionInfo(const QString &text)
{
    // The serial must follow a word boundary and an upper-case S and end the text, trailing spaces
    // aside: "... S00000042 " gives "00000042", then 42. At most 18 digits
    // (999,999,999,999,999,999) always fit in qint64.
    static const QRegularExpression trailing(QStringLiteral("\\bS(\\d{1,18})\\s*$"));
    const QRegularExpressionMatch m = trailing.match(text);
    if (!m.hasMatch())
        return std::nullopt;
    return m.captured(1).toLongLong();
}

std::optional<qint64> parseSerial(const QString &text)
{
    // An optional S or s directly before the digits, spaces around them: " s42 " gives 42, while
    // "S 42" or "4 2" give none.
    static const QRegularExpression serial(QStringLiteral("^\\s*[Ss]?(\\d{1,18})\\s*$"));
    const QRegularExpressionMatch m = serial.match(text);
    if (!m.hasMatch())
        return std::nullopt;
    return m.captured(1).toLongLong();
}

QString fileSha256(const QString &path)
{
    // No job uses a file beyond this (the largest are firmware files): a device or a pipe that
    // does not end is not hashed for ever.
    constexpr qint64 MaxHashedBytes = 64 * 1024 * 1024 + 4096;
    // A file that cannot be read, or is longer than the bound of 67,112,960 bytes, gives no bytes
    // and so an empty hash.
    const std::optional<QByteArray> bytes = BoundedRead::file(path, MaxHashedBytes);
    if (!bytes)
        return QString();
    return QString::fromLatin1(
        QCryptographicHash::hash(*bytes, QCryptographicHash::Sha256).toHex());
}

QString timeText(const QDateTime &utc)
{
    // An invalid time becomes an empty text; a local time is converted first, so every stored text
    // is in UTC.
    return utc.isValid() ? utc.toUTC().toString(Qt::ISODateWithMs) : QString();
}

QDateTime timeFromText(const QString &text)
{
    // Text that does not parse, the empty text among it, gives an invalid time.
    return QDateTime::fromString(text, Qt::ISODateWithMs).toUTC();
}

} // namespace UnitRecords
