// zel-cli: the tool's jobs from a terminal, for production lines and scripts. The same protocol,
// checks and workflows as the window, with exit codes a script can act on.
#include "adminaccess.h"
#include "clicommands.h"
#include "cligang.h"
#include "cliinterrupt.h"
#include "clirecipe.h"
#include "clirecords.h"
#include "clitrace.h"
#include "nearest.h"
#include "productioninfo.h"
#include "recordsconfig.h"
#include "recordstore.h"
#include "standardoutput.h"
#include "terminal.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QLoggingCategory>
#include <QSettings>
#include <QTextStream>
#include <QUrl>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <limits>
#include <memory>

namespace {

const char ExitCodes[] = "Exit codes:\n"
                         "  0  done\n"
                         "  1  usage: a command or an option is wrong\n"
                         "  2  the adapter or the bus is not available\n"
                         "  3  the motor does not answer\n"
                         "  4  the file cannot be loaded\n"
                         "  5  refused by a check before writing (firmware version, value range)\n"
                         "  6  the motor refused a command (error reply)\n"
                         "  7  the result could not be written (standard output closed or full)\n"
                         "  8  the line database cannot take the records, or the station's\n"
                         "     record file cannot give a --next serial (the job is then not\n"
                         "     started)\n"
                         "  130  interrupted (Ctrl-C); 143 by SIGTERM, 129 by SIGHUP (128 + the\n"
                         "       signal), which end a job as Ctrl-C does\n";

struct CliCommand
{
    const char *name;
    const char *arguments;
    const char *summary;
};

const CliCommand Commands[] = {
    {"detect", "",
     "find the motor's bit rate and identifiers from its announcement (it only listens; --probe "
     "also asks for a motor waiting in its bootloader)"},
    {"info", "", "the motor's application and bootloader versions and its production info"},
    {"flash", "FILE", "download a firmware file (.zff; .bin with --admin) and apply it"},
    {"upgrade", "FILE", "apply the image of FILE that flash --no-upgrade downloaded"},
    {"params read", "FILE",
     "read every parameter of a parameter file from the motor: its key, name, unit, value and "
     "range"},
    {"params write", "FILE", "write a parameter file's values to the motor"},
    {"params save", "FILE", "save the motor's values of FILE's parameters into another file"},
    {"params diff", "FILE", "list the parameters whose value in FILE differs from the motor's"},
    {"reset", "", "restart a motor that waits in its bootloader"},
    {"trace", "", "record every CAN frame on the bus for a while into a .log, .trc or .csv file"},
    {"history", "", "the unit records: every job done on a motor, newest first"},
    {"production write", "", "write the production info string, as the production page does"},
    {"secure", "COMMAND",
     "a secure command of the flash protection: check-disable, install, resume or erase-ucb"},
    {"run", "RECIPE",
     "a unit's recipe (firmware, parameters, production info, secure commands) in its order, "
     "stopping at the first failure; a PASS/FAIL line and a JSON report"},
};

// The commands' first words, as a user types them; two-word commands once.
QStringList commandWords()
{
    QStringList words;
    for (const CliCommand &c : Commands) {
        const QString first = QString::fromLatin1(c.name).section(QLatin1Char(' '), 0, 0);
        if (!words.contains(first))
            words << first;
    }
    return words;
}

// The second words of the commands that begin with `word` (params: read, write, save, diff).
QStringList subcommandsOf(const QString &word)
{
    QStringList subs;
    for (const CliCommand &c : Commands) {
        const QString name = QString::fromLatin1(c.name);
        if (name.section(QLatin1Char(' '), 0, 0) == word)
            subs << name.section(QLatin1Char(' '), 1);
    }
    return subs;
}

// The overview's entries of the commands that begin with `word` (params, production).
QString commandsOf(const QString &word)
{
    QString text = QStringLiteral("Usage: zel-cli %1 <%2> [options]\n\nCommands:\n")
                       .arg(word, subcommandsOf(word).join(QLatin1Char('|')));
    for (const CliCommand &c : Commands) {
        if (QString::fromLatin1(c.name).section(QLatin1Char(' '), 0, 0) == word)
            text += QStringLiteral("  %1 %2\n      %3\n")
                        .arg(QString::fromLatin1(c.name), QString::fromLatin1(c.arguments),
                             QString::fromLatin1(c.summary));
    }
    return text +
           QStringLiteral("\nzel-cli help %1 <command> shows a command's options.\n").arg(word);
}

// A usage error as a person reads it: what is wrong, the usage line, and where the rest is. The
// whole help would scroll the one line that matters away.
int usageError(QTextStream &err, const QString &what, const QString &usage,
               const QString &helpTopic = QString())
{
    err << "zel-cli: " << what << "\n"
        << usage << "\n"
        << "see zel-cli help" << (helpTopic.isEmpty() ? QString() : QLatin1Char(' ') + helpTopic)
        << "\n";
    return UsageError;
}

// "--name" for a long option, "-n" for a short one, as the user typed it.
QString dashed(const QString &name)
{
    return (name.size() > 1 ? QStringLiteral("--") : QStringLiteral("-")) + name;
}

QString overview()
{
    QString text = QStringLiteral("Usage: zel-cli <command> [options]\n\nCommands:\n");
    for (const CliCommand &c : Commands)
        text += QStringLiteral("  %1 %2\n      %3\n")
                    .arg(QString::fromLatin1(c.name), QString::fromLatin1(c.arguments),
                         QString::fromLatin1(c.summary));
    text += QStringLiteral("\nzel-cli <command> --help (or zel-cli help <command>) shows a "
                           "command's options, zel-cli help params the parameter commands, "
                           "zel-cli --version the version. The common options may also come "
                           "before the command.\n\n");
    return text + QString::fromLatin1(ExitCodes);
}

// The line database's password, when neither the URL, PGPASSWORD nor the password file (which
// libpq reads itself, ~/.pgpass or PGPASSFILE) gave one the server took: asked for on the
// terminal, where there is a person to ask. The store as it was everywhere else.
std::unique_ptr<RecordStore> withPasswordAsked(std::unique_ptr<RecordStore> store,
                                               const QString &url, const QString &sqlitePath)
{
    QUrl withPassword(url.trimmed(), QUrl::StrictMode);
    // Several jobs at once would all ask on the one terminal.
    if (!withPassword.password().isEmpty() || !qEnvironmentVariableIsEmpty("PGPASSWORD") ||
        !Terminal::standardInputIsTerminal() || CliGangJob::current())
        return store;
    if (store->open() || !store->error().contains(QLatin1String("no password supplied")))
        return store;
    const QString password = Terminal::readSecret(
        QStringLiteral("Password for the line database %1: ").arg(store->location()));
    if (password.isEmpty())
        return store;
    withPassword.setPassword(password);
    return RecordsConfig::createStore(withPassword.toString(QUrl::FullyEncoded), sqlitePath);
}

// Parses the command line and runs the command it names; its exit code.
// A command run with --trace records into `traceFile`, which the caller saves once it has ended.
int runCommand(QStringList args, QTextStream &out, QTextStream &err, CliTraceFile &traceFile)
{
    // The common options may come before the command too (zel-cli --demo info): they are moved
    // behind it, where the command's parser takes them.
    static const QStringList takesValue{QStringLiteral("--plugin"), QStringLiteral("--interface"),
                                        QStringLiteral("--bitrate"), QStringLiteral("--canid"),
                                        QStringLiteral("--admin"),  QStringLiteral("--line-db")};
    static const QStringList flags{QStringLiteral("--demo"), QStringLiteral("--extended"),
                                   QStringLiteral("--verbose"), QStringLiteral("--quiet")};
    QStringList leading;
    while (args.size() > 1) {
        const QString first = args.at(1);
        const QString name = first.section(QLatin1Char('='), 0, 0);
        if (flags.contains(first) || (takesValue.contains(name) && first.contains('='))) {
            leading << args.takeAt(1);
        } else if (takesValue.contains(first) && args.size() > 2) {
            leading << args.takeAt(1) << args.takeAt(1);
        } else {
            break;
        }
    }
    args += leading;
    // "help COMMAND" is "COMMAND --help".
    if (args.value(1) == QLatin1String("help")) {
        args.removeAt(1);
        args << QStringLiteral("--help"); // alone: the overview
    }
    QString command = args.value(1);
    if (command == QLatin1String("--help") || command == QLatin1String("-h")) {
        out << overview();
        return Done;
    }
    const QString overviewUsage = QStringLiteral("Usage: zel-cli <command> [options]");
    static const QString commonOptionsText =
        QStringLiteral("--plugin, --interface, --bitrate, --canid, --extended, --admin, --demo, "
                       "--verbose, --quiet");
    if (command.isEmpty() || takesValue.contains(command) || flags.contains(command))
        return usageError(err,
                          QStringLiteral("no command given; the commands: ") +
                              commandWords().join(QStringLiteral(", ")),
                          overviewUsage);
    if (command == QLatin1String("--version")) {
        out << "zel-cli " << ZEL_VERSION << "\n";
        return Done;
    }
    // An option before any command that is none of the common ones (those were moved behind).
    if (command.startsWith(QLatin1Char('-'))) {
        const QStringList common = takesValue + flags;
        const QString name = command.section(QLatin1Char('='), 0, 0);
        const QStringList near = Nearest::among(name, common, 1);
        return usageError(err,
                          QStringLiteral("unknown option %1 before the command%2; the options "
                                         "there: %3")
                              .arg(name,
                                   near.isEmpty()
                                       ? QString()
                                       : QStringLiteral(" (did you mean %1?)").arg(near.first()),
                                   common.join(QStringLiteral(", "))),
                          overviewUsage);
    }
    args.removeAt(1);
    // params and production: the overview's part of them for help, else their second word.
    if (command == QLatin1String("production") || command == QLatin1String("params")) {
        const QString sub = args.value(1);
        if (sub == QLatin1String("--help") || sub == QLatin1String("-h")) {
            out << commandsOf(command);
            return Done;
        }
        const QStringList subs = subcommandsOf(command);
        if (!subs.contains(sub)) {
            const QString takes = subs.size() == 1
                                      ? subs.first()
                                      : subs.mid(0, subs.size() - 1).join(QStringLiteral(", ")) +
                                            QStringLiteral(" or ") + subs.last();
            const QStringList near = Nearest::among(sub, subs, 1);
            QString what = QStringLiteral("%1 takes %2").arg(command, takes);
            if (!sub.isEmpty())
                what += near.isEmpty()
                            ? QStringLiteral(", not %1").arg(sub)
                            : QStringLiteral("; did you mean %1 %2?").arg(command, near.first());
            return usageError(
                err, what,
                QStringLiteral("Usage: zel-cli %1 %2 [options]%3")
                    .arg(command, subs.join(QLatin1Char('|')),
                         command == QLatin1String("params") ? QStringLiteral(" FILE") : QString()),
                command);
        }
        command += QLatin1Char(' ') + sub;
        args.removeAt(1);
    }
    const CliCommand *chosen = nullptr;
    for (const CliCommand &c : Commands) {
        if (command == QLatin1String(c.name))
            chosen = &c;
    }
    if (!chosen) {
        const QStringList near = Nearest::among(command, commandWords(), 1);
        if (near.isEmpty())
            return usageError(err,
                              QStringLiteral("unknown command %1; the commands: %2")
                                  .arg(command, commandWords().join(QStringLiteral(", "))),
                              overviewUsage);
        // A two-word command whose second word is right is named whole.
        QString meant = near.first();
        for (const CliCommand &c : Commands) {
            if (QString::fromLatin1(c.name) == meant + QLatin1Char(' ') + args.value(1))
                meant = QString::fromLatin1(c.name);
        }
        return usageError(
            err, QStringLiteral("unknown command %1; did you mean %2?").arg(command, meant),
            overviewUsage, meant);
    }

    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("zel-cli %1: %2\n\n%3")
            .arg(command, QString::fromLatin1(chosen->summary), QString::fromLatin1(ExitCodes)));
    parser.addHelpOption();
    const QCommandLineOption pluginOpt(
        QStringLiteral("plugin"),
        QStringLiteral("Qt CAN plugin (default: ZEL_CAN_PLUGIN, else peakcan)."),
        QStringLiteral("name"));
    const QCommandLineOption interfaceOpt(
        QStringLiteral("interface"),
        QStringLiteral("CAN interface (default: ZEL_CAN_INTERFACE, else usb0). Several (a,b,c or "
                       "repeated): the command runs on each, one motor each, in parallel, then a "
                       "summary; the exit code is the worst."),
        QStringLiteral("name"));
    const QCommandLineOption bitrateOpt(
        QStringLiteral("bitrate"),
        QStringLiteral("Bit rate in bit/s: %1 (default 125000).").arg(canBitRatesText()),
        QStringLiteral("bps"), QStringLiteral("125000"));
    const QCommandLineOption canidOpt(
        QStringLiteral("canid"), QStringLiteral("The motor's CAN id, hexadecimal (default 0x12)."),
        QStringLiteral("id"), QStringLiteral("0x12"));
    const QCommandLineOption extendedOpt(QStringLiteral("extended"),
                                         QStringLiteral("29-bit identifiers for the motor."));
    const QCommandLineOption adminOpt(
        QStringLiteral("admin"),
        QStringLiteral("The admin argument, as the window takes it (default: ZEL_ADMIN); - asks "
                       "for it on the terminal, or reads it from standard input."),
        QStringLiteral("password"));
    const QCommandLineOption demoOpt(QStringLiteral("demo"),
                                     QStringLiteral("Talk to a simulated motor inside zel-cli."));
    const QCommandLineOption verboseOpt(QStringLiteral("verbose"),
                                        QStringLiteral("The link's diagnostic lines on stderr."));
    const QCommandLineOption quietOpt(
        QStringLiteral("quiet"),
        QStringLiteral("Only errors on stderr: no progress and no notes (the results stay)."));
    parser.addOptions({pluginOpt, interfaceOpt, bitrateOpt, canidOpt, extendedOpt, adminOpt,
                       demoOpt, verboseOpt, quietOpt});
    // The command's own options, which a usage error names.
    QStringList ownOptions;
    const auto offer = [&parser, &ownOptions](const QList<QCommandLineOption> &options) {
        parser.addOptions(options);
        for (const QCommandLineOption &o : options)
            ownOptions << QStringLiteral("--") + o.names().constFirst();
    };
    const QCommandLineOption noUpgradeOpt(
        QStringLiteral("no-upgrade"), QStringLiteral("Download only; do not apply the firmware."));
    const QCommandLineOption rebootWaitOpt(
        QStringLiteral("reboot-wait"),
        QStringLiteral("Most seconds to wait for the motor to restart; it ends as soon as the motor "
                       "announces itself (default: as long as the motor may need)."),
        QStringLiteral("s"));
    const QCommandLineOption formatOpt(QStringLiteral("format"),
                                       QStringLiteral("table (default), json or csv."),
                                       QStringLiteral("format"), QStringLiteral("table"));
    const QCommandLineOption resetOpt(
        QStringLiteral("reset"),
        QStringLiteral("Restart the motor after the write and wait until it has booted, so the "
                       "values are in effect when zel-cli ends (without it the motor is restarted "
                       "as zel-cli ends, without waiting)."));
    const QCommandLineOption probeOpt(
        QStringLiteral("probe"),
        QStringLiteral("When no motor announced itself, ask for a motor waiting in its bootloader "
                       "at each bit rate. This sends frames: only with the motor alone on the bus, "
                       "since frames at a wrong bit rate disturb other devices."));
    if (command == QLatin1String("detect"))
        offer({probeOpt});
    if (command == QLatin1String("flash"))
        offer({noUpgradeOpt, rebootWaitOpt});
    if (command == QLatin1String("upgrade"))
        offer({rebootWaitOpt});
    // The reports of the motor itself have no rows to give as CSV.
    const QCommandLineOption reportFormatOpt(QStringLiteral("format"),
                                             QStringLiteral("table (default) or json."),
                                             QStringLiteral("format"), QStringLiteral("table"));
    const bool csvFormat =
        command == QLatin1String("params read") || command == QLatin1String("history");
    const bool jsonFormat =
        command == QLatin1String("info") || command == QLatin1String("detect") ||
        command == QLatin1String("params diff") || command == QLatin1String("run");
    if (csvFormat)
        offer({formatOpt});
    // run says what its formats give in its own words, below.
    if (jsonFormat && command != QLatin1String("run"))
        offer({reportFormatOpt});
    // The jobs that write to a motor are recorded; the records are where history reads.
    const QCommandLineOption lineDbOpt(
        QStringLiteral("line-db"),
        QStringLiteral("The line's PostgreSQL database for the unit records and serial numbers, "
                       "postgresql://user@host:port/database (default: ZEL_LINE_DB, else the "
                       "station's settings, else the station's own record file). The password "
                       "comes from PGPASSWORD, from ~/.pgpass (or the file PGPASSFILE names), or "
                       "is asked for on a terminal; one in the URL is taken, with a warning: "
                       "every user of the machine can read it in the process list."),
        QStringLiteral("URL"));
    const bool recordsCommand =
        command == QLatin1String("flash") || command == QLatin1String("upgrade") ||
        command == QLatin1String("params write") || command == QLatin1String("history") ||
        command == QLatin1String("secure") || command == QLatin1String("production write") ||
        command == QLatin1String("run");
    if (recordsCommand)
        offer({lineDbOpt});
    const QCommandLineOption serialOpt(QStringLiteral("serial"),
                                       QStringLiteral("Only the records of the unit with this "
                                                      "serial number (42, S00000042)."),
                                       QStringLiteral("S"));
    const QCommandLineOption limitOpt(QStringLiteral("limit"),
                                      QStringLiteral("The newest N records (default 100; 0: all)."),
                                      QStringLiteral("N"), QStringLiteral("100"));
    if (command == QLatin1String("history"))
        offer({serialOpt, limitOpt});
    const QCommandLineOption setOpt(
        QStringLiteral("set"),
        QStringLiteral("Write VALUE instead of the file's value of the parameter KEY (repeatable); "
                       "checked against its range before anything is sent."),
        QStringLiteral("KEY=VALUE"));
    if (command == QLatin1String("params write"))
        offer({resetOpt, setOpt});
    const QCommandLineOption traceOpt(
        QStringLiteral("trace"),
        QStringLiteral("Record every CAN frame of the run into FILE: a candump log (.log), a PEAK "
                       "trace (.trc) or CSV (.csv), saved when the run ends, whichever way."),
        QStringLiteral("FILE"));
    // Every command that talks to the motor may be traced; asking whether it was given is safe
    // only where it was offered.
    const bool traceable = command != QLatin1String("trace") && command != QLatin1String("history");
    if (traceable)
        offer({traceOpt});
    const QCommandLineOption durationOpt(QStringLiteral("duration"),
                                         QStringLiteral("Seconds to record (default 10)."),
                                         QStringLiteral("S"), QStringLiteral("10"));
    const QCommandLineOption outputOpt(
        QStringLiteral("output"),
        QStringLiteral("The file: a candump log (.log), a PEAK trace (.trc) or CSV (.csv)."),
        QStringLiteral("FILE"));
    if (command == QLatin1String("trace"))
        offer({durationOpt, outputOpt});
    const QCommandLineOption saveOutputOpt(
        QStringLiteral("output"),
        QStringLiteral("The file the motor's values go into: .zfs, or a plain .zel for admins."),
        QStringLiteral("FILE"));
    if (command == QLatin1String("params save"))
        offer({saveOutputOpt});
    const QCommandLineOption keyOpt(QStringLiteral("key"),
                                    QStringLiteral("The unlock key, hexadecimal."),
                                    QStringLiteral("HEX"));
    const QCommandLineOption keyCommandOpt(
        QStringLiteral("key-command"),
        QStringLiteral("A program that prints the unlock key; it gets the nonce (eight "
                       "hexadecimal digits) as its last argument."),
        QStringLiteral("CMD"));
    const QCommandLineOption nameOpt(
        QStringLiteral("name"),
        QStringLiteral("The name in the string (default: the application the motor runs)."),
        QStringLiteral("N"));
    const QCommandLineOption dateOpt(QStringLiteral("date"),
                                     QStringLiteral("The date in the string (default: today)."),
                                     QStringLiteral("YYYY-MM-DD"));
    const QCommandLineOption productionSerialOpt(
        QStringLiteral("serial"),
        QStringLiteral("The unit's serial number, at most 18 digits (not with a line database, "
                       "which hands them out)."),
        QStringLiteral("S"));
    const QCommandLineOption nextOpt(
        QStringLiteral("next"),
        QStringLiteral("The next serial number: the line database's, else the station's counter, "
                       "which the window shares; taken once the motor has answered."));
    if (command == QLatin1String("production write"))
        offer({nameOpt, dateOpt, productionSerialOpt, nextOpt});
    const QCommandLineOption reportOpt(
        QStringLiteral("report"),
        QStringLiteral("Also write the JSON report (every step, its time, its result) into FILE."),
        QStringLiteral("FILE"));
    const QCommandLineOption recipeFormatOpt(
        QStringLiteral("format"),
        QStringLiteral("table (default: the PASS/FAIL line) or json (the report)."),
        QStringLiteral("format"), QStringLiteral("table"));
    if (command == QLatin1String("run"))
        offer({reportOpt, recipeFormatOpt});
    const bool secure = command == QLatin1String("secure");
    if (secure)
        offer({keyOpt, keyCommandOpt});
    if (*chosen->arguments)
        parser.addPositionalArgument(
            QString::fromLatin1(chosen->arguments),
            secure ? QStringLiteral("check-disable, install, resume or "
                                    "erase-ucb.")
            : command == QLatin1String("run")
                ? QStringLiteral("The recipe, a JSON file; the paths in it "
                                 "are relative to its folder.")
                : QStringLiteral("The file."));

