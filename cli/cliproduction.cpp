// zel-cli production write: the production page's string written into the motor.
#include "clicommands.h"

#include "cliinterrupt.h"
#include "clirecords.h"
#include "motoridentity.h"
#include "productioninfo.h"
#include "recordstore.h"
#include "serials.h"
#include "unitjob.h"

#include <QLocale>
#include <QSettings>

namespace {

int productionJob(const CliOptions &options, const CliCommands::ProductionWrite &write,
                  QSettings &settings, QTextStream &out, QTextStream &err)
{
    RecordStore *store = options.records;
    const bool lineSerial = store && store->isLineDb();
    // Before anything is sent: a serial the string cannot hold, or none to be had.
    if (write.serial) {
        const QString problem = ProductionInfo::serialProblem(*write.serial);
        if (!problem.isEmpty()) {
            err << "zel-cli: " << problem << "; nothing was sent" << Qt::endl;
            return GateRefused;
        }
    } else {
        if (!store) {
            err << "zel-cli: there is no record file to keep the station's serial counter"
                << Qt::endl;
            return RecordsUnavailable;
        }
        const std::optional<qint64> next = Serials::next(*store, settings);
        if (!next) {
            err << "zel-cli: no serial number to write: " << store->error() << Qt::endl;
            return RecordsUnavailable;
        }
        const QString problem = ProductionInfo::serialProblem(*next);
        if (!problem.isEmpty()) {
            err << "zel-cli: the next serial cannot be written: " << problem << "; nothing was sent"
                << Qt::endl;
            return GateRefused;
        }
    }
    CliSession session(options, err);
    QString application;
    if (const int code = session.connect(&application))
        return code;
    // As the page does: the name is the application the motor runs, unless one is given.
    const QString name = write.name.isEmpty() ? application : write.name;
    if (name.isEmpty()) {
        err << "zel-cli: the motor has no application to name the string after: --name N"
            << Qt::endl;
        return UsageError;
    }
    // English month names, whatever the station's language: the same line on every station.
    const QLocale english(QLocale::English);
    // Checked with the longest serial it may get, before one is taken.
    const QString tooLong = ProductionInfo::textProblem(ProductionInfo::compose(
        name, write.date, write.serial.value_or(ProductionInfo::MaxSerial), english));
    if (!tooLong.isEmpty()) {
        err << "zel-cli: " << tooLong << "; nothing was written" << Qt::endl;
        return GateRefused;
    }
    qint64 serial = 0;
    if (write.serial) {
        serial = *write.serial;
    } else {
        // Taken now that the motor has answered, just before the write: a job that never reached
        // a motor uses none up. The record takes it in the same transaction.
        const RecordStore::Allocation taken = Serials::take(
            *store, settings, options.record ? options.record->record().uid : QString(),
            ProductionInfo::MaxSerial);
        if (taken.status == RecordStore::Allocation::Status::TooLarge) {
            err << "zel-cli: the next serial cannot be written: "
                << ProductionInfo::serialProblem(taken.serial) << "; nothing was written"
                << Qt::endl;
            return GateRefused;
        }
        if (taken.status != RecordStore::Allocation::Status::Taken) {
            err << "zel-cli: no serial number to write: " << store->error()
                << "; nothing was written" << Qt::endl;
            return RecordsUnavailable;
        }
        serial = taken.serial;
    }
    if (options.record)
        options.record->record().serial = serial;
    QString text = ProductionInfo::compose(name, write.date, serial, english);
    if (options.record)
        options.record->record().detail = text;
    ZelCommunication &link = session.link();
    const bool written = link.WriteProductionInfo(text, link.timing().readMs);
    // The motor may have stored the string before its answer was lost: a serial is never issued
    // twice, so the station's counter moves past a given one whatever came (a taken one has
    // been used up as it was taken).
    if (write.serial && !lineSerial && store && !Serials::advancePast(*store, settings, serial))
        CliRecords::warnOnce(options, err,
                             QStringLiteral("the station's serial counter could not be moved past "
                                            "%1: %2")
                                 .arg(serial)
                                 .arg(store->error()));
    if (!written) {
        if (session.interrupted())
            return Interrupted;
        err << "zel-cli: Failed to write production info (" << link.failureReason()
            << "); the serial is used up all the same: the motor may have stored it" << Qt::endl;
        return session.failureCode();
    }
    session.setMotorState(QStringLiteral("the production info is written"));
    // Read back, which also records the motor as it is now.
    if (const int code = session.enterBootloader())
        return code;
    QString stored;
    if (MotorIdentity::readProductionInfo(link, stored) != MotorIdentity::Read::Ok ||
        stored != text) {
        err << "zel-cli: the motor holds \"" << stored << "\" instead of \"" << text << "\""
            << Qt::endl;
        return MotorRefused;
    }
    out << "production info written: " << text << Qt::endl;
    return Done;
}

} // namespace

namespace CliCommands {

int productionWrite(const CliOptions &options, const ProductionWrite &write, QSettings &settings,
                    QTextStream &out, QTextStream &err)
{
    const CliInterrupt::Job job;
    const bool lineSerial = options.records && options.records->isLineDb();
    if (lineSerial && write.serial) {
        err << "zel-cli: the line database hands out the serial numbers: no --serial (--next "
               "takes the line's next)"
            << Qt::endl;
        return UsageError;
    }
    if (!lineSerial && !write.serial && !write.next) {
        err << "zel-cli: production write needs --serial S or --next (the station's next serial)"
            << Qt::endl;
        return UsageError;
    }
    // A serial from a counter needs the database that keeps it: the line's, or the station's
    // record file, which then may not fail either.
    return CliRecords::recorded(
        options, UnitRecord::Job::Production, QString(), out, err,
        [&](const CliOptions &o, QTextStream &jobOut, QTextStream &jobErr) {
            return productionJob(o, write, settings, jobOut, jobErr);
        },
        !write.serial);
}

} // namespace CliCommands
