#pragma once

// The statements the record store sends, in one place: the store prepares each once per
// connection and reuses it, and the benchmark runs the very same text directly against the server
// (pgbench) as its reference. "?" marks a bound value, in order.
namespace RecordSql {

// A record's columns, in the order of the statements below and of a history row.
inline constexpr char Columns[] =
    "record_uid, started_utc, finished_utc, station, operator_mode, front_end, adapter, job, "
    "detail, serial, application_before, bootloader_before, production_info_before, "
    "application_after, bootloader_after, production_info_after, file_name, file_sha256, "
    "result, reason";

// A job's record as it starts: the 20 columns.
inline constexpr char Insert[] =
    "INSERT INTO unit_records (record_uid, started_utc, finished_utc, station, operator_mode, "
    "front_end, adapter, job, detail, serial, application_before, bootloader_before, "
    "production_info_before, application_after, bootloader_after, production_info_after, "
    "file_name, file_sha256, result, reason) "
    "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)";

// The line database: its next serial taken into a record that is written with it, in one
// statement (one transaction): 9 columns, the serial, 10 columns, as in Insert.
inline constexpr char InsertWithLineSerial[] =
    "WITH taken AS (UPDATE line_serial SET next_serial = next_serial + 1 WHERE id = 1 "
    "RETURNING next_serial - 1 AS serial) "
    "INSERT INTO unit_records (record_uid, started_utc, finished_utc, station, operator_mode, "
    "front_end, adapter, job, detail, serial, application_before, bootloader_before, "
    "production_info_before, application_after, bootloader_after, production_info_after, "
    "file_name, file_sha256, result, reason) "
    "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, (SELECT serial FROM taken), ?, ?, ?, ?, ?, ?, ?, ?, ?, ?) "
    "RETURNING serial";

// The line database: its next serial, at most the first value, taken into the record named by
// the second and third (the same uid) that holds none yet, in one statement. No row when the
// next serial is beyond the limit or the record is not there (or holds its serial already).
inline constexpr char TakeLineSerial[] =
    "WITH taken AS (UPDATE line_serial SET next_serial = next_serial + 1 "
    "WHERE id = 1 AND next_serial <= ? AND EXISTS (SELECT 1 FROM unit_records "
    "WHERE record_uid = ? AND serial IS NULL) RETURNING next_serial - 1 AS serial) "
    "UPDATE unit_records SET serial = taken.serial FROM taken WHERE unit_records.record_uid = ? "
    "RETURNING taken.serial";
// Why a take found nothing: the counter and the record's serial.
inline constexpr char LineSerialState[] =
    "SELECT (SELECT next_serial FROM line_serial WHERE id = 1), "
    "(SELECT serial FROM unit_records WHERE record_uid = ?)";
inline constexpr char NextLineSerial[] = "SELECT next_serial FROM line_serial WHERE id = 1";

// The station's file: its own counter, read and set inside one write transaction.
inline constexpr char NextStationSerial[] = "SELECT next_serial FROM station_serial WHERE id = 1";
inline constexpr char SetStationSerial[] =
    "INSERT OR REPLACE INTO station_serial (id, next_serial) VALUES (1, ?)";
inline constexpr char AdvanceStationSerial[] =
    "UPDATE station_serial SET next_serial = MAX(next_serial, ?) WHERE id = 1";
inline constexpr char SetRecordSerial[] = "UPDATE unit_records SET serial = ? WHERE record_uid = ?";

// A job's end: 11 values, then the uid.
inline constexpr char Update[] =
    "UPDATE unit_records SET finished_utc = ?, serial = ?, detail = ?, application_before = ?, "
    "bootloader_before = ?, production_info_before = ?, application_after = ?, "
    "bootloader_after = ?, production_info_after = ?, result = ?, reason = ? "
    "WHERE record_uid = ?";
inline constexpr char SetAfter[] =
    "UPDATE unit_records SET application_after = ?, bootloader_after = ?, "
    "production_info_after = ? WHERE record_uid = ?";
inline constexpr char RecordSerial[] = "SELECT serial FROM unit_records WHERE record_uid = ?";

} // namespace RecordSql