    const QString usage = QStringLiteral("Usage: zel-cli %1 [options] %2")
                              .arg(command, QString::fromLatin1(chosen->arguments))
                              .trimmed();
    if (!parser.parse(args)) {
        const QStringList unknown = parser.unknownOptionNames();
        if (unknown.isEmpty())
            return usageError(err, parser.errorText(), usage, command);
        const QString name = dashed(unknown.constFirst());
        const QStringList known = ownOptions + commonOptionsText.split(QStringLiteral(", "));
        const QStringList near = Nearest::among(name, known, 1);
        QString what = QStringLiteral("unknown option %1").arg(name);
        if (!near.isEmpty())
            what += QStringLiteral(" (did you mean %1?)").arg(near.constFirst());
        what +=
            ownOptions.isEmpty()
                ? QStringLiteral("; %1 takes the common options %2").arg(command, commonOptionsText)
                : QStringLiteral("; %1 takes %2, and the common options %3")
                      .arg(command, ownOptions.join(QStringLiteral(", ")), commonOptionsText);
        return usageError(err, what, usage, command);
    }
    // The parser names the program by its path and knows nothing of commands.
    QString help = parser.helpText();
    help.replace(0, help.indexOf(QLatin1Char('\n')), usage);
    if (parser.isSet(QStringLiteral("help"))) {
        out << help;
        return Done;
    }
    const QStringList positional = parser.positionalArguments();
    if (positional.size() != (*chosen->arguments ? 1 : 0)) {
        const QString given =
            positional.isEmpty()
                ? QString()
                : QStringLiteral(" (given: %1)").arg(positional.join(QLatin1Char(' ')));
        return usageError(err,
                          (*chosen->arguments
                               ? QStringLiteral("%1 takes one %2")
                                     .arg(command, QString::fromLatin1(chosen->arguments))
                               : QStringLiteral("%1 takes no file").arg(command)) +
                              given,
                          usage, command);
    }

