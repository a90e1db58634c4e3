#pragma once

#include <QString>

#include <memory>

class QSettings;
class RecordStore;

// Where a station's records go and what it calls itself, from the station's settings (the
// window's settings store, which zel-cli reads too) and the environment.
namespace RecordsConfig {

// The window's names (its settings store and data folder): zel-cli finds the station's settings
// and record file through them.
extern const char ToolOrganization[];
extern const char ToolApplication[];
// Settings keys: the line database's URL, and the station's name (the host name without it).
extern const char LineDbKey[];
extern const char StationKey[];
// The environment variable that names the line database for a run.
extern const char LineDbVariable[];

// The SQLite file in the data folder of the application named so.
QString defaultSqlitePath(const QString &organization, const QString &application);
// The line database URL in force: `explicitUrl` (--line-db), else ZEL_LINE_DB, else the
// settings'; empty for none.
QString lineDbUrl(const QString &explicitUrl, const QSettings &settings);
QString station(const QSettings &settings);
// The store for `url` (a line database) or, when it is empty, the SQLite file at `sqlitePath`.
std::unique_ptr<RecordStore> createStore(const QString &url, const QString &sqlitePath);

} // namespace RecordsConfig
