// zel-cli's parameter commands: read, write, save and diff, the parameters page's jobs.
#include "clicommands.h"

#include "cliinterrupt.h"
#include "clirecords.h"
#include "nearest.h"
#include "parameterreader.h"
#include "paramview.h"
#include "zelparamfile.h"
#include "zelparams.h"

#include <QFileInfo>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtEndian>

#include <memory>

namespace {

// The parameters page counts four seconds before it expects the motor back.
constexpr int ParamsResetWaitMs = 4000;

// One parameter as the command prints it.
struct ParamRow
{
    QString key;
    QString name;
    QString unit;
    QString onMotor;
    QString range;
    // For JSON: the motor's value as a number (a boolean, an option's text), null when not
    // read; the limits as numbers, null where the type has none.
    QJsonValue value;
    QJsonValue min;
    QJsonValue max;
};

// The shortest decimal that reads back as the same single-precision value: 0.35, not
// 0.3499999940395355.
double shortestDecimal(float f)
{
    for (int digits = 1; digits < 9; ++digits) {
        const double candidate = QString::number(double(f), 'g', digits).toDouble();
        if (float(candidate) == f)
            return candidate;
    }
    return QString::number(double(f), 'g', 9).toDouble();
}

// A value as decodeDeviceValue gives it, for JSON.
QJsonValue jsonValue(const ZelParam &p, const QVariant &value)
{
    if (!value.isValid())
        return QJsonValue();
    switch (p.datatype) {
    case ZelParams::ZM_FLOAT:
        return shortestDecimal(value.toFloat());
    case ZelParams::ZM_BOOL:
        return value.toUInt() != 0;
    case ZelParams::ZM_ENUM: {
        const int pos = value.toInt();
        return pos >= 0 && pos < p.options.size() ? QJsonValue(p.options.at(pos)) : QJsonValue(pos);
    }
    default:
        return value.toLongLong();
    }
}

void jsonLimits(const ZelParam &p, QJsonValue *min, QJsonValue *max)
{
    switch (p.datatype) {
    case ZelParams::ZM_FLOAT:
        *min = shortestDecimal(p.fmin);
        *max = shortestDecimal(p.fmax);
        break;
    case ZelParams::ZM_BOOL:
    case ZelParams::ZM_ENUM:
        *min = *max = QJsonValue();
        break;
    default:
        *min = double(p.min);
        *max = double(p.max);
        break;
    }
}

void printRows(const QVector<ParamRow> &rows, CliCommands::Format format, QTextStream &out)
{
    switch (format) {
    case CliCommands::Format::Json: {
        QJsonArray array;
        for (const ParamRow &r : rows)
            array.append(QJsonObject{{"key", r.key},
                                     {"name", r.name},
                                     {"unit", r.unit},
                                     {"value", r.value},
                                     {"text", r.onMotor},
                                     {"min", r.min},
                                     {"max", r.max}});
        out << QJsonDocument(array).toJson(QJsonDocument::Indented);
        break;
    }
    case CliCommands::Format::Csv:
        out << "key,name,unit,on_motor,range\n";
        for (const ParamRow &r : rows)
            out << CliCommands::csvField(r.key) << ',' << CliCommands::csvField(r.name) << ','
                << CliCommands::csvField(r.unit) << ',' << CliCommands::csvField(r.onMotor) << ','
                << CliCommands::csvField(r.range) << '\n';
        break;
    case CliCommands::Format::Table: {
        QVector<QStringList> cells;
        for (const ParamRow &r : rows)
            cells.append({r.key, r.name, r.unit, r.onMotor, r.range});
        // The key is what --set and params diff name a parameter by.
        CliCommands::printTable(out,
                                {QStringLiteral("Key"), QStringLiteral("Name"),
                                 QStringLiteral("Unit"), QStringLiteral("On motor"),
                                 QStringLiteral("Range")},
                                cells);
        break;
    }
    }
    out.flush();
}

// A value's text with its unit, as a person compares them: "3000 rpm". "hex" is how the value is
// written (0x...), not a unit.
QString withUnit(const QString &text, const ZelParam &p)
{
    if (p.unit.isEmpty() || p.unit == QLatin1String("hex") || text.isEmpty())
        return text;
    return text + QLatin1Char(' ') + p.unit;
}

// Loads a parameter file as the parameters page does; FileNotLoadable with a message if not.
// json, when given, gets the file's JSON text.
int loadParameters(ZelParams &store, const QString &file, bool admin, QTextStream &err,
                   QByteArray *json = nullptr)
{
    if (!QFileInfo::exists(file)) {
        err << "zel-cli: " << file << ": no such file" << Qt::endl;
        return FileNotLoadable;
    }
    // Not corrupt: it needs the admin argument, which says what to do about it.
    if (QFileInfo(file).suffix() == QLatin1String("zel") && !admin) {
        err << "zel-cli: " << file
            << ": a plain parameter file (.zel) needs admin: give --admin (or ZEL_ADMIN), or "
               "use the encrypted .zfs file"
            << Qt::endl;
        return FileNotLoadable;
    }
    const ZelParamFileResult r = ZelParamFile::load(store, file, admin);
    if (r.ok()) {
        if (json)
            *json = r.data;
        return Done;
    }
    err << "zel-cli: " << file << ": " << r.message << Qt::endl;
    if (!r.detail.isEmpty())
        err << "  " << r.detail << Qt::endl;
    return FileNotLoadable;
}

// The keys of the file nearest to a mistyped one, as the user may write them: private ones only
// for admins. A key given without its group ("max_speed") is matched by its last part.
QStringList nearestKeys(const ZelParams &store, const QString &typed, bool admin)
{
    QStringList keys;
    QStringList lastParts;
    for (const auto &object : store.map_objects) {
        for (const auto &entry : object.second) {
            const ZelParam &p = *entry.second;
            if (p.datatype == ZelParams::ZM_LAST_DATA_TYPE || (!admin && p.isPrivate()))
                continue;
            keys << entry.first;
            lastParts << entry.first.section(QLatin1Char('.'), -1);
        }
    }
    constexpr int Most = 3;
    QStringList near = Nearest::among(typed, keys, Most);
    if (near.isEmpty()) {
        for (const QString &part :
             Nearest::among(typed.section(QLatin1Char('.'), -1), lastParts, Most)) {
            for (int k = 0; k < keys.size(); ++k) {
                if (lastParts.at(k) == part && !near.contains(keys.at(k)) && near.size() < Most)
                    near << keys.at(k);
            }
        }
    }
    return near;
}

// Takes over `key=value` changes into a loaded store, each checked as the file's own values are;
// UsageError with a message for a key the file does not hold (or, for users, a private one), a
// value that is not of the parameter's type, or one out of its range.
int applySets(ZelParams &store, const QStringList &sets, bool admin, QTextStream &err)
{
    for (const QString &set : sets) {
        const int eq = set.indexOf(QLatin1Char('='));
        const QString key = set.left(eq).trimmed();
        const QString text = set.mid(eq + 1).trimmed();
        ZelParam *p = nullptr;
        for (auto &object : store.map_objects) {
            const auto it = object.second.find(key);
            if (it != object.second.end())
                p = it->second.get();
        }
        if (eq < 0) {
            err << "zel-cli: --set " << set << ": takes KEY=VALUE" << Qt::endl;
            return UsageError;
        }
        if (!p || p->datatype == ZelParams::ZM_LAST_DATA_TYPE || (!admin && p->isPrivate())) {
            const QStringList near = nearestKeys(store, key, admin);
            err << "zel-cli: --set " << set << ": not a parameter of the file"
                << (near.isEmpty()
                        ? QStringLiteral("; zel-cli params read FILE lists its keys")
                        : QStringLiteral("; the nearest keys: ") + near.join(QStringLiteral(", ")))
                << Qt::endl;
            return UsageError;
        }
        bool ok = false;
        QVariant value;
        switch (p->datatype) {
        case ZelParams::ZM_FLOAT:
            value = text.toDouble(&ok);
            break;
        case ZelParams::ZM_BOOL:
            ok = QStringList{"true", "false", "1", "0"}.contains(text);
            value = text == QLatin1String("true") || text == QLatin1String("1");
            break;
        case ZelParams::ZM_ENUM:
            ok = p->options.contains(text);
            value = text;
            break;
        default:
            // Decimal, or hexadecimal with 0x (as "hex" parameters are shown); a leading zero is
            // not octal here.
            value = text.toLongLong(&ok, 10);
            if (!ok && text.contains(QLatin1String("0x"), Qt::CaseInsensitive))
                value = text.toLongLong(&ok, 16);
            break;
        }
        const QVariant before = p->value;
        p->value = value;
        if (!ok || !p->inRange()) {
            err << "zel-cli: --set " << set << ": "
                << (ok ? QStringLiteral("out of range ") + ParamView::rangeText(*p)
                    : p->datatype == ZelParams::ZM_ENUM
                        ? QStringLiteral("not one of ") + p->options.join(QStringLiteral(", "))
                        : QStringLiteral("not a value of type ") + ZelParams::typeName(p->datatype))
                << Qt::endl;
            p->value = before;
            return UsageError;
        }
    }
    return Done;
}

// Reads every parameter of the store from the motor, as the parameters page does: each value
// the motor gives goes into its record's value_on_device, and its text into onMotor.
ParameterReader::Outcome readValues(CliSession &session, ZelParams &store,
                                    QHash<const ZelParam *, QString> *onMotor)
{
    ZelCommunication &link = session.link();
    ParameterReader::Events events;
    events.stopRequested = [&session] { return session.interrupted(); };
    events.valueRead = [&store, onMotor](const ZelCommunication::zm_flash_data_parameter_t &reply) {
        if (!ZelParams::checkDeviceValue(reply.id, reply.type, reply.value))
            return;
        for (auto &object : store.map_objects) {
            for (auto &entry : object.second) {
                ZelParam &p = *entry.second;
                if (p.ndx != reply.id || quint16(p.datatype) != reply.type)
                    continue;
                const ZelParams::DeviceValue d = ZelParams::decodeDeviceValue(p, reply.value);
                if (!d.shown)
                    continue;
                p.value_on_device = d.value;
                if (onMotor)
                    onMotor->insert(&p, d.text);
            }
        }
    };
    events.refusal = [&link] { return link.refusal(); };
    return ParameterReader::readAll(
        store,
        [&link](quint8 ndx, ZelCommunication::zm_flash_data_parameter_t &param) {
            return link.ReadParameter(ndx, param, link.timing().parameterReadMs);
        },
        events);
}

// A read that did not get every value: said, and the exit code for it; Done when it did.
int readFailure(CliSession &session, const ParameterReader::Outcome &outcome, QTextStream &err)
{
    const QString failure = ParameterReader::failureText(outcome);
    if (failure.isEmpty())
        return Done;
    err << "zel-cli: " << failure.split(QLatin1Char('\n')).join(QStringLiteral("\n  ")) << Qt::endl;
    return session.failureCode();
}

// The start of the commands that read a file's parameters from the motor: the file loaded (its
// JSON text into `json` when given), the motor put into its bootloader, every value read. The
// session stays open for what the command does next and releases the motor when it goes.
struct MotorRead
{
    ZelParams store;
    std::unique_ptr<CliSession> session;
    QHash<const ZelParam *, QString> onMotor; // the text of each value read
    ParameterReader::Outcome outcome;
};

// Done, or the exit code with its message.
int readFromMotor(const CliOptions &options, const QString &file, QTextStream &err, MotorRead &read,
                  QByteArray *json = nullptr)
{
    if (const int code = loadParameters(read.store, file, options.admin, err, json))
        return code;
    read.session = std::make_unique<CliSession>(options, err);
    if (const int code = read.session->connect())
        return code;
    read.outcome = readValues(*read.session, read.store, &read.onMotor);
    return read.outcome.stopped ? Interrupted : Done;
}

} // namespace