    // Qt's CAN plugins warn about a driver they cannot load, some twice, before zel-cli says the
    // same with what to do about it: their lines come with --verbose only.
    QLoggingCategory::setFilterRules(parser.isSet(verboseOpt)
                                         ? QStringLiteral("zel.*.debug=true")
                                         : QStringLiteral("zel.*.debug=false\nqt.canbus*=false"));
    // --format, for every command that takes it; CSV only where there are rows.
    CliCommands::Format format = CliCommands::Format::Table;
    if (csvFormat || jsonFormat) {
        const QString f = parser.value(QStringLiteral("format"));
        if (f == QLatin1String("json")) {
            format = CliCommands::Format::Json;
        } else if (csvFormat && f == QLatin1String("csv")) {
            format = CliCommands::Format::Csv;
        } else if (f != QLatin1String("table")) {
            err << "zel-cli: --format takes table" << (csvFormat ? ", json or csv" : " or json")
                << "\n";
            return UsageError;
        }
    }
    CliOptions options;
    options.plugin = parser.value(pluginOpt);
    options.interface = parser.value(interfaceOpt);
    options.extended = parser.isSet(extendedOpt);
    options.demo = parser.isSet(demoOpt);
    bool ok = false;
    options.bitRate = parser.value(bitrateOpt).toUInt(&ok);
    if (!ok || !isCanBitRate(options.bitRate)) {
        err << "zel-cli: not a bit rate the motor runs at: " << parser.value(bitrateOpt)
            << "; --bitrate takes " << canBitRatesText() << "\n";
        return UsageError;
    }
    const uint canId = parser.value(canidOpt).toUInt(&ok, 16);
    // The motor protocol addresses motors with 16-bit ids; cutting a larger one would reach
    // another motor.
    if (!ok || canId > 0xFFFF) {
        err << "zel-cli: not a hexadecimal CAN id from 0 to ffff: " << parser.value(canidOpt)
            << "\n";
        return UsageError;
    }
    options.canId = uint16_t(canId);
    // ZEL_ADMIN keeps the admin argument out of the process list and the shell's history.
    QString admin =
        parser.isSet(adminOpt) ? parser.value(adminOpt) : qEnvironmentVariable("ZEL_ADMIN");
    if (parser.isSet(adminOpt) && admin == QLatin1String("-")) {
        admin = Terminal::readSecret(QStringLiteral("Admin password: "));
        if (admin.isEmpty()) {
            err << "zel-cli: no admin argument was given\n";
            return UsageError;
        }
    }
    if (!admin.isEmpty()) {
        options.admin = AdminAccess::granted(admin);
        if (!options.admin) {
            err << "zel-cli: the admin argument is not right"
                << (parser.isSet(adminOpt) ? "" : " (ZEL_ADMIN)") << "\n";
            return UsageError;
        }
    }

