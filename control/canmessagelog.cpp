#include "canmessagelog.h"

#include <QHeaderView>
#include <QStyle>
#include <QTableWidget>

namespace {
// The widest texts each column holds: an identifier, 8 payload bytes, five digits.
const char *const WidestCell[] = {"0xffff", "0000000000000000", "00000", "00000"};
constexpr int LogColumns = 4;
} // namespace

CanMessageLog::CanMessageLog(MonotonicClock clock)
    : m_clock(std::move(clock))
{}

QString CanMessageLog::idText(uint16_t canId)
{
    return QStringLiteral("0x") + QString::number(canId, 16);
}

CanMessageLog::Entry CanMessageLog::record(uint16_t canId, const QByteArray &payload)
{
    const qint64 now = m_clock();
    const QString data = QString::fromLatin1(payload.toHex());
    const auto found = m_rows.constFind(canId);
    if (found == m_rows.constEnd()) {
        const int row = can_stat.size();
        m_rows.insert(canId, row);
        can_stat.append({0, now});
        return {row, true, idText(canId), data, QStringLiteral("0"), QStringLiteral("-")};
    }
    const int row = *found;
    can_rx_stat_s &stat = can_stat[row];
    ++stat.cnt;
    const qint64 interval = now - stat.last_event;
    stat.last_event = now;
    return {row, false, QString(), data, QString::number(stat.cnt), QString::number(interval)};
}

void CanMessageLog::fitColumns(QTableWidget *table)
{
    QHeaderView *header = table->horizontalHeader();
    const QFontMetrics cells(table->font());
    // A cell's text keeps the focus frame's margin on either side.
    const int margin =
        2 * (table->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, table) + 1);
    for (int c = 0; c < qMin(LogColumns, table->columnCount()); ++c) {
        const int cell = cells.horizontalAdvance(QLatin1String(WidestCell[c])) + margin;
        table->setColumnWidth(c, qMax(header->sectionSizeHint(c), cell));
    }
}