namespace CliCommands {

QString csvField(const QString &text)
{
    if (!text.contains(QLatin1Char(',')) && !text.contains(QLatin1Char('"')) &&
        !text.contains(QLatin1Char('\n')))
        return text;
    QString quoted = text;
    quoted.replace(QLatin1String("\""), QLatin1String("\"\""));
    return QLatin1Char('"') + quoted + QLatin1Char('"');
}

void printTable(QTextStream &out, const QStringList &heading, const QVector<QStringList> &rows)
{
    QVector<int> widths(heading.size(), 0);
    for (int c = 0; c < heading.size(); ++c) {
        widths[c] = heading[c].size();
        for (const QStringList &row : rows)
            widths[c] = qMax(widths[c], row.value(c).size());
    }
    const auto line = [&](const QStringList &cells) {
        QStringList padded;
        for (int c = 0; c < cells.size(); ++c)
            padded << (c + 1 < cells.size() ? cells[c].leftJustified(widths[c]) : cells[c]);
        out << padded.join(QStringLiteral("  ")) << '\n';
    };
    line(heading);
    for (const QStringList &row : rows)
        line(row);
}

int paramsRead(const CliOptions &options, const QString &file, Format format, QTextStream &out,
               QTextStream &err)
{
    const CliInterrupt::Job job;
    MotorRead read;
    if (const int code = readFromMotor(options, file, err, read))
        return code;
    const ZelParams &store = read.store;
    const QHash<const ZelParam *, QString> &onMotor = read.onMotor;

    QVector<ParamRow> rows;
    for (const auto &object : store.map_objects) {
        for (const auto &entry : object.second) {
            const ZelParam &p = *entry.second;
            // What the parameters page shows: private parameters for admins only.
            if (!options.admin && p.isPrivate())
                continue;
            ParamRow row{entry.first,
                         ParamView::displayName(entry.first, p),
                         p.unit,
                         onMotor.value(&p),
                         ParamView::rangeText(p),
                         onMotor.contains(&p) ? jsonValue(p, p.value_on_device) : QJsonValue(),
                         {},
                         {}};
            jsonLimits(p, &row.min, &row.max);
            rows.append(row);
        }
    }
    printRows(rows, format, out);
    return readFailure(*read.session, read.outcome, err);
}

int paramsSave(const CliOptions &options, const QString &file, const QString &target,
               QTextStream &out, QTextStream &err)
{
    const CliInterrupt::Job job;
    // Plain JSON only for admins, who alone may load it again; everyone else gets it encrypted.
    const QString suffix = QFileInfo(target).suffix();
    if (suffix != QLatin1String("zfs") && !(options.admin && suffix == QLatin1String("zel"))) {
        err << "zel-cli: " << target << ": the motor's values go into a .zfs file"
            << (options.admin ? " or a plain .zel file" : " (plain .zel files are for admins)")
            << Qt::endl;
        return UsageError;
    }
    MotorRead read;
    QByteArray loadedJson;
    if (const int code = readFromMotor(options, file, err, read, &loadedJson))
        return code;
    QStringList unread;
    const QByteArray json = ZelParamFile::withMotorValues(loadedJson, read.store, &unread);
    const QByteArray bytes =
        suffix == QLatin1String("zel")
            ? json
            : ZelParamFile::encryptText(json, ZelParamFile::parameterFileKey());
    if (json.isEmpty() || !ZelParamFile::save(target, bytes)) {
        err << "zel-cli: " << target << ": the file could not be written" << Qt::endl;
        return OutputLost;
    }
    out << "motor values saved to " << target;
    if (!unread.isEmpty())
        out << "; " << unread.size() << " not read from the motor keep the file's value";
    out << Qt::endl;
    return readFailure(*read.session, read.outcome, err);
}

int paramsDiff(const CliOptions &options, const QString &file, Format format, QTextStream &out,
               QTextStream &err)
{
    const CliInterrupt::Job job;
    MotorRead read;
    if (const int code = readFromMotor(options, file, err, read))
        return code;
    const ZelParams &store = read.store;
    const QHash<const ZelParam *, QString> &onMotor = read.onMotor;
    // The parameters page's comparison: the four bytes a write would send against the four the
    // motor gave, so a value differs exactly when writing the file would change it.
    int differences = 0;
    QJsonArray listed;
    for (const auto &object : store.map_objects) {
        for (const auto &entry : object.second) {
            const ZelParam &p = *entry.second;
            if (!options.admin && p.isPrivate())
                continue;
            const std::optional<quint32> sent = ZelParams::sentField(p, options.admin, nullptr);
            const std::optional<quint32> motor = ZelParams::motorField(p);
            if (!sent || !motor || *sent == *motor)
                continue;
            QByteArray bytes(4, '\0');
            qToLittleEndian<quint32>(*sent, bytes.data());
            const ZelParams::DeviceValue inFile = ZelParams::decodeDeviceValue(p, bytes);
            if (format == Format::Json)
                listed.append(QJsonObject{{"key", entry.first},
                                          {"name", ParamView::displayName(entry.first, p)},
                                          {"unit", p.unit},
                                          {"file", jsonValue(p, inFile.value)},
                                          {"motor", jsonValue(p, p.value_on_device)}});
            else
                out << entry.first << ": file " << withUnit(inFile.text, p) << ", motor "
                    << withUnit(onMotor.value(&p), p) << '\n';
            ++differences;
        }
    }
    if (format == Format::Json)
        out << QJsonDocument(listed).toJson(QJsonDocument::Indented);
    out.flush();
    err << differences << (differences == 1 ? " value differs" : " values differ") << Qt::endl;
    return readFailure(*read.session, read.outcome, err);
}

static int paramsWriteJob(const CliOptions &options, const QString &file, bool reset,
                          const QStringList &sets, QTextStream &out, QTextStream &err)
{
    ZelParams store;
    if (const int code = loadParameters(store, file, options.admin, err))
        return code;
    if (const int code = applySets(store, sets, options.admin, err))
        return code;
    CliSession session(options, err);
    QString application;
    if (const int code = session.connect(&application))
        return code;
    switch (ParameterWriteGate::check(store, application)) {
    case ParameterWriteGate::Verdict::VersionMismatch:
        err << "zel-cli: These parameters can only be written to firmware: "
            << store.required_version << " (the motor runs " << application << ")" << Qt::endl;
        return GateRefused;
    case ParameterWriteGate::Verdict::OutOfRange:
        err << "zel-cli: Some values are not in range, values not written to motor drive"
            << Qt::endl;
        for (const auto &object : store.map_objects) {
            for (const auto &entry : object.second) {
                if (!entry.second->inRange())
                    err << "  " << entry.first << " = " << entry.second->value.toString() << ' '
                        << ParamView::rangeText(*entry.second) << Qt::endl;
            }
        }
        return GateRefused;
    case ParameterWriteGate::Verdict::Ok:
        break;
    }
    ZelCommunication &link = session.link();
    // Once the image is out the motor may have taken it, answered or not.
    session.setMotorState(QStringLiteral("the parameters may be written"));
    // No widgets here: every value goes out as the file gives it.
    if (!link.WriteParameterImage(store.buildImage(options.admin, nullptr),
                                  link.timing().parameterWriteMs)) {
        err << "zel-cli: Failed to write parameters to motor! (" << link.failureReason() << ")"
            << Qt::endl;
        return session.failureCode();
    }
    out << "parameters written" << Qt::endl;
    session.setMotorState(QStringLiteral("the parameters are written"));
    if (reset) {
        if (!session.release())
            return session.failureCode();
        err << "Waiting for the motor to restart" << Qt::endl;
        if (!session.wait(ParamsResetWaitMs))
            return Interrupted;
        out << "motor reset" << Qt::endl;
    }
    return Done;
}

int checkParamsWrite(const CliOptions &options, const QString &file, const QStringList &sets,
                     QTextStream &err)
{
    ZelParams store;
    if (const int code = loadParameters(store, file, options.admin, err))
        return code;
    return applySets(store, sets, options.admin, err);
}

int paramsWrite(const CliOptions &options, const QString &file, bool reset, QTextStream &out,
                QTextStream &err, const QStringList &sets)
{
    const CliInterrupt::Job job;
    // A change that cannot be taken is a mistake of the command line: nothing recorded or sent.
    if (!sets.isEmpty()) {
        if (const int code = checkParamsWrite(options, file, sets, err))
            return code;
    }
    return CliRecords::recorded(options, UnitRecord::Job::Parameters, file, out, err,
                                [&](const CliOptions &o, QTextStream &jobOut, QTextStream &jobErr) {
                                    return paramsWriteJob(o, file, reset, sets, jobOut, jobErr);
                                });
}

} // namespace CliCommands