    if (command == QLatin1String("trace")) {
        // Up to a day: longer would only keep the last of it in the ring anyway.
        const double seconds = parser.value(durationOpt).toDouble(&ok);
        if (!ok || !(seconds > 0) || seconds > 86400) {
            err << "zel-cli: --duration takes seconds, more than 0 and at most 86400: "
                << parser.value(durationOpt) << "\n";
            return UsageError;
        }
        if (!parser.isSet(outputOpt)) {
            err << "zel-cli: trace needs --output FILE\n";
            return UsageError;
        }
        return CliTrace::record(options, seconds, parser.value(outputOpt), err);
    }
    // The station's settings are the window's: one station, one record file or line database.
    std::unique_ptr<RecordStore> records;
    if (recordsCommand) {
        const QSettings station(QString::fromLatin1(RecordsConfig::ToolOrganization),
                                QString::fromLatin1(RecordsConfig::ToolApplication));
        const QString url = RecordsConfig::lineDbUrl(parser.value(lineDbOpt), station);
        const QString sqlitePath =
            RecordsConfig::defaultSqlitePath(QString::fromLatin1(RecordsConfig::ToolOrganization),
                                             QString::fromLatin1(RecordsConfig::ToolApplication));
        records = RecordsConfig::createStore(url, sqlitePath);
        if (records->isLineDb())
            records = withPasswordAsked(std::move(records), url, sqlitePath);
        options.records = records.get();
        options.station = RecordsConfig::station(station);
    }
    if (command == QLatin1String("history")) {
        std::optional<qint64> serial;
        if (parser.isSet(serialOpt)) {
            serial = UnitRecords::parseSerial(parser.value(serialOpt));
            if (!serial) {
                err << "zel-cli: not a serial number: " << parser.value(serialOpt) << "\n";
                return UsageError;
            }
        }
        const int limit = parser.value(limitOpt).toInt(&ok);
        if (!ok || limit < 0) {
            err << "zel-cli: --limit takes a number of records (0: all): " << parser.value(limitOpt)
                << "\n";
            return UsageError;
        }
        return CliRecords::history(*records, serial, limit, format, out, err);
    }
    if (traceable && parser.isSet(traceOpt)) {
        if (!traceFile.prepare(parser.value(traceOpt), err))
            return UsageError;
        options.trace = traceFile.trace();
    }

