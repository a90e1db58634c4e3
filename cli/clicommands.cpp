/*
 * The tool's motor jobs: finding a motor on the bus, reading what it runs, flashing or applying
 * firmware, and resetting it, each returning an exit code with results on `out` and messages on
 * `err`. Each job builds a CliSession that holds the link and turns a link failure into an exit
 * code. Flash and upgrade check the file before the motor is touched, then connect, load the file
 * against the bootloader's version, and share applyAndWait to send the upgrade and wait for the
 * restart. Along the way each step sets the session's motor-state text to what the motor is left
 * in at that point. Both run inside CliRecords::recorded, which keeps a unit record of the job.
 */
#include "clicommands.h"

#include "adapteradvice.h"
#include "canadapters.h"
#include "cliinterrupt.h"
#include "clirecords.h"
#include "firmwarefile.h"
#include "firmwareupdate.h"
#include "motoridentity.h"
#include "progress.h"
#include "unitrecord.h"

#include <QCanBus>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>

#include <cstdio>
#ifdef Q_OS_UNIX
#include <unistd.h>
#endif

namespace {

// Used to tell Progress in flashJob whether stderr is a terminal; on systems other than Unix the
// answer is always false.
bool stderrIsTerminal()
{
#ifdef Q_OS_UNIX
    return ::isatty(fileno(stderr)) != 0;
#else
    return false;
#endif
}

// Loads a firmware file for the motor the session talks to (its bootloader's version decides
// how the image goes out); FileNotLoadable with a message if not.
int loadFirmware(CliSession &session, const QString &file, QTextStream &err)
{
    ZelCommunication &link = session.link();
    QString bootloader;
    // The version is read before the file is handed to the link. A failed read returns the
    // session's own failure code, not FileNotLoadable.
    if (MotorIdentity::readBootloaderVersion(link, bootloader) != MotorIdentity::Read::Ok) {
        err << "zel-cli: the bootloader's version did not come (" << link.failureReason() << ")"
            << Qt::endl;
        return session.failureCode();
    }
    QFile fw(file);
    // The link judges the file for this motor; its loadError says why it refused. Only that
    // refusal is reported as FileNotLoadable.
    if (!link.InitDownload(fw)) {
        err << "zel-cli: " << file << ": not a firmware file this motor takes ("
            << link.loadError() << ")" << Qt::endl;
        return FileNotLoadable;
    }
    return Done;
}

} // namespace

// Checks before the motor is touched: the file is there, this user may flash it, and it loads
// whole (a file found damaged only after the motor's application was erased, or after a recipe's
// earlier steps, would leave the unit half done).
int CliCommands::checkFirmware(const CliOptions &options, const QString &file, QTextStream &err)
{
    // Order matters: the user's right to flash the file is checked first, then that it exists,
    // then its contents. Any failure returns FileNotLoadable with its own message, so none of the
    // later checks run.
    const QString refusal = FirmwareUpdate::fileRefusal(file, options.admin);
    if (!refusal.isEmpty()) {
        err << "zel-cli: " << refusal << " (--admin)" << Qt::endl;
        return FileNotLoadable;
    }
    if (!QFileInfo::exists(file)) {
        err << "zel-cli: " << file << ": no such file" << Qt::endl;
        return FileNotLoadable;
    }
    const QString problem = FirmwareFile::fileProblem(file);
    if (!problem.isEmpty()) {
        err << "zel-cli: " << file << ": not a firmware file this tool can flash (" << problem
            << ")" << Qt::endl;
        return FileNotLoadable;
    }
    return Done;
}

