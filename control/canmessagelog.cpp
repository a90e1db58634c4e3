/*
 * Keeps one row and one statistics entry per CAN identifier, and sizes the log table's columns.
 * record() looks an identifier up in m_rows by Id::key(); on first sight it appends to can_stat
 * and maps the key to that new index, so a row number and its can_stat entry always match.
 * fitColumns sets the empty log's widths, and growColumnsToContents later only widens them.
 */
#include "canmessagelog.h"

#include <QHeaderView>
#include <QStyle>
#include <QTableWidget>

namespace {
constexpr int LogColumns = 4;
const QLatin1String HexDigits("0123456789abcdef");
const QLatin1String DecimalDigits("0123456789");

// The width of any text of `count` digits of this set, whichever digits it holds.
int digitsWidth(const QFontMetrics &metrics, QLatin1String digits, int count)
{
    // The widest digit in the font times the count, so any mix of digits fits even in a
    // proportional font.
    int widest = 0;
    for (const QChar digit : digits)
        widest = qMax(widest, metrics.horizontalAdvance(digit));
    return count * widest;
}
} // namespace

CanMessageLog::CanMessageLog(MonotonicClock clock)
    : m_clock(std::move(clock))
{}

QString CanMessageLog::idText(Id canId)
{
    return QStringLiteral("0x") + QString::number(canId.value, 16);
}

CanMessageLog::Entry CanMessageLog::record(Id canId, const QByteArray &payload)
{
    const qint64 now = m_clock();
    const QString data = QString::fromLatin1(payload.toHex());
    const auto found = m_rows.constFind(canId.key());
    if (found == m_rows.constEnd()) {
        // A new identifier takes the next free row: with rows 0 and 1 in use, a third gets row 2,
        // count "0" and interval "-".
        const int row = can_stat.size();
        m_rows.insert(canId.key(), row);
        can_stat.append({0, now});
        return {row, true, idText(canId), data, QStringLiteral("0"), QStringLiteral("-")};
    }
    const int row = *found;
    can_rx_stat_s &stat = can_stat[row];
    ++stat.cnt;
    // For example, a previous frame at 1000 ms and this one at 1250 ms gives "250", and the second
    // frame raises the count from 0 to 1.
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
    const int widest[LogColumns] = {
        cells.horizontalAdvance(QStringLiteral("0x")) + digitsWidth(cells, HexDigits, 8),
        digitsWidth(cells, HexDigits, 16),
        digitsWidth(cells, DecimalDigits, 5),
        digitsWidth(cells, DecimalDigits, 5),
    };
    // qMin keeps a table with fewer than four columns inside widest[]. The header's hint wins when
    // its title is wider than the digits.
    for (int c = 0; c < qMin(LogColumns, table->columnCount()); ++c)
        table->setColumnWidth(c, qMax(header->sectionSizeHint(c), widest[c] + margin));
}

void CanMessageLog::growColumnsToContents(QTableWidget *table)
{
    QHeaderView *header = table->horizontalHeader();
    // The view's own measure of the rows it would show: its style, font and delegate.
    const QAbstractItemView *view = table;
    for (int c = 0; c < table->columnCount(); ++c) {
        // Each column is only ever widened, never narrowed.
        const int fit = qMax(header->sectionSizeHint(c), view->sizeHintForColumn(c));
        if (fit > table->columnWidth(c))
            table->setColumnWidth(c, fit);
    }
}
