/*
 * Works out where a station's records go and what the station calls itself. The SQLite file sits
 * in the generic data folder under the organization and application names. The line database URL
 * comes from the first source that is not blank: the explicit value, then the environment, then
 * the settings. createStore turns a non-empty URL into a line database store, and otherwise uses
 * the file.
 */
#include "recordsconfig.h"

#include "recordstore.h"

#include <QDir>
#include <QSettings>
#include <QStandardPaths>
#include <QSysInfo>

namespace RecordsConfig {

const char ToolOrganization[] = "ZEL";
const char ToolApplication[] = "flash";
const char LineDbKey[] = "records/line_db";
const char StationKey[] = "records/station";
const char LineDbVariable[] = "ZEL_LINE_DB";

QString defaultSqlitePath(const QString &organization, const QString &application)
{
    // The generic folder with both names, as the application's own data folder is for the window:
    // zel-cli, another application, shares the file.
    QString folder = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    // With an empty organization no folder level is added: the file is then <generic
    // data>/<application>/unit-records.sqlite.
    if (!organization.isEmpty())
        folder += QLatin1Char('/') + organization;
    folder += QLatin1Char('/') + application;
    return QDir(folder).filePath(QStringLiteral("unit-records.sqlite"));
}

// Each source is trimmed before it is tested, so a value of only spaces counts as absent. For
// example, --line-db " " with ZEL_LINE_DB set gives the variable's value.
QString lineDbUrl(const QString &explicitUrl, const QSettings &settings)
{
    if (!explicitUrl.trimmed().isEmpty())
        return explicitUrl.trimmed();
    const QString fromEnvironment = qEnvironmentVariable(LineDbVariable).trimmed();
    if (!fromEnvironment.isEmpty())
        return fromEnvironment;
    return settings.value(QLatin1String(LineDbKey)).toString().trimmed();
}

QString station(const QSettings &settings)
{
    const QString named = settings.value(QLatin1String(StationKey)).toString().trimmed();
    return named.isEmpty() ? QSysInfo::machineHostName() : named;
}

std::unique_ptr<RecordStore> createStore(const QString &url, const QString &sqlitePath)
{
    return url.isEmpty() ? RecordStore::sqlite(sqlitePath) : RecordStore::lineDb(url);
}

} // namespace RecordsConfig
