// zel-cli production write: the production page's string written into the motor.
#include "clicommands.h"

#include "cliinterrupt.h"
#include "clirecords.h"
#include "motoridentity.h"
#include "productioninfo.h"
#include "recordstore.h"
#include "unitjob.h"

#include <QLocale>
#include <QMutex>
#include <QSettings>

namespace {

// The window's settings key of the station's next serial.
const QString SerialKey = QStringLiteral("serial");

// Motors written at once (zel-cli on several interfaces) share the station's counter: each takes
// its serial and moves the counter on under one lock, so none is handed out twice.
QMutex &stationSerialMutex()
{
    static QMutex mutex;
    return mutex;
}

int takeStationSerial(QSettings &settings)
{
    const QMutexLocker lock(&stationSerialMutex());
    const int serial = settings.value(SerialKey, 0).toInt();
    settings.setValue(SerialKey, serial + 1);
    settings.sync();
    return serial;
}

// A serial given by hand sets the counter to the one after it.
void advanceStationSerial(QSettings &settings, int next)
{
    const QMutexLocker lock(&stationSerialMutex());
    settings.setValue(SerialKey, next);
    settings.sync();
}

int productionJob(const CliOptions &options, const CliCommands::ProductionWrite &write,
                  QSettings &settings, QTextStream &out, QTextStream &err)
{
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
    const bool lineSerial = options.records && options.records->isLineDb();
    int serial = 0;
    if (lineSerial && options.record && options.record->record().serial)
        serial = int(*options.record->record().serial);
    else if (write.serial)
        serial = *write.serial;
    else
        serial = takeStationSerial(settings);
    if (options.record)
        options.record->record().serial = serial;
    // English month names, whatever the station's language: the same line on every station.
    QString text =
        ProductionInfo::compose(name, write.date, serial, QLocale(QLocale::English));
    if (options.record)
        options.record->record().detail = text;
    ZelCommunication &link = session.link();
    const bool written = link.WriteProductionInfo(text, link.timing().readMs);
    // The motor may have stored the string before its answer was lost: a serial is never issued
    // twice, so the station's advances whatever came (a taken one already has). A line's was used
    // up when it was handed out.
    if (!lineSerial && write.serial)
        advanceStationSerial(settings, serial + 1);
    if (!written) {
        if (session.interrupted())
            return Interrupted;
        err << "zel-cli: Failed to write production info (" << link.failureReason()
            << "); the serial advanced all the same: the motor may have stored it" << Qt::endl;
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
    if (lineSerial && (write.serial || write.next)) {
        err << "zel-cli: the line database hands out the serial numbers: no --serial or --next"
            << Qt::endl;
        return UsageError;
    }
    if (!lineSerial && !write.serial && !write.next) {
        err << "zel-cli: production write needs --serial S or --next (the station's next serial)"
            << Qt::endl;
        return UsageError;
    }
    return CliRecords::recorded(
        options, UnitRecord::Job::Production, QString(), out, err,
        [&](const CliOptions &o, QTextStream &jobOut, QTextStream &jobErr) {
            return productionJob(o, write, settings, jobOut, jobErr);
        },
        lineSerial);
}

} // namespace CliCommands