    const QString file = positional.value(0);
    if (command == QLatin1String("run")) {
        CliRecipe::Recipe recipe;
        if (const int code = CliRecipe::load(file, options, &recipe, err))
            return code;
        QSettings station(QString::fromLatin1(RecordsConfig::ToolOrganization),
                          QString::fromLatin1(RecordsConfig::ToolApplication));
        return CliRecipe::run(options, recipe, station,
                              format == CliCommands::Format::Json ? CliRecipe::Format::Json
                                                                  : CliRecipe::Format::Line,
                              parser.value(reportOpt), out, err);
    }
    if (command == QLatin1String("production write")) {
        CliCommands::ProductionWrite write;
        write.name = parser.value(nameOpt);
        write.date = parser.isSet(dateOpt)
                         ? QDate::fromString(parser.value(dateOpt), Qt::ISODate)
                         : QDate::currentDate();
        if (!write.date.isValid()) {
            err << "zel-cli: not a date (YYYY-MM-DD): " << parser.value(dateOpt) << "\n";
            return UsageError;
        }
        if (parser.isSet(productionSerialOpt)) {
            const QString given = parser.value(productionSerialOpt).trimmed();
            const std::optional<qint64> serial = UnitRecords::parseSerial(given);
            if (!serial) {
                // Digits, but more than the string holds.
                const QString digits =
                    given.startsWith(QLatin1Char('S'), Qt::CaseInsensitive) ? given.mid(1) : given;
                if (!digits.isEmpty() &&
                    std::all_of(digits.begin(), digits.end(), [](QChar c) { return c.isDigit(); }))
                    err << "zel-cli: serial " << digits
                        << " does not fit the production info (at most "
                        << ProductionInfo::SerialDigits << " digits)\n";
                else
                    err << "zel-cli: not a serial number: " << given << "\n";
                return UsageError;
            }
            write.serial = *serial;
        }
        write.next = parser.isSet(nextOpt);
        if (write.serial && write.next) {
            err << "zel-cli: --serial and --next exclude each other\n";
            return UsageError;
        }
        QSettings station(QString::fromLatin1(RecordsConfig::ToolOrganization),
                          QString::fromLatin1(RecordsConfig::ToolApplication));
        return CliCommands::productionWrite(options, write, station, out, err);
    }
    if (secure) {
        int index = -1;
        for (int i = 0; i < int(std::size(CliCommands::SecureCommands)); ++i) {
            if (file == QLatin1String(CliCommands::SecureCommands[i].name))
                index = i;
        }
        if (index < 0) {
            err << "zel-cli: not a secure command: " << file
                << "; secure takes check-disable, install, resume or erase-ucb\n";
            return UsageError;
        }
        if (parser.isSet(keyOpt) == parser.isSet(keyCommandOpt)) {
            err << "zel-cli: secure takes either --key HEX or --key-command CMD\n";
            return UsageError;
        }
        return CliCommands::secure(options, index,
                                   {parser.value(keyOpt), parser.value(keyCommandOpt)}, out, err);
    }
    if (command == QLatin1String("detect") || command == QLatin1String("info")) {
        if (command == QLatin1String("detect"))
            return CliCommands::detect(options, out, err, format, parser.isSet(probeOpt));
        return CliCommands::info(options, out, err, format);
    }
    if (command == QLatin1String("flash") || command == QLatin1String("upgrade")) {
        int rebootWait = -1;
        if (parser.isSet(rebootWaitOpt)) {
            rebootWait = parser.value(rebootWaitOpt).toInt(&ok);
            if (!ok || rebootWait < 0) {
                err << "zel-cli: not a number of seconds: " << parser.value(rebootWaitOpt) << "\n";
                return UsageError;
            }
        }
        if (command == QLatin1String("upgrade"))
            return CliCommands::upgrade(options, file, rebootWait, out, err);
        return CliCommands::flash(options, file, !parser.isSet(noUpgradeOpt), rebootWait, out, err);
    }
    if (command == QLatin1String("params read"))
        return CliCommands::paramsRead(options, file, format, out, err);
    if (command == QLatin1String("params save")) {
        if (!parser.isSet(saveOutputOpt)) {
            err << "zel-cli: params save needs --output FILE\n";
            return UsageError;
        }
        return CliCommands::paramsSave(options, file, parser.value(saveOutputOpt), out, err);
    }
    if (command == QLatin1String("params diff"))
        return CliCommands::paramsDiff(options, file, format, out, err);
    if (command == QLatin1String("params write"))
        return CliCommands::paramsWrite(options, file, parser.isSet(resetOpt), out, err,
                                        parser.values(setOpt));
    return CliCommands::reset(options, out, err);
}

