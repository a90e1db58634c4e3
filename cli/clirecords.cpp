/*
 * Wraps each motor job in a unit record and prints the stored records. recorded() fills a
 * UnitRecord and begins a UnitJob before the job runs. It passes the job's out and err streams
 * through Said devices, so the record's reason comes from what the job printed. It then finishes
 * the record with a result mapped from the exit code. history() reads the store and writes JSON,
 * CSV or a table. serialJson() and jsonText() together keep serials above 2^53 exact in the JSON
 * text.
 */
#include "clirecords.h"

#include "clicommands.h"
#include "recordstore.h"
#include "unitjob.h"
#include "zelcommunication.h"

#include <QFileInfo>
#include <QIODevice>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTextCodec>

#include <limits>

namespace {

// Passes what a job prints on to zel-cli's own stream and keeps what its record gives as the
// reason: the last line of a result, or the first of the job's messages (the cause; the ones
// after it tell what followed from it).
class Said : public QIODevice
{
public:
    enum class Keep { LastLine, FirstMessage };
    Said(QTextStream &target, Keep keep)
        : m_target(target)
        , m_keep(keep)
    {
        // A QIODevice that is not open refuses writes, so without this the QTextStream over it
        // would lose everything the job prints.
        open(QIODevice::WriteOnly);
    }
    QString kept() const { return m_kept; }
    QTextCodec *codec() const { return m_target.codec(); }

protected:
    // Write-only: nothing is ever read back from it.
    qint64 readData(char *, qint64) override { return -1; }
    // Each chunk is decoded with the target's codec and flushed at once, so the operator sees
    // output live. Only complete lines reach take(): writing "a\nb" takes "a", and "b" waits in
    // m_pending for its line end.
    qint64 writeData(const char *data, qint64 size) override
    {
        const QString text = m_target.codec()->toUnicode(data, int(size));
        m_target << text;
        m_target.flush();
        m_pending += text;
        int end;
        while ((end = m_pending.indexOf(QLatin1Char('\n'))) >= 0) {
            take(m_pending.left(end));
            m_pending.remove(0, end + 1);
        }
        return size;
    }

private:
    void take(const QString &line)
    {
        static const QString prefix = QStringLiteral("zel-cli: ");
        // LastLine overwrites on every non-blank line, so the last one wins. FirstMessage keeps
        // only the first line starting with "zel-cli: ", with the prefix cut, so "zel-cli: no
        // nonce: timeout" gives "no nonce: timeout".
        if (m_keep == Keep::LastLine && !line.trimmed().isEmpty())
            m_kept = line.trimmed();
        else if (m_keep == Keep::FirstMessage && m_kept.isEmpty() && line.startsWith(prefix))
            m_kept = line.mid(prefix.size()).trimmed();
    }

    QTextStream &m_target;
    Keep m_keep;
    QString m_pending;
    QString m_kept;
};

// Refused covers the codes returned before anything reached the motor. Every other code that is
// neither Done nor Interrupted counts as Failed.
UnitRecord::Result resultOf(int code)
{
    switch (code) {
    case Done:
        return UnitRecord::Result::Done;
    case Interrupted:
        return UnitRecord::Result::CutShort;
    case UsageError:
    case FileNotLoadable:
    case GateRefused:
    case RecordsUnavailable: // no serial could be had: nothing was written
        return UnitRecord::Result::Refused;
    default:
        return UnitRecord::Result::Failed;
    }
}

// When the options name no plugin or interface, the link's configured ones are used, so the record
// names the adapter actually opened.
QString adapterOf(const CliOptions &options)
{
    if (options.demo)
        return QStringLiteral("simcan (zel-cli --demo)");
    const QString plugin =
        options.plugin.isEmpty() ? ZelCommunication::canPlugin() : options.plugin;
    const QString iface =
        options.interface.isEmpty() ? ZelCommunication::canInterface() : options.interface;
    return plugin + QLatin1Char(' ') + iface;
}

// Every field of a record, in the order of the CSV's columns.
QVector<QPair<QString, QString>> fields(const UnitRecord &r)
{
    // The CSV header is built from fields(UnitRecord()), so reordering this list moves the header
    // and the rows together.
    return {
        {QStringLiteral("started_utc"), UnitRecords::timeText(r.startedUtc)},
        {QStringLiteral("finished_utc"), UnitRecords::timeText(r.finishedUtc)},
        {QStringLiteral("station"), r.station},
        {QStringLiteral("operator_mode"), UnitRecord::operatorModeName(r.admin)},
        {QStringLiteral("front_end"), r.frontEnd},
        {QStringLiteral("adapter"), r.adapter},
        {QStringLiteral("job"), UnitRecord::jobName(r.job)},
        {QStringLiteral("detail"), r.detail},
        {QStringLiteral("serial"), r.serial ? QString::number(*r.serial) : QString()},
        {QStringLiteral("application_before"), r.before.application},
        {QStringLiteral("bootloader_before"), r.before.bootloader},
        {QStringLiteral("production_info_before"), r.before.productionInfo},
        {QStringLiteral("application_after"), r.after.application},
        {QStringLiteral("bootloader_after"), r.after.bootloader},
        {QStringLiteral("production_info_after"), r.after.productionInfo},
        {QStringLiteral("file"), r.fileName},
        {QStringLiteral("file_sha256"), r.fileSha256},
        {QStringLiteral("result"), UnitRecord::resultName(r.result)},
        {QStringLiteral("reason"), r.reason},
        {QStringLiteral("record"), r.uid},
    };
}

} // namespace

