#include "serials.h"

#include <QSettings>

namespace Serials {

const char SettingsKey[] = "serial";

namespace {

// The old counter, as another process may have left it just now.
qint64 settingsFloor(QSettings &settings)
{
    settings.sync();
    return qMax<qint64>(0, settings.value(QLatin1String(SettingsKey), 0).toLongLong());
}

// The setting follows the counter (a tool of an older version on the station reads it), never
// back.
void follow(QSettings &settings, qint64 next)
{
    settings.sync();
    if (settings.value(QLatin1String(SettingsKey), 0).toLongLong() >= next)
        return;
    settings.setValue(QLatin1String(SettingsKey), next);
    settings.sync();
}

} // namespace

std::optional<qint64> next(RecordStore &store, QSettings &settings)
{
    const std::optional<qint64> counter = store.nextSerial();
    if (!counter || store.isLineDb())
        return counter;
    return qMax(*counter, settingsFloor(settings));
}

RecordStore::Allocation take(RecordStore &store, QSettings &settings, const QString &uid,
                             qint64 limit)
{
    if (store.isLineDb())
        return store.takeSerial(uid, limit);
    const RecordStore::Allocation taken = store.takeSerial(uid, limit, settingsFloor(settings));
    if (taken.status == RecordStore::Allocation::Status::Taken)
        follow(settings, taken.serial + 1);
    return taken;
}

bool advancePast(RecordStore &store, QSettings &settings, qint64 serial)
{
    // The setting first: should the record file fail, the station still never hands it out
    // again.
    follow(settings, serial + 1);
    return store.advanceSerial(qMax(serial + 1, settingsFloor(settings)));
}

} // namespace Serials
