// zel-motor-sim: a simulated motor as a process of its own, on any Qt CAN backend.
#include "motorsimulator.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QMetaEnum>
#include <QTextStream>

#include <cstdio>

namespace {
// Qt's base-0 rule also reads a leading 0 as octal, so "010" gives 8 and "0x12" gives 18;
// negative, non-numeric or over-32-bit text returns false and leaves value 0.
bool parseNumber(const QString &text, quint32 &value)
{
    bool ok = false;
    value = text.toUInt(&ok, 0); // 0x... hexadecimal, otherwise decimal
    return ok;
}
} // namespace

// Parses and checks every option, configures a MotorSimulator, starts it and runs the event loop;
// exit status 0 is success, 1 a failed start and 2 a bad argument.
int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("zel-motor-sim"));
    QCoreApplication::setApplicationVersion(QStringLiteral(ZEL_VERSION));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Simulated ZEL motor on a CAN bus."));
    parser.addHelpOption();
    parser.addVersionOption();
    // Each option with a fourth argument has that text as its default, so parser.value() returns
    // it when the option is absent; flags without one are read with isSet() instead.
    const QCommandLineOption pluginOpt(QStringLiteral("plugin"),
                                       QStringLiteral("Qt CAN plugin (default virtualcan)."),
                                       QStringLiteral("name"), QStringLiteral("virtualcan"));
    const QCommandLineOption interfaceOpt(QStringLiteral("interface"),
                                          QStringLiteral("CAN interface (default can0)."),
                                          QStringLiteral("name"), QStringLiteral("can0"));
    const QCommandLineOption bitrateOpt(QStringLiteral("bitrate"),
                                        QStringLiteral("Bit rate in bit/s (default 125000)."),
                                        QStringLiteral("bps"), QStringLiteral("125000"));
    const QCommandLineOption canidOpt(QStringLiteral("canid"),
                                      QStringLiteral("Motor CAN id (default 0x12)."),
                                      QStringLiteral("id"), QStringLiteral("0x12"));
    const QCommandLineOption txidOpt(QStringLiteral("txid"),
                                     QStringLiteral("Telemetry base id (default 0x64)."),
                                     QStringLiteral("id"), QStringLiteral("0x64"));
    const QCommandLineOption extendedOpt(QStringLiteral("extended"),
                                         QStringLiteral("Telemetry with 29-bit identifiers."));
    const QCommandLineOption bootVersionOpt(
        QStringLiteral("boot-version"), QStringLiteral("Bootloader version number (default 0.5)."),
        QStringLiteral("x.y"), QStringLiteral("0.5"));
    const QCommandLineOption appVersionOpt(QStringLiteral("app-version"),
                                           QStringLiteral("Application version text."),
                                           QStringLiteral("text"));
    const QCommandLineOption productionOpt(QStringLiteral("production-info"),
                                           QStringLiteral("Stored production information."),
                                           QStringLiteral("text"));
    const QCommandLineOption announceOpt(QStringLiteral("announce-ms"),
                                         QStringLiteral("Announcement period, 0 for none."),
                                         QStringLiteral("ms"), QStringLiteral("150"));
    const QCommandLineOption telemetryOpt(QStringLiteral("telemetry-ms"),
                                          QStringLiteral("Telemetry period, 0 for none."),
                                          QStringLiteral("ms"), QStringLiteral("100"));
    const QCommandLineOption fullLoadOpt(
        QStringLiteral("full-load"),
        QStringLiteral("Telemetry back to back, as much as the bus carries at the bit rate."));
    const QCommandLineOption latencyOpt(QStringLiteral("latency-ms"),
                                        QStringLiteral("Delay of every bootloader reply."),
                                        QStringLiteral("ms"), QStringLiteral("0"));
    const QCommandLineOption slowLatencyOpt(
        QStringLiteral("slow-latency-ms"),
        QStringLiteral("Delay of a reply under the SlowReply fault (default 1500)."),
        QStringLiteral("ms"), QStringLiteral("1500"));
    // The delay is passed to setRestartDelay; what the motor answers meanwhile is the simulator's
    // business.
    const QCommandLineOption restartOpt(
        QStringLiteral("restart-ms"),
        QStringLiteral("Time from an acknowledged upgrade or reset to the application's first "
                       "announcement (default 0); the motor answers nothing meanwhile."),
        QStringLiteral("ms"), QStringLiteral("0"));
    const QCommandLineOption faultOpt(
        QStringLiteral("fault"),
        QStringLiteral("Fault mode: None, NoReply, NoReplyOnce, BadCrc, WrongSequence, "
                       "SplitOdd, StrayBytes, SlowReply, LostBlockOnce."),
        QStringLiteral("name"), QStringLiteral("None"));
    const QCommandLineOption faultCommandOpt(
        QStringLiteral("fault-command"),
        QStringLiteral("Apply the fault only to this command (its number, e.g. 0x81); 0 for "
                       "every command."),
        QStringLiteral("number"), QStringLiteral("0"));
    const QCommandLineOption bootloaderOpt(QStringLiteral("bootloader"),
                                           QStringLiteral("Start in the bootloader."));
    const QCommandLineOption noApplicationOpt(
        QStringLiteral("no-application"),
        QStringLiteral("A motor whose application is erased: it waits in its bootloader."));
    const QCommandLineOption legacyOpt(
        QStringLiteral("legacy"),
        QStringLiteral("Firmware that answers only the old switch command."));
    const QCommandLineOption strictOpt(
        QStringLiteral("strict-sequence"),
        QStringLiteral("A bootloader that checks block numbers strictly (the default): it "
                       "expects the next number, answers the number it answered last as a "
                       "repeat, refuses any other with CMD_ERROR_SEQUENCE_FAILED, and restarts "
                       "its count on the old switch command with number 0."));
    const QCommandLineOption lenientOpt(
        QStringLiteral("lenient-sequence"),
        QStringLiteral("A bootloader that takes its first number from the host and a block "
                       "with the number it answered last, but other content, as a new one."));
    const QCommandLineOption unlockKeyOpt(
        QStringLiteral("unlock-key"),
        QStringLiteral("Print the unlock key the simulated motor accepts for a nonce (as the "
                       "tool shows it, hexadecimal) and exit."),
        QStringLiteral("nonce"));
    // process() handles --help and --version itself and ends the program on an unknown option, so
    // the code below sees only known options.
    parser.addOptions({pluginOpt,     interfaceOpt,     bitrateOpt,    canidOpt,      txidOpt,
                       extendedOpt,   bootVersionOpt,   appVersionOpt, productionOpt, announceOpt,
                       telemetryOpt,  fullLoadOpt,      latencyOpt,    restartOpt,    faultOpt,
                       faultCommandOpt, slowLatencyOpt,
                       bootloaderOpt, noApplicationOpt, legacyOpt,     strictOpt,     lenientOpt,
                       unlockKeyOpt});
    parser.process(app);

    QTextStream err(stderr);
    // The unlock-key query is answered before any other option is checked, and the program exits
    // without opening a bus or creating a motor.
    if (parser.isSet(unlockKeyOpt)) {
        bool ok = false;
        // The nonce is read strictly as base 16, so "1A2B" gives 0x1A2B, and text that is not
        // hexadecimal or exceeds 32 bits exits with 2.
        const quint32 nonce = parser.value(unlockKeyOpt).toUInt(&ok, 16);
        if (!ok) {
            err << "zel-motor-sim: not a hexadecimal 32-bit nonce: " << parser.value(unlockKeyOpt)
                << "\n";
            return 2;
        }
        // The key is printed in lowercase hexadecimal padded to 8 digits, so a key of 0xABC prints
        // as 00000abc.
        QTextStream(stdout) << QString::number(MotorSimulator::unlockKey(nonce), 16)
                                   .rightJustified(8, QLatin1Char('0'))
                            << Qt::endl;
        return 0;
    }
    // Parses one option's value with parseNumber and, on failure, names the option by its first
    // name in the message before returning false.
    auto number = [&](const QCommandLineOption &opt, quint32 &value) {
        if (parseNumber(parser.value(opt), value))
            return true;
        err << "zel-motor-sim: bad value for --" << opt.names().first() << ": " << parser.value(opt)
            << "\n";
        return false;
    };
    // None is initialised here; the chain of || below stops at the first failure and returns, so
    // each is set before it is used.
    quint32 bitRate, canId, txId, announceMs, telemetryMs, latencyMs, slowLatencyMs, restartMs;
    // Only the first bad value is reported, because the evaluation stops there.
    if (!number(bitrateOpt, bitRate) || !number(canidOpt, canId) || !number(txidOpt, txId) ||
        !number(announceOpt, announceMs) || !number(telemetryOpt, telemetryMs) ||
        !number(latencyOpt, latencyMs) || !number(slowLatencyOpt, slowLatencyMs) ||
        !number(restartOpt, restartMs))
        return 2;
    const QMetaEnum faults = QMetaEnum::fromType<MotorSimulator::Fault>();
    bool faultOk = false;
    // The fault name must match a key of MotorSimulator::Fault exactly, case included, so "none"
    // is rejected while "None" is taken.
    const int fault = faults.keyToValue(parser.value(faultOpt).toLatin1().constData(), &faultOk);
    if (!faultOk) {
        err << "zel-motor-sim: unknown fault mode " << parser.value(faultOpt) << "\n";
        return 2;
    }
    bool commandOk = false;
    // The command number uses base 0 like the others but must fit one byte: "0x81" passes, "0x181"
    // exits with 2, and 0 means every command.
    const uint faultCommand = parser.value(faultCommandOpt).toUInt(&commandOk, 0);
    if (!commandOk || faultCommand > 0xFF) {
        err << "zel-motor-sim: bad value for --fault-command: " << parser.value(faultCommandOpt)
            << "\n";
        return 2;
    }

    // Every setting is applied before start(), which opens the CAN device on the chosen plugin and
    // interface.
    MotorSimulator motor;
    motor.setPlugin(parser.value(pluginOpt));
    motor.setInterface(parser.value(interfaceOpt));
    // The 32-bit unsigned values are cast to int here and for the periods and delays below.
    motor.setBitRate(int(bitRate));
    motor.setCanId(canId);
    motor.setTxId(txId);
    motor.setExtendedFrames(parser.isSet(extendedOpt));
    // The "x.y" text is converted by bootloaderVersionText; this call does not check its form.
    motor.setBootloaderVersion(MotorSimulator::bootloaderVersionText(parser.value(bootVersionOpt)));
    // The application version and production information are passed, as UTF-8 bytes, only when
    // given, so the simulator keeps its own values otherwise.
    if (parser.isSet(appVersionOpt))
        motor.setApplicationVersion(parser.value(appVersionOpt).toUtf8());
    if (parser.isSet(productionOpt))
        motor.setProductionInfo(parser.value(productionOpt).toUtf8());
    motor.setAnnouncementPeriod(int(announceMs));
    motor.setTelemetryPeriod(int(telemetryMs));
    motor.setFullLoad(parser.isSet(fullLoadOpt));
    motor.setReplyLatency(int(latencyMs));
    motor.setSlowReplyLatency(int(slowLatencyMs));
    motor.setRestartDelay(int(restartMs));
    motor.setFault(MotorSimulator::Fault(fault), CmdType(faultCommand));
    motor.setStartInBootloader(parser.isSet(bootloaderOpt));
    // eraseApplication is called only when --no-application is given, in addition to any
    // --bootloader choice above.
    if (parser.isSet(noApplicationOpt))
        motor.eraseApplication();
    motor.setLegacyFirmware(parser.isSet(legacyOpt));
    // Both sequence flags together are refused with exit 2; the check runs after the motor has
    // been configured but before it starts, so nothing has been opened yet.
    if (parser.isSet(strictOpt) && parser.isSet(lenientOpt)) {
        err << "zel-motor-sim: --strict-sequence and --lenient-sequence exclude each other\n";
        return 2;
    }
    // Strict checking stays the default: only --lenient-sequence turns it off, so
    // --strict-sequence alone changes nothing.
    motor.setStrictSequence(!parser.isSet(lenientOpt));
    // A failed start reports the simulator's own error text and exits with 1, apart from the
    // argument errors that exit with 2.
    if (!motor.start()) {
        err << "zel-motor-sim: " << motor.errorString() << "\n";
        return 1;
    }

    // The banner goes to stdout only once the motor is running, with the CAN id in hexadecimal, so
    // an id of 18 shows as 0x12.
    QTextStream out(stdout);
    out << "zel-motor-sim: running on " << parser.value(pluginOpt) << " "
        << parser.value(interfaceOpt) << " at " << bitRate << " bit/s, CAN id 0x"
        << QString::number(canId, 16) << Qt::endl;
    // The motor works only through the event loop from here on; the program runs until the loop is
    // quit.
    return app.exec();
}
