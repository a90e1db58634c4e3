#pragma once

#include "monotonicclock.h"

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QVector>

#include <cstdint>

class QTableWidget;

// Receive statistics of one identifier in the CAN message log.
struct can_rx_stat_s
{
    quint32 cnt = 0;       // frames after the first one
    qint64 last_event = 0; // when the last one came, on the log's monotonic clock (ms)
};

// The CAN message log: one row per identifier, in the order identifiers were first seen, with
// the last payload, a repeat count and the interval since the identifier's previous frame.
class CanMessageLog
{
public:
    // A frame's identifier with its format: 0x64 in 11 bits and 0x64 in 29 bits are two
    // identifiers on the bus, with a row each.
    struct Id
    {
        static constexpr quint32 MaxStandard = 0x7FF;
        static constexpr quint32 MaxExtended = 0x1FFFFFFF;
        // A bare number, as callers that know no format give it, is 29-bit when 11 bits cannot
        // hold it, as QCanBusFrame::setFrameId decides.
        Id(quint32 id)
            : Id(id, false)
        {}
        Id(quint32 id, bool extendedFormat)
            : value(id & MaxExtended)
            , extended(extendedFormat || value > MaxStandard)
        {}
        quint32 key() const { return value | (extended ? 0x80000000u : 0u); }

        quint32 value;
        bool extended;
    };

    // What one frame shows in its row.
    struct Entry
    {
        int row;
        bool added; // the identifier's first frame: the row is new
        QString id;
        QString data;
        QString count;
        QString interval;
    };

    explicit CanMessageLog(MonotonicClock clock = steadyClock());

    Entry record(Id canId, const QByteArray &payload);
    // The row of an identifier, or -1 when it was never seen.
    int rowOf(Id canId) const { return m_rows.value(canId.key(), -1); }
    int rowCount() const { return can_stat.size(); }
    const QVector<can_rx_stat_s> &stats() const { return can_stat; }

    // "0x" and the identifier in lower-case hexadecimal without leading zeros ("0x64",
    // "0x1fffffff"). The text does not say the format: an 11-bit and a 29-bit identifier of the
    // same number read alike, and still have a row each.
    static QString idText(Id canId);
    // The empty log's column widths: every header, a 29-bit identifier, 8 payload bytes and a
    // count or interval of five digits can be read in them.
    static void fitColumns(QTableWidget *table);
    // Widens each column that its header or its texts no longer fit. Never narrows one: a text
    // that shrinks for a frame or two must not make the columns beside it jump.
    static void growColumnsToContents(QTableWidget *table);

private:
    MonotonicClock m_clock;
    QHash<quint32, int> m_rows;      // by Id::key()
    QVector<can_rx_stat_s> can_stat; // entry r belongs to row r
};