namespace {

// Has the bootloader apply the image downloaded, waits for the motor to come back (its
// announcement, at most rebootWaitS) and prints the version it then runs. downloadedNow: this
// run's download erased the motor's application, so only the image can bring one back.
int applyAndWait(CliSession &session, const CliOptions &options, bool downloadedNow,
                 int rebootWaitS, QTextStream &out, QTextStream &err)
{
    ZelCommunication &link = session.link();
    using Outcome = FirmwareUpdate::UpgradeResult::Outcome;
    // From the moment the command is out the motor may take the image and restart, whatever
    // becomes of its answer.
    session.setMotorState(
        QStringLiteral("the upgrade was sent; the motor may be restarting into its new firmware"));
    // Each outcome either returns here or falls through to the wait below. Only Acknowledged and
    // Unconfirmed reach the restart wait.
    const FirmwareUpdate::UpgradeResult result = FirmwareUpdate::upgrade(link);
    switch (result.outcome) {
    case Outcome::Acknowledged:
        break;
    case Outcome::Interrupted:
        return Interrupted;
    case Outcome::Refused: {
        // True only for an upgrade of an image downloaded earlier to a motor that was found with
        // an application. Example: upgrade on a motor that runs firmware gives true; flash gives
        // false.
        const bool keepsApplication = !downloadedNow && !session.noApplication();
        err << "zel-cli: " << FirmwareUpdate::refusalText(result.code, keepsApplication) << " ("
            << result.reason << ")" << Qt::endl;
        // Any refusal other than "application not found" leaves the motor in its bootloader
        // without an application. "Not found" when the application was kept means nothing changed;
        // otherwise the motor has no application and must be flashed.
        if (result.code != Frame::CMD_ERROR_APPLICATION_NOT_FOUND)
            session.setMotorState(QStringLiteral("the motor waits in its bootloader without an "
                                                 "application; flash it again"));
        else if (keepsApplication)
            session.setMotorState(QStringLiteral("the motor holds no downloaded image to apply; "
                                                 "nothing was changed"));
        else
            session.setMotorState(QStringLiteral("the motor holds no downloaded image to apply; "
                                                 "it waits in its bootloader without an "
                                                 "application; flash it"));
        return MotorRefused;
    }
    case Outcome::NotSent:
        err << "zel-cli: the upgrade could not be sent (" << result.reason << ")" << Qt::endl;
        // The command never reached the motor, so the exit code is the session's failure code, not
        // MotorRefused.
        return session.failureCode();
    case Outcome::Unconfirmed:
        // It may have restarted before it could answer: wait for it all the same.
        err << "zel-cli: the upgrade was not acknowledged (" << result.reason
            << "); waiting for the motor all the same" << Qt::endl;
        break;
    }
    // The motor restarts by itself: nothing to release.
    session.leftBootloader();
    session.setMotorState(QStringLiteral("the motor restarts into its new firmware"));
    // A given wait of 0 or more is used as it is, 0 included. A negative one is derived from the
    // size of the application that was loaded.
    const int waitS =
        rebootWaitS >= 0
            ? rebootWaitS
            : int(FirmwareUpdate::rebootWaitSeconds(uint32_t(link.fw_application.size())));
    err << "Waiting up to " << waitS << " s for the motor to restart" << Qt::endl;
    // `announced` only shapes the message below. Re-entering the bootloader is tried whether or
    // not the announcement came.
    const bool announced = FirmwareUpdate::waitForRestart(link, options.canId, uint32_t(waitS));
    // Checked after the wait and before re-entry, so an interrupt during the wait exits as
    // Interrupted rather than as a failed re-entry.
    if (session.interrupted())
        return Interrupted;
    QString application;
    // A failure to re-enter returns the session's code. "Did not come back" is printed only when
    // no announcement was heard either.
    if (const int code = session.enterBootloader(&application)) {
        if (!announced)
            err << "zel-cli: the motor did not come back within " << waitS << " s" << Qt::endl;
        return code;
    }
    // The motor answered, but from its bootloader with no application: the image did not take, and
    // this is reported as a refusal.
    if (session.noApplication()) {
        err << "zel-cli: the motor came back without an application: it waits in its bootloader; "
               "flash it again"
            << Qt::endl;
        return MotorRefused;
    }
    out << "application: " << application << Qt::endl;
    return Done;
}

} // namespace

