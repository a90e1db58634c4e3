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

    Entry record(uint16_t canId, const QByteArray &payload);
    // The row of an identifier, or -1 when it was never seen.
    int rowOf(uint16_t canId) const { return m_rows.value(canId, -1); }
    int rowCount() const { return can_stat.size(); }
    const QVector<can_rx_stat_s> &stats() const { return can_stat; }

    // "0x" and the identifier in lower-case hexadecimal.
    static QString idText(uint16_t canId);
    // Widths of the log's columns in which every header, an identifier, 8 payload bytes and a
    // count or interval of five digits can be read.
    static void fitColumns(QTableWidget *table);

private:
    MonotonicClock m_clock;
    QHash<uint16_t, int> m_rows;
    QVector<can_rx_stat_s> can_stat; // entry r belongs to row r
};
