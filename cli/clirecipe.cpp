/*
 * Loads a JSON recipe of steps (flash, params write, production write, secure) and runs them in
 * order through the CLI command functions. load reads and checks the whole file, and each step's
 * firmware or parameter file, before anything is sent; run takes the Recipe that load filled. run
 * gives each step its own output buffer and a Tee on stderr, and builds one JSON report entry per
 * step. After the first step that fails or is interrupted, the rest are marked "not run". The run
 * ends with a PASS/FAIL line and the report on stdout, and optionally in a file.
 */
#include "clirecipe.h"

#include "boundedread.h"
#include "cliinterrupt.h"
#include "jsonkeys.h"
#include "motorsimulator.h"
#include "productioninfo.h"
#include "recordstore.h"
#include "unitrecord.h"

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>

#include <cmath>
#include <iterator>
#include <limits>
#include <memory>

namespace {

// A recipe is a few steps; anything of this size is not one.
constexpr qint64 MaxRecipeBytes = 1 << 20;

// Gives the same words readStep accepts under "step", so the report's "step" field reads as the
// recipe does; a value outside the four kinds falls through to the empty string.
const char *kindName(CliRecipe::Step::Kind kind)
{
    switch (kind) {
    case CliRecipe::Step::Kind::Flash:
        return "flash";
    case CliRecipe::Step::Kind::ParamsWrite:
        return "params write";
    case CliRecipe::Step::Kind::ProductionWrite:
        return "production write";
    case CliRecipe::Step::Kind::Secure:
        return "secure";
    }
    return "";
}

// A step's JSON value as --set takes it: integers without a fraction, booleans as true/false.
std::optional<QString> setText(const QJsonValue &value)
{
    // Bool, Double and String are the only types turned into text; null, arrays and objects give
    // nullopt, which readStep reports as a bad "set" value.
    switch (value.type()) {
    case QJsonValue::Bool:
        return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    case QJsonValue::Double: {
        const double d = value.toDouble();
        // A whole number within the range of qint64 (beyond it the conversion is undefined); any
        // other is given as it is and the parameter's range check refuses it.
        if (std::abs(d) < 9.0e18 && d == std::trunc(d))
            return QString::number(qint64(d));
        // For example 2.5 gives "2.5" and 1e19 (past the qint64 guard) gives "1e+19"; 17
        // significant digits keep the double exactly.
        return QString::number(d, 'g', 17);
    }
    case QJsonValue::String:
        return value.toString();
    default:
        return std::nullopt;
    }
}

// Reads one step; an empty string when it is sound, else what is wrong with it.
QString readStep(const QJsonObject &object, const QDir &folder, const CliOptions &options,
                 CliRecipe::Step *step)
{
    using Kind = CliRecipe::Step::Kind;
    // A "step" that is missing or not a string gives an empty kind, which matches none of the four
    // and lands in the error branch below.
    const QString kind = object.value(QLatin1String("step")).toString();
    // "step" goes first so the error message can list the settings with allowed.mid(1), leaving
    // "step" itself out.
    QStringList allowed{QStringLiteral("step")};
    if (kind == QLatin1String("flash")) {
        step->kind = Kind::Flash;
        allowed << QStringLiteral("file") << QStringLiteral("reboot_wait");
    } else if (kind == QLatin1String("params write")) {
        step->kind = Kind::ParamsWrite;
        allowed << QStringLiteral("file") << QStringLiteral("set") << QStringLiteral("reset");
    } else if (kind == QLatin1String("production write")) {
        step->kind = Kind::ProductionWrite;
        allowed << QStringLiteral("name") << QStringLiteral("date") << QStringLiteral("serial")
                << QStringLiteral("next");
    } else if (kind == QLatin1String("secure")) {
        step->kind = Kind::Secure;
        allowed << QStringLiteral("command") << QStringLiteral("key")
                << QStringLiteral("key_command");
    } else {
        return QStringLiteral("\"step\" is \"flash\", \"params write\", \"production write\" or "
                              "\"secure\", not \"%1\"")
            .arg(object.value(QLatin1String("step")).toVariant().toString());
    }
    // A misspelt setting would otherwise be left out without a word.
    for (const QString &key : object.keys()) {
        // For example a flash step with "rebootwait" is refused with "it takes file, reboot_wait".
        if (!allowed.contains(key))
            return QStringLiteral("\"%1\" is not a setting of %2; it takes %3")
                .arg(key, kind, allowed.mid(1).join(QStringLiteral(", ")));
    }
    // The title starts as the kind; the file name or secure command is appended, e.g. "flash
    // fw.hex", and the messages and the report use it.
    step->title = kind;
    if (step->kind == Kind::Flash || step->kind == Kind::ParamsWrite) {
        const QString file = object.value(QLatin1String("file")).toString();
        if (file.isEmpty())
            return QStringLiteral("\"file\" names no file");
        if (file.contains(QChar(0)))
            return QStringLiteral("\"file\" is not a file name");
        // Relative names are taken from the recipe's own folder, not the working directory:
        // "../fw/a.hex" in /r/x.json becomes /fw/a.hex.
        step->file = QDir::cleanPath(folder.absoluteFilePath(file));
        step->title += QLatin1Char(' ') + file;
    }
    if (step->kind == Kind::Flash && object.contains(QLatin1String("reboot_wait"))) {
        const double s = object.value(QLatin1String("reboot_wait")).toDouble(-1);
        if (s < 0 || s > 3600 || s != double(int(s)))
            return QStringLiteral("\"reboot_wait\" takes whole seconds from 0 to 3600");
        step->rebootWaitS = int(s);
    }
    if (step->kind == Kind::ParamsWrite) {
        const QJsonValue sets = object.value(QLatin1String("set"));
        if (!sets.isUndefined() && !sets.isObject())
            return QStringLiteral("\"set\" takes an object of parameter keys and values");
        const QJsonObject setObject = sets.toObject();
        for (auto it = setObject.begin(); it != setObject.end(); ++it) {
            const std::optional<QString> text = setText(it.value());
            if (!text)
                return QStringLiteral("\"set\": %1 takes a number, true/false or an option's text")
                    .arg(it.key());
            // Kept as "key=value" text in the form --set takes, e.g. {"speed": 1500} gives
            // "speed=1500"; QJsonObject iterates its keys in sorted order.
            step->sets << it.key() + QLatin1Char('=') + *text;
        }
        const QJsonValue reset = object.value(QLatin1String("reset"));
        if (!reset.isUndefined() && !reset.isBool())
            return QStringLiteral("\"reset\" takes true or false");
        // An absent "reset" reads as false.
        step->reset = reset.toBool();
    }
    if (step->kind == Kind::ProductionWrite) {
        CliCommands::ProductionWrite &write = step->production;
        write.name = object.value(QLatin1String("name")).toString();
        // The default date is today's at load time, which is also when the recipe is run from the
        // command line.
        write.date = QDate::currentDate();
        if (object.contains(QLatin1String("date"))) {
            write.date =
                QDate::fromString(object.value(QLatin1String("date")).toString(), Qt::ISODate);
            if (!write.date.isValid())
                return QStringLiteral("\"date\" takes YYYY-MM-DD");
        }
        const QJsonValue serial = object.value(QLatin1String("serial"));
        if (!serial.isUndefined()) {
            // A JSON number is a double: beyond 2^53 it is not the one written in the file.
            if (serial.isDouble() && std::abs(serial.toDouble()) > 9007199254740992.0)
                return QStringLiteral("\"serial\" is too large for a JSON number: give it as a "
                                      "string");
            // A number is printed with no exponent or fraction (12345 gives "12345") so it parses
            // like a serial given as a string.
            const std::optional<qint64> parsed = UnitRecords::parseSerial(
                serial.isDouble() ? QString::number(serial.toDouble(), 'f', 0) : serial.toString());
            if (!parsed)
                return QStringLiteral("\"serial\" is not a serial number of at most %1 digits")
                    .arg(ProductionInfo::SerialDigits);
            write.serial = *parsed;
        }
        const QJsonValue next = object.value(QLatin1String("next"));
        if (!next.isUndefined() && !next.isBool())
            return QStringLiteral("\"next\" takes true or false");
        write.next = next.toBool();
        // "next": the next serial from wherever the station's come from, the line's too.
        const bool lineSerial = options.records && options.records->isLineDb();
        // These two checks mirror productionWrite's own, so a recipe that would be refused there
        // is refused before any step runs.
        if (lineSerial && write.serial)
            return QStringLiteral("the line database hands out the serial numbers: no \"serial\" "
                                  "(\"next\": true takes the line's next)");
        // Equal means both or neither: a station without the line database needs exactly one of
        // "serial" and "next": true.
        if (!lineSerial && write.serial.has_value() == write.next)
            return QStringLiteral("takes either \"serial\" or \"next\": true (the station's "
                                  "next serial)");
    }
    if (step->kind == Kind::Secure) {
        const QString command = object.value(QLatin1String("command")).toString();
        // Matched by name against the command table; the index found is what runStep hands to
        // secure.
        for (int i = 0; i < int(std::size(CliCommands::SecureCommands)); ++i) {
            if (command == QLatin1String(CliCommands::SecureCommands[i].name))
                step->secureIndex = i;
        }
        if (step->secureIndex < 0)
            return QStringLiteral("\"command\" is check-disable, install, resume or erase-ucb");
        step->title += QLatin1Char(' ') + command;
        step->key.text = object.value(QLatin1String("key")).toString();
        step->key.command = object.value(QLatin1String("key_command")).toString();
        // Exactly one of the two must be given: both empty or both set is refused.
        if (step->key.text.isEmpty() == step->key.command.isEmpty())
            return QStringLiteral("takes either \"key\" or \"key_command\"");
        // Only a literal key is checked now; a key_command is left as it is here and passed on
        // with the step.
        if (step->key.command.isEmpty() && !ProductionInfo::parseUnlockKey(step->key.text, nullptr))
            return QStringLiteral("\"key\" is not a hexadecimal unlock key of at most 8 digits");
    }
    return QString();
}

// The lines of a step's output, or of its messages (those zel-cli gives, without the prefix).
QJsonArray lines(const QString &text, bool messages)
{
    // For example "zel-cli: no motor\n" with messages gives ["no motor"]; lines without the prefix
    // are dropped, and 9 is the prefix's length.
    QJsonArray result;
    for (QString line : text.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        // A bar redrawn in place leaves its last state.
        line = line.section(QLatin1Char('\r'), -1).trimmed();
        if (messages) {
            if (!line.startsWith(QLatin1String("zel-cli: ")))
                continue;
            line = line.mid(9);
        }
        if (!line.isEmpty())
            result.append(line);
    }
    return result;
}

// Passes what a step says to stderr as it comes, and keeps it for the report.
class Tee : public QIODevice
{
public:
    // Opened unbuffered, so each flush of the QTextStream on it reaches writeData at once and the
    // operator sees the step's messages as they come.
    explicit Tee(QTextStream &to)
        : m_to(to)
    {
        open(QIODevice::WriteOnly | QIODevice::Unbuffered);
    }
    QString text() const { return m_text; }

protected:
    // Write-only: a read always fails.
    qint64 readData(char *, qint64) override { return -1; }
    qint64 writeData(const char *data, qint64 size) override
    {
        const QString text = QString::fromUtf8(data, int(size));
        m_to << text;
        m_to.flush();
        // The whole of what the step wrote stays here until the report takes its "zel-cli: "
        // lines.
        m_text += text;
        return size;
    }

private:
    QTextStream &m_to;
    QString m_text;
};

// Each step goes through the same command function as its stand-alone command; a kind outside the
// four ends as UsageError.
int runStep(const CliOptions &options, const CliRecipe::Step &step, QSettings &station,
            QTextStream &out, QTextStream &err)
{
    using Kind = CliRecipe::Step::Kind;
    switch (step.kind) {
    case Kind::Flash:
        return CliCommands::flash(options, step.file, true, step.rebootWaitS, out, err);
    case Kind::ParamsWrite:
        return CliCommands::paramsWrite(options, step.file, step.reset, out, err, step.sets);
    case Kind::ProductionWrite:
        return CliCommands::productionWrite(options, step.production, station, out, err);
    case Kind::Secure:
        return CliCommands::secure(options, step.secureIndex, step.key, out, err);
    }
    return UsageError;
}

// Where a key given twice is, as the recipe's messages name places: "step 2", "step 2, \"set\"".
QString duplicatePlace(const QStringList &path)
{
    // For example ["steps", "[1]", "set"] gives "step 2, \"set\"": the first index is turned into
    // a 1-based step number, and later indices keep their brackets.
    if (path.isEmpty())
        return QStringLiteral("the recipe itself");
    QStringList place;
    int from = 0;
    if (path.size() >= 2 && path.at(0) == QLatin1String("steps") &&
        path.at(1).startsWith(QLatin1Char('['))) {
        place << QStringLiteral("step %1").arg(path.at(1).mid(1).chopped(1).toInt() + 1);
        from = 2;
    }
    for (int i = from; i < path.size(); ++i)
        place << (path.at(i).startsWith(QLatin1Char('['))
                      ? path.at(i)
                      : QStringLiteral("\"%1\"").arg(path.at(i)));
    return place.join(QStringLiteral(", "));
}

double seconds(const QElapsedTimer &timer)
{
    // Whole hundredths, truncated: 12345 ms becomes 1234, then 12.34 s.
    return double(timer.elapsed() / 10) / 100.0;
}

} // namespace