// A line database URL on the command line with a password in it: every user of the machine can
// read it in the process list. It is taken, the operator is told, and it is blanked there once
// read (what the list showed before that moment stays shown). True when there was one.
bool hideLineDbPasswords(int argc, char *argv[])
{
    bool found = false;
    for (int i = 1; i < argc; ++i) {
        char *url = nullptr;
        if (std::strcmp(argv[i], "--") == 0)
            break;
        if (std::strcmp(argv[i], "--line-db") == 0 && i + 1 < argc)
            url = argv[++i];
        else if (std::strncmp(argv[i], "--line-db=", 10) == 0)
            url = argv[i] + 10;
        if (!url)
            continue;
        // scheme://user:password@host...: the password runs from the user's colon to the last
        // '@' before the host's end.
        char *authority = std::strstr(url, "://");
        if (!authority)
            continue;
        authority += 3;
        const size_t length = std::strcspn(authority, "/?#");
        char *at = nullptr;
        for (size_t k = 0; k < length; ++k) {
            if (authority[k] == '@')
                at = authority + k;
        }
        char *colon =
            at ? static_cast<char *>(std::memchr(authority, ':', size_t(at - authority))) : nullptr;
        if (!colon || colon + 1 == at)
            continue;
        found = true;
        std::memset(colon + 1, '*', size_t(at - colon - 1));
    }
    return found;
}

} // namespace