namespace CliRecords {

namespace {
// In a JSON document's text, as QJsonDocument writes the marker's control character.
const char SerialMarker[] = "\x01serial:";
} // namespace

QJsonValue serialJson(const std::optional<qint64> &serial)
{
    if (!serial)
        return QJsonValue();
    // 2^53 itself still goes in as a number. 9007199254740993 becomes the text
    // "\x01serial:9007199254740993".
    constexpr qint64 ExactInDouble = Q_INT64_C(9007199254740992); // 2^53
    if (*serial >= -ExactInDouble && *serial <= ExactInDouble)
        return QJsonValue(double(*serial));
    return QJsonValue(QLatin1String(SerialMarker) + QString::number(*serial));
}

QByteArray jsonText(const QJsonDocument &document)
{
    QByteArray text = document.toJson(QJsonDocument::Indented);
    static const QRegularExpression marked(QStringLiteral("\"\\\\u0001serial:(-?\\d+)\""));
    // Without a marker, the text is returned untouched and the regular expression is never run.
    if (!text.contains("\\u0001serial:"))
        return text;
    return QString::fromUtf8(text).replace(marked, QStringLiteral("\\1")).toUtf8();
}

void warnOnce(const CliOptions &options, QTextStream &err, const QString &cause)
{
    // One warning for each store, which a recipe's steps share: the file's trouble is the same
    // for each of them.
    if (options.records && !options.records->firstFailureNotice())
        return;
    err << "zel-cli: warning: the unit records are not kept: " << cause
        << "; the job goes on unrecorded" << Qt::endl;
}

int recorded(const CliOptions &options, UnitRecord::Job kind, const QString &file, QTextStream &out,
             QTextStream &err,
             const std::function<int(const CliOptions &, QTextStream &, QTextStream &)> &job,
             bool needsRecords)
{
    // Without a store there is nothing to begin or finish: the job runs with the streams it was
    // given.
    if (!options.records)
        return job(options, out, err);
    UnitRecord record;
    record.station = options.station;
    record.admin = options.admin;
    record.frontEnd = QStringLiteral("zel-cli");
    record.adapter = adapterOf(options);
    record.job = kind;
    // The name and hash are of the file as it is before the job starts.
    if (!file.isEmpty()) {
        record.fileName = QFileInfo(file).absoluteFilePath();
        record.fileSha256 = UnitRecords::fileSha256(file);
    }
    UnitJob unitJob(*options.records, record);
    const bool lineDb = options.records->isLineDb();
    // Before the motor is touched: a job the line would not know of is not done.
    if (!unitJob.begin()) {
        // A line-database failure stops the job, and so does one that needsRecords. Otherwise the
        // job runs with record cleared, so it never writes into a record that was not begun.
        if (lineDb) {
            err << "zel-cli: the job was not started: its record cannot be written: "
                << unitJob.error() << Qt::endl;
            return RecordsUnavailable;
        }
        if (needsRecords) {
            err << "zel-cli: the job was not started: the station's serial counter is kept in "
                   "its record file, which cannot be written: "
                << unitJob.error() << Qt::endl;
            return RecordsUnavailable;
        }
        warnOnce(options, err, unitJob.error());
        CliOptions unrecorded = options;
        unrecorded.record = nullptr;
        return job(unrecorded, out, err);
    }
    // The job's out keeps its last line and its err keeps its first message. The codecs are copied
    // so that the text is encoded and decoded the same way on both sides.
    Said said(out, Said::Keep::LastLine);
    Said messages(err, Said::Keep::FirstMessage);
    QTextStream jobOut(&said);
    QTextStream jobErr(&messages);
    jobOut.setCodec(said.codec());
    jobErr.setCodec(messages.codec());
    CliOptions withRecord = options;
    withRecord.record = &unitJob;
    const int code = job(withRecord, jobOut, jobErr);
    // QTextStream buffers its text; without these flushes the last lines would not yet have
    // reached the Said devices when kept() is read.
    jobOut.flush();
    jobErr.flush();
    // A Done job's reason is its result line, for example "secure command executed: Install flash
    // protection". A failed job's reason is its first message.
    const QString reason = code == Done ? said.kept() : messages.kept();
    if (unitJob.finish(resultOf(code), reason))
        return code;
    // For the station file the job's own code stands. For the line database, a Done becomes
    // RecordsUnavailable, while a failure keeps its own code.
    if (!lineDb) {
        warnOnce(
            options, err,
            QStringLiteral("the job's record could not be completed: %1").arg(unitJob.error()));
        return code;
    }
    err << "zel-cli: the job's record could not be completed: " << unitJob.error() << Qt::endl;
    return code == Done ? RecordsUnavailable : code;
}

int history(RecordStore &store, std::optional<qint64> serial, int limit, Format format,
            QTextStream &out, QTextStream &err)
{
    // One record more than asked for tells whether older ones were left out.
    const bool limited = limit > 0 && limit < std::numeric_limits<int>::max();
    // With limit 20, 21 records are asked for. If 21 come back, moreLeftOut is set and the list is
    // cut to 20. Limit 0 and INT_MAX are passed unchanged, so limit + 1 cannot overflow.
    auto records = store.history({serial, limited ? limit + 1 : limit});
    const bool moreLeftOut = limited && records && records->size() > limit;
    if (moreLeftOut)
        records->resize(limit);
    if (!records) {
        err << "zel-cli: the records cannot be read: " << store.error() << Qt::endl;
        return RecordsUnavailable;
    }
    switch (format) {
    case Format::Json: {
        QJsonArray array;
        for (const UnitRecord &r : *records) {
            QJsonObject object;
            for (const auto &f : fields(r)) {
                // The serial goes through serialJson(). An empty finished_utc, meaning no finish
                // time, becomes a JSON null rather than an empty string.
                if (f.first == QLatin1String("serial"))
                    object.insert(f.first, serialJson(r.serial));
                else if (f.first == QLatin1String("finished_utc") && f.second.isEmpty())
                    object.insert(f.first, QJsonValue());
                else
                    object.insert(f.first, f.second);
            }
            array.append(object);
        }
        out << jsonText(QJsonDocument(array));
        break;
    }
    case Format::Csv: {
        QStringList header;
        for (const auto &f : fields(UnitRecord()))
            header << f.first;
        out << header.join(QLatin1Char(',')) << '\n';
        for (const UnitRecord &r : *records) {
            QStringList row;
            for (const auto &f : fields(r))
                row << CliCommands::csvField(f.second);
            out << row.join(QLatin1Char(',')) << '\n';
        }
        break;
    }
    case Format::Table: {
        // What an operator looks for at a glance; the other formats hold every field.
        const QStringList heading{QStringLiteral("Started (UTC)"), QStringLiteral("Station"),
                                  QStringLiteral("Job"),           QStringLiteral("Serial"),
                                  QStringLiteral("Result"),        QStringLiteral("File"),
                                  QStringLiteral("Reason")};
        QVector<QStringList> rows;
        for (const UnitRecord &r : *records)
            rows.append(
                {r.startedUtc.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")), r.station,
                 UnitRecord::jobName(r.job), r.serial ? QString::number(*r.serial) : QString(),
                 UnitRecord::resultName(r.result), QFileInfo(r.fileName).fileName(), r.reason});
        CliCommands::printTable(out, heading, rows);
        break;
    }
    }
    // out is flushed before the count goes to err, so the list appears first on a shared terminal.
    out.flush();
    // The count goes to err, so out holds only the list itself.
    err << records->size() << (records->size() == 1 ? " record" : " records") << " from "
        << store.location();
    // Said, so that neither a short list nor a long one is taken for what it is not.
    if (limit == 0)
        err << " (all of them: --limit 0 sets no limit)";
    else if (moreLeftOut)
        err << "; older ones are left out (--limit N shows more, --limit 0 all)";
    err << Qt::endl;
    return Done;
}

} // namespace CliRecords
