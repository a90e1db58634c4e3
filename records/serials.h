#pragma once

#include "recordstore.h"

#include <QString>

#include <optional>

class QSettings;

// Where a station's serial numbers come from, for the window and zel-cli alike: the line
// database when one is configured, else the station's own counter in its record file (one
// transaction, so two processes never take the same one). The window's old "serial" setting,
// the station's counter before it moved into the record file, is carried on from when it is
// higher, and follows the counter, so that the station never hands out a serial lower than it.
namespace Serials {

// The window's settings key of the station's old counter (the next serial).
extern const char SettingsKey[];

// The next serial, as the production page shows it; none, with store.error(), when it cannot
// be read.
std::optional<qint64> next(RecordStore &store, QSettings &settings);
// Takes the next serial into the record `uid` (written before, without a serial). A serial
// beyond `limit` is not taken (TooLarge, with the one it would have been).
RecordStore::Allocation take(RecordStore &store, QSettings &settings, const QString &uid,
                             qint64 limit);
// A serial given by hand on a station without a line database: the station's counter moves
// beyond it (never back). False, with store.error(), when the record file cannot take it.
bool advancePast(RecordStore &store, QSettings &settings, qint64 serial);

} // namespace Serials