namespace CliRecipe {

// Fills recipe only when the whole file is sound; the first problem found ends the load with
// FileNotLoadable, or with the file check's own code.
int load(const QString &path, const CliOptions &options, Recipe *recipe, QTextStream &err)
{
    BoundedRead::Failure failure;
    // Reads at most MaxRecipeBytes (1 MiB); a larger file is reported as "not a recipe" rather
    // than as a read failure.
    const std::optional<QByteArray> text = BoundedRead::file(path, MaxRecipeBytes, &failure);
    if (!text) {
        err << "zel-cli: " << path
            << (failure.kind == BoundedRead::Failure::Kind::TooLarge ? ": not a recipe: "
                                                                     : ": the recipe ")
            << failure.text << Qt::endl;
        return FileNotLoadable;
    }
    // Before the parser, which keeps one of the two without a word.
    if (const std::optional<JsonKeys::Duplicate> twice = JsonKeys::firstDuplicate(*text)) {
        // The place comes from the duplicate's path, e.g. "recipe.json, step 3, \"set\": \"speed\"
        // is given twice".
        err << "zel-cli: " << path << ", " << duplicatePlace(twice->path) << ": \"" << twice->key
            << "\" is given twice; a setting is given once" << Qt::endl;
        return FileNotLoadable;
    }
    QJsonParseError parseError;
    const QJsonDocument doc = QJsonDocument::fromJson(*text, &parseError);
    if (doc.isNull()) {
        err << "zel-cli: " << path << ": not JSON (" << parseError.errorString() << " at offset "
            << parseError.offset << ")" << Qt::endl;
        return FileNotLoadable;
    }
    // A document whose top level is an array gives an empty object here, so it fails the check
    // below, as does an absent or empty "steps".
    const QJsonObject root = doc.object();
    const QJsonArray steps = root.value(QLatin1String("steps")).toArray();
    if (!doc.isObject() || steps.isEmpty()) {
        err << "zel-cli: " << path << ": a recipe is an object with a list of \"steps\""
            << Qt::endl;
        return FileNotLoadable;
    }
    recipe->path = path;
    recipe->name = root.value(QLatin1String("name")).toString();
    recipe->steps.clear();
    const QDir folder = QFileInfo(path).absoluteDir();
    for (int i = 0; i < steps.size(); ++i) {
        Step step;
        const QString problem = steps.at(i).isObject()
                                    ? readStep(steps.at(i).toObject(), folder, options, &step)
                                    : QStringLiteral("a step is an object");
        if (!problem.isEmpty()) {
            err << "zel-cli: " << path << ", step " << i + 1 << ": " << problem << Qt::endl;
            return FileNotLoadable;
        }
        // The files are checked now: a bad parameter file must not be found after the firmware
        // has gone out.
        int code = Done;
        // Only flash and params write steps name files; production write and secure steps have
        // nothing to check before the motor is reached.
        if (step.kind == Step::Kind::Flash)
            code = CliCommands::checkFirmware(options, step.file, err);
        else if (step.kind == Step::Kind::ParamsWrite)
            code = CliCommands::checkParamsWrite(options, step.file, step.sets, err);
        if (code != Done) {
            err << "zel-cli: " << path << ", step " << i + 1 << " (" << step.title << ") cannot run"
                << Qt::endl;
            // A change the recipe asks for that cannot be made is the recipe's fault.
            return code == UsageError ? FileNotLoadable : code;
        }
        recipe->steps.append(step);
    }
    return Done;
}

// Returns Done only when every step was done, no interrupt came and any report was written;
// otherwise the first failing step's code, or Interrupted, or OutputLost.
int run(const CliOptions &options, const Recipe &recipe, QSettings &station, Format format,
        const QString &reportPath, QTextStream &out, QTextStream &err)
{
    // The recipe is one job: an interrupt during a step ends it, whatever that step made of it.
    const CliInterrupt::Job job;
    // Opened before any step, so a report path that cannot be written stops the run before the
    // motor is touched; QSaveFile only replaces the file on commit.
    QSaveFile report(reportPath);
    if (!reportPath.isEmpty() && !report.open(QIODevice::WriteOnly)) {
        err << "zel-cli: the report cannot be written to " << reportPath << " ("
            << report.errorString() << ")" << Qt::endl;
        return UsageError;
    }
    // Every step opens a session of its own; the demo motor must be one and the same through the
    // recipe, as a real one is, so it lives here and the steps reach it as an adapter.
    CliOptions stepOptions = options;
    std::unique_ptr<MotorSimulator> demoMotor;
    if (options.demo) {
        demoMotor = CliSession::startDemoMotor(options, err);
        if (!demoMotor)
            return NoAdapter;
        stepOptions.demoMotorShared = true;
    }
    // The exit codes as the process gives them: an interrupt is 128 + its signal.
    const auto shown = [](int code) {
        // Only Interrupted is translated; every other code is shown as it is.
        return code == Interrupted ? CliInterrupt::exitCode() : code;
    };
    const QDateTime started = QDateTime::currentDateTimeUtc();
    QElapsedTimer total;
    total.start();
    const int count = recipe.steps.size();
    int code = Done;
    int failedAt = -1;
    QString firstMessage;
    QJsonArray stepReports;
    for (int i = 0; i < count; ++i) {
        const Step &step = recipe.steps.at(i);
        QJsonObject entry{{"number", i + 1}, {"step", kindName(step.kind)}, {"title", step.title}};
        if (!step.file.isEmpty())
            entry.insert(QStringLiteral("file"), step.file);
        // An interrupt that came while the step before ended (its motor being released) stops
        // the recipe here: the step before was done, this one never begins.
        if (code == Done && CliInterrupt::isInterrupted()) {
            code = Interrupted;
            failedAt = i;
            firstMessage = QStringLiteral("interrupted before it began");
        }
        // Once a step has failed or been interrupted, every later step is reported as "not run"
        // with no timing or output.
        if (code != Done) {
            entry.insert(QStringLiteral("result"), QStringLiteral("not run"));
            stepReports.append(entry);
            continue;
        }
        err << "Step " << i + 1 << " of " << count << ": " << step.title << Qt::endl;
        QString stepOutText;
        // The step's stdout goes to a string, not to out, so that out stays free for the recipe's
        // summary line or JSON.
        QTextStream stepOut(&stepOutText);
        Tee tee(err);
        QTextStream stepErr(&tee);
        QElapsedTimer timer;
        timer.start();
        const int stepCode = runStep(stepOptions, step, station, stepOut, stepErr);
        stepOut.flush();
        // Flushed before the Tee's text and the output string are read, or the last lines would
        // still sit in the streams' buffers.
        stepErr.flush();
        entry.insert(QStringLiteral("seconds"), seconds(timer));
        entry.insert(QStringLiteral("exit_code"), shown(stepCode));
        entry.insert(QStringLiteral("result"), stepCode == Done ? QStringLiteral("done")
                                               : stepCode == Interrupted
                                                   ? QStringLiteral("interrupted")
                                                   : QStringLiteral("failed"));
        entry.insert(QStringLiteral("output"), lines(stepOutText, false));
        const QJsonArray messages = lines(tee.text(), true);
        entry.insert(QStringLiteral("messages"), messages);
        stepReports.append(entry);
        // The step's result lines, on stderr with its messages: stdout is the recipe's own.
        err << stepOutText;
        err.flush();
        if (stepCode != Done) {
            code = stepCode;
            failedAt = i;
            // firstMessage is the step's first "zel-cli:" message, which goes into the FAIL line.
            firstMessage = messages.isEmpty() ? QString() : messages.first().toString();
        }
    }
    // Every step was done, but the interrupt came during the last one's end: the run was still
    // interrupted, and says so.
    const bool interruptedAfterAll = code == Done && CliInterrupt::isInterrupted();
    if (interruptedAfterAll)
        code = Interrupted;
    const QString name = recipe.name.isEmpty() ? QFileInfo(recipe.path).fileName() : recipe.name;
    // For example a failing second step of three gives "FAIL burn: step 2 of 3, params write
    // p.json: exit 5 (no motor)".
    const QString line =
        code == Done
            ? QStringLiteral("PASS %1: %2 steps in %3 s").arg(name).arg(count).arg(seconds(total))
        : interruptedAfterAll
            ? QStringLiteral("FAIL %1: interrupted after its last step: exit %2 (all %3 steps "
                             "were done)")
                  .arg(name)
                  .arg(shown(code))
                  .arg(count)
            : QStringLiteral("FAIL %1: step %2 of %3, %4: exit %5%6")
                  .arg(name)
                  .arg(failedAt + 1)
                  .arg(count)
                  .arg(recipe.steps.at(failedAt).title)
                  .arg(shown(code))
                  .arg(firstMessage.isEmpty() ? QString()
                                              : QStringLiteral(" (%1)").arg(firstMessage));
    // "failed_step" is null when no step failed, including a run interrupted only after its last
    // step.
    const QJsonObject result{
        {"recipe", QFileInfo(recipe.path).absoluteFilePath()},
        {"name", name},
        {"result", code == Done ? "PASS" : "FAIL"},
        {"exit_code", shown(code)},
        {"failed_step", failedAt < 0 ? QJsonValue() : QJsonValue(failedAt + 1)},
        {"started", started.toString(Qt::ISODateWithMs)},
        {"seconds", seconds(total)},
        {"station", options.station},
        {"steps", stepReports},
    };
    const QByteArray json = QJsonDocument(result).toJson(QJsonDocument::Indented);
    // With JSON the report is the stdout and the summary line goes to stderr; otherwise the
    // summary line alone is the stdout.
    if (format == Format::Json) {
        out << json;
        err << line << Qt::endl;
    } else {
        out << line << Qt::endl;
    }
    out.flush();
    if (!reportPath.isEmpty()) {
        // A report that cannot be written turns a passing run into OutputLost, but a step's own
        // failure code is kept.
        if (report.write(json) != json.size() || !report.commit()) {
            err << "zel-cli: the report could not be written to " << reportPath << " ("
                << report.errorString() << ")" << Qt::endl;
            return code == Done ? OutputLost : code;
        }
    }
    return code;
}

} // namespace CliRecipe