namespace CliCommands {

int detect(const CliOptions &options, QTextStream &out, QTextStream &err, Format format, bool probe)
{
    const CliInterrupt::Job job;
    CliSession session(options, err);
    ZelCommunication &link = session.link();
    const QString plugin = link.adapterPlugin();
    // Checked before any detection, so a missing plugin is reported as NoAdapter with the plugin's
    // name, not as a silent bus.
    if (!CanAdapters::installedPlugins().contains(plugin)) {
        err << "zel-cli: the CAN plugin \"" << plugin << "\" is not installed" << Qt::endl;
        return NoAdapter;
    }
    // Listening only; the report text is kept for the failure message.
    bool found = link.AutoDetect();
    QString report = link.autoDetectReport();
    // Asking sends frames, at rates that may be wrong for the bus: only when the operator said so.
    if (!found && probe && link.autoDetectOpenedAdapter() && !session.interrupted()) {
        err << "No motor announced itself; asking for a motor waiting in its bootloader at each "
               "bit rate"
            << Qt::endl;
        found = link.DetectBootloader();
        // The probe's report is appended, space-separated, so the failure message covers both the
        // listening and the asking.
        report += QLatin1Char(' ') + link.autoDetectReport();
    }
    if (!found) {
        if (session.interrupted())
            return Interrupted;
        // An adapter that opened at no rate heard nothing: that is no adapter, not a silent motor.
        if (!link.autoDetectOpenedAdapter()) {
            // The adapter's open error is shown when there is one; the detection report is used
            // only when that error is empty.
            err << "zel-cli: the adapter could not be opened at any bit rate: " << plugin << " "
                << link.adapterInterface() << " ("
                << (link.openError().isEmpty() ? report : link.openError()) << ")" << Qt::endl
                << "  "
                << AdapterAdvice::remedy(plugin, link.adapterInterface(), link.openError(),
                                         options.bitRate, AdapterAdvice::Front::CommandLine)
                << Qt::endl;
            return NoAdapter;
        }
        err << "zel-cli: no motor found. " << report << Qt::endl;
        if (!probe)
            err << "  A motor waiting in its bootloader does not announce itself: --probe asks for "
                   "one at each bit rate. It sends frames then: only with the motor alone on the "
                   "bus, since frames at a wrong bit rate disturb other devices."
                << Qt::endl;
        return MotorSilent;
    }
    if (format == Format::Json) {
        // A motor in its bootloader does not announce itself: its identifiers are not known.
        const bool boot = link.detectedInBootloader();
        // A motor found in its bootloader gets null for both identifiers; the bit rate is a number
        // either way.
        out << QJsonDocument(QJsonObject{
                                 {"bit_rate", double(link.detected_baudrate)},
                                 {"in_bootloader", boot},
                                 {"can_id", boot ? QJsonValue() : double(link.detected_rx)},
                                 {"telemetry_id", boot ? QJsonValue() : double(link.detected_tx)},
                             })
                   .toJson(QJsonDocument::Indented);
        out.flush();
        return Done;
    }
    if (link.detectedInBootloader()) {
        out << "bit rate: " << link.detected_baudrate << '\n'
            << "motor waits in its bootloader (it does not announce itself there; its CAN id is "
               "not known)"
            << Qt::endl;
        return Done;
    }
    // The identifiers are printed in lowercase hex padded to eight digits: 0x1A5 prints as
    // 0x000001a5.
    out << "bit rate: " << link.detected_baudrate << '\n'
        << "CAN id: 0x" << QString::number(link.detected_rx, 16).rightJustified(8, '0') << '\n'
        << "telemetry id: 0x" << QString::number(link.detected_tx, 16).rightJustified(8, '0')
        << Qt::endl;
    return Done;
}

int info(const CliOptions &options, QTextStream &out, QTextStream &err, Format format)
{
    const CliInterrupt::Job job;
    CliSession session(options, err);
    QString application;
    // connect fills `application`; any nonzero code ends the command before the identity reads.
    if (const int code = session.connect(&application))
        return code;
    QString bootloader;
    QString production;
    ZelCommunication &link = session.link();
    // Both reads are tried even if the first fails, so the output is partial and the exit code is
    // the session's failure code when either is missing.
    const bool bootOk =
        MotorIdentity::readBootloaderVersion(link, bootloader) == MotorIdentity::Read::Ok;
    const bool productionOk =
        MotorIdentity::readProductionInfo(link, production) == MotorIdentity::Read::Ok;
    if (format == Format::Json) {
        const auto text = [](bool known, const QString &value) {
            return known ? QJsonValue(value) : QJsonValue();
        };
        // The serial is taken only from production info that was read; otherwise it is left
        // unknown.
        const std::optional<qint64> serial =
            productionOk ? UnitRecords::serialFromProductionInfo(production) : std::nullopt;
        out << CliRecords::jsonText(QJsonDocument(QJsonObject{
            {"application", text(!session.noApplication(), application)},
            {"waits_for_firmware", session.noApplication()},
            {"bootloader", text(bootOk, bootloader)},
            {"production_info", text(productionOk, production)},
            {"serial", CliRecords::serialJson(serial)},
        }));
        out.flush();
        return bootOk && productionOk ? Done : session.failureCode();
    }
    out << "application: "
        << (session.noApplication()
                ? QStringLiteral("(none: the motor waits in its bootloader for firmware)")
                : application)
        << '\n'
        << "bootloader: " << (bootOk ? bootloader : QStringLiteral("(no answer)")) << '\n'
        << "production info: "
        << (productionOk ? (production.isEmpty() ? QStringLiteral("(none set)") : production)
                         : QStringLiteral("(no answer)"))
        << Qt::endl;
    return bootOk && productionOk ? Done : session.failureCode();
}

// The order is: check the file, connect, load it against the bootloader, download, then apply
// unless told not to.
static int flashJob(const CliOptions &options, const QString &file, bool upgrade, int rebootWaitS,
                    QTextStream &out, QTextStream &err)
{
    if (const int code = CliCommands::checkFirmware(options, file, err))
        return code;
    CliSession session(options, err);
    // A motor without an application answers too: it waits for exactly this.
    if (const int code = session.connect())
        return code;
    if (const int code = loadFirmware(session, file, err))
        return code;
    ZelCommunication &link = session.link();

    // What goes out is the application part of the image, not the file: the image's first 128 KiB
    // are the bootloader's and never sent, so a 134 KB file may send a few KB.
    err << "Downloading " << link.fw_application.size()
        << " bytes to the motor: the application part of the "
        << qint64(link.fw_application.size()) + FirmwareFile::ApplicationOffset
        << "-byte image; its first " << FirmwareFile::ApplicationOffset
        << " bytes, the bootloader's area, are never sent" << Qt::endl;
    Progress progress(err, stderrIsTerminal());
    progress.update(0);
    // Set before the download starts, since the application may be erased at any point once it
    // begins.
    session.setMotorState(QStringLiteral("the motor's application may be erased: it waits in its "
                                         "bootloader and can be flashed again"));
    bool erased = false;
    // The first progress call, at offset 0, is taken as the erase having happened. The wait for
    // each acknowledgement comes from the link's timing.
    const bool downloaded = link.DownloadApplication(
        [&progress, &session, &erased](int offset, int total) {
            if (offset == 0) {
                erased = true;
                session.setMotorState(QStringLiteral("the motor's application is erased: it "
                                                     "waits in its bootloader and can be flashed "
                                                     "again"));
            }
            progress.update(FirmwareUpdate::progressPercent(offset, total));
        },
        link.timing().downloadAckMs);
    // 100% is shown only on success; finish() is called either way so the progress line ends.
    if (downloaded)
        progress.update(100);
    progress.finish();
    if (!downloaded) {
        // An interrupt is reported as Interrupted before any download-failure message.
        if (session.interrupted())
            return Interrupted;
        // `erased` picks "is" or "may be", depending on whether the progress callback ever reached
        // offset 0.
        err << "zel-cli: the download failed (" << link.failureReason() << "); the motor's application "
            << (erased ? "is" : "may be")
            << " erased: it waits in its bootloader and can be flashed again" << Qt::endl;
        return session.failureCode();
    }
    session.setMotorState(QStringLiteral("the new firmware is downloaded but not applied: the "
                                         "motor waits in its bootloader without an application"));
    // Without upgrade the job still counts as Done; err tells how to apply the image later.
    if (!upgrade) {
        out << "downloaded, not upgraded" << Qt::endl;
        err << "zel-cli: the motor waits in its bootloader without an application until the "
               "image is applied: zel-cli upgrade "
            << file << Qt::endl;
        return Done;
    }
    // true: this run's download erased the motor's application.
    return applyAndWait(session, options, true, rebootWaitS, out, err);
}

static int upgradeJob(const CliOptions &options, const QString &file, int rebootWaitS,
                      QTextStream &out, QTextStream &err)
{
    // The same checks and load as flash, with no download: applyAndWait gets false, since nothing
    // was erased by this run.
    if (const int code = CliCommands::checkFirmware(options, file, err))
        return code;
    CliSession session(options, err);
    if (const int code = session.connect())
        return code;
    if (const int code = loadFirmware(session, file, err))
        return code;
    // The bootloader checks the image it holds against the file's: a file other than the one
    // downloaded is refused there, and nothing is erased.
    return applyAndWait(session, options, false, rebootWaitS, out, err);
}

int reset(const CliOptions &options, QTextStream &out, QTextStream &err)
{
    const CliInterrupt::Job job;
    CliSession session(options, err);
    // Uses open, not connect as the other commands do.
    if (const int code = session.open())
        return code;
    ZelCommunication &link = session.link();
    // A failed reset returns the session's failure code along with the link's reason.
    if (!link.ResetDevice()) {
        err << "zel-cli: the motor did not acknowledge the reset (" << link.failureReason()
            << "); it answers only in its bootloader" << Qt::endl;
        return session.failureCode();
    }
    out << "motor reset" << Qt::endl;
    return Done;
}

// The jobs that write to the motor, each with its unit record.
int flash(const CliOptions &options, const QString &file, bool upgrade, int rebootWaitS,
          QTextStream &out, QTextStream &err)
{
    const CliInterrupt::Job job;
    // The job runs with the options and streams that `recorded` passes in (o, jobOut, jobErr), not
    // the outer ones; `recorded` returns the exit code.
    return CliRecords::recorded(options, UnitRecord::Job::Firmware, file, out, err,
                                [&](const CliOptions &o, QTextStream &jobOut, QTextStream &jobErr) {
                                    return flashJob(o, file, upgrade, rebootWaitS, jobOut, jobErr);
                                });
}

int upgrade(const CliOptions &options, const QString &file, int rebootWaitS, QTextStream &out,
            QTextStream &err)
{
    const CliInterrupt::Job job;
    // Recorded as a Firmware job for the same file, like flash.
    return CliRecords::recorded(options, UnitRecord::Job::Firmware, file, out, err,
                                [&](const CliOptions &o, QTextStream &jobOut, QTextStream &jobErr) {
                                    return upgradeJob(o, file, rebootWaitS, jobOut, jobErr);
                                });
}

} // namespace CliCommands