int main(int argc, char *argv[])
{
    // Before anything opens a file that could take a closed standard output's place.
    StandardOutput::holdIfClosed();
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("zel-cli"));
    QFile standardError;
    standardError.open(stderr, QIODevice::WriteOnly | QIODevice::Unbuffered);
    // Known before the command line is parsed: the parser's own complaints pass the filter.
    std::unique_ptr<QuietFilter> quiet;
    if (QCoreApplication::arguments().contains(QStringLiteral("--quiet")))
        quiet = std::make_unique<QuietFilter>(&standardError);
    QTextStream err(quiet ? static_cast<QIODevice *>(quiet.get()) : &standardError);
    // The whole run is one job: Ctrl-C, SIGTERM or SIGHUP, whenever it comes, ends it in order.
    const CliInterrupt::Job job;
    // Taken before the process list is blanked, which Qt's arguments() would read.
    const QStringList arguments = app.arguments();
    if (hideLineDbPasswords(argc, argv))
        err << "zel-cli: warning: the --line-db URL holds a password, which every user of this "
               "machine can read in the process list; give it in PGPASSWORD or ~/.pgpass instead"
            << Qt::endl;

    int code = Done;
    QString lost;
    {
        QTextStream out(stdout);
        // Several interfaces: the command runs on each, in parallel (--trace takes one).
        const std::optional<int> gang = CliGang::run(
            arguments, out, err, [](const QStringList &args, QTextStream &o, QTextStream &e) {
                CliTraceFile noTrace;
                return runCommand(args, o, e, noTrace);
            });
        CliTraceFile traceFile;
        code = gang ? *gang : runCommand(arguments, out, err, traceFile);
        code = traceFile.finish(code, err);
        // An interrupt is told as a shell tells a program a signal ended: 128 + the signal.
        if (code == Interrupted)
            code = CliInterrupt::exitCode();
        out.flush();
        if (out.status() != QTextStream::Ok)
            lost = out.device()->errorString();
    }
    // Closing is the last chance for the system to report what it could not write.
    const QString closeError = StandardOutput::close();
    if (lost.isEmpty())
        lost = closeError;
    if (lost.isEmpty())
        return code;
    err << "zel-cli: the result could not be written to standard output (" << lost << ")"
        << Qt::endl;
    // A failure of the job itself says more; this one means the job was done.
    return code == Done ? OutputLost : code;
}
