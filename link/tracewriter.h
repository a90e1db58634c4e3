#pragma once

#include "cantrace.h"

#include <QByteArray>
#include <QString>

#include <optional>

class QIODevice;

// Writes a CAN trace in the formats the field's tools read:
// - candump log, as can-utils' `candump -l` writes it: "(1700000000.123456) can0 123#DEADBEEF",
//   the time absolute, 3 hexadecimal digits for 11-bit identifiers and 8 for 29-bit ones, and
//   error frames with the error flag (0x20000000) and their classes as the identifier and 8 data
//   bytes, as SocketCAN hands them to candump. The format has no direction.
// - PEAK trace, version 2.1 (PCAN-View's .trc): its header lines, then one line per frame with
//   the columns N,O,T,B,I,d,R,L,D (number, offset in ms, type, bus, identifier, Rx/Tx, reserved,
//   DLC, data); error frames as type ER with PEAK's five error bytes.
// - CSV with a header row: time (seconds since the trace started), direction (Rx, Tx), id (hex),
//   extended (0, 1), dlc, data (hex bytes), error (0, 1). An error frame's id is its error
//   classes; a remote request has a DLC and no data.
class TraceWriter
{
public:
    enum class Format { CandumpLog, PeakTrc, Csv };

    // The format a file's suffix asks for (.log, .trc, .csv, in any case); none for others.
    static std::optional<Format> formatForFile(const QString &path);
    // "candump log (*.log);;..." for a file dialog, and the suffixes in words for messages.
    static QString fileDialogFilters();
    static QString suffixesText();

    // The frames numbered first <= n < end of `trace`.
    static bool write(QIODevice &device, Format format, const CanTrace &trace,
                      const TraceHeader &header, quint64 first, quint64 end);
    // The whole trace into the file at `path`, in the format of its suffix, replacing the file
    // only once written in full. False with the reason in `error` when it could not be.
    static bool save(const QString &path, const CanTrace &trace, QString *error = nullptr);

    // The candump name of the interface: the adapter's own where candump could show it ("can0",
    // "usb0"), else "can0".
    static QByteArray candumpInterface(const QString &interfaceName);
    // One frame's line of each format, without its line end (for tests and the view's copy).
    static QByteArray candumpLine(const TracedFrame &frame, qint64 startEpochUs,
                                  const QByteArray &interfaceName);
    static QByteArray trcLine(const TracedFrame &frame, quint64 number);
    static QByteArray csvLine(const TracedFrame &frame);
    static QByteArray trcHeader(const TraceHeader &header, const QString &fileName);
    static QByteArray csvHeader();
    // PEAK's five bytes of an error frame (kind, direction, bit position, receive and transmit
    // error counters) from SocketCAN's details of it, as Qt hands them on.
    static QByteArray peakErrorBytes(const TracedFrame &frame);
};
