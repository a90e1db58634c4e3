/*
 * Shows a CanTrace as a table, one row per frame, with time, direction, identifier, format, length
 * and data columns. Rows hold frame numbers, not frames. Without a filter they are the contiguous
 * range from m_first up to m_scanned; with a filter they are the sorted list of passing numbers in
 * m_rows. refresh() is the polled entry point: a clear of the trace forces a reset, frames the
 * trace dropped from its front are removed as rows, and new frames are appended unless paused.
 * Each read compares the trace's clear counter, so a row whose frame is gone shows nothing.
 */
#include "tracemodel.h"

#include "canmessagelog.h"
#include "cantrace.h"

#include <QCanBusFrame>
#include <QRegularExpression>

#include <algorithm>

namespace {
// As wide as its format, 3 digits for 11 bits and 8 for 29, so that a trace's identifiers line
// up down their column.
QString idText(CanMessageLog::Id id)
{
    // Zero-padded hexadecimal: identifier 7 gives 0x007 in the standard format and 0x00000007 in
    // the extended one.
    return QStringLiteral("0x%1").arg(id.value, id.extended ? 8 : 3, 16, QLatin1Char('0'));
}
} // namespace

// Starts with no rows at the trace's first frame; rows appear with the first refresh().
TraceModel::TraceModel(const CanTrace &trace, QObject *parent)
    : QAbstractTableModel(parent)
    , m_trace(trace)
    , m_clears(trace.clears())
    , m_first(trace.firstNumber())
    , m_scanned(trace.firstNumber())
{}

int TraceModel::rowCount(const QModelIndex &parent) const
{
    if (parent.isValid())
        return 0;
    // Unfiltered, the rows are frame numbers m_first up to m_scanned, so no list is kept.
    return filtering() ? int(m_rows.size()) : int(m_scanned - m_first);
}

int TraceModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant TraceModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return QAbstractTableModel::headerData(section, orientation, role);
    switch (section) {
    case TimeColumn:
        return tr("Time (s)");
    case DirectionColumn:
        return tr("Dir");
    case IdColumn:
        return tr("ID");
    case FormatColumn:
        return tr("Format");
    case DlcColumn:
        return tr("DLC");
    case DataColumn:
        return tr("Data");
    default:
        return QVariant();
    }
}

QVariant TraceModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || (role != Qt::DisplayRole && role != Qt::TextAlignmentRole))
        return QVariant();
    // Time and length are right-aligned so their digits line up.
    if (role == Qt::TextAlignmentRole)
        return index.column() == TimeColumn || index.column() == DlcColumn
                   ? QVariant(Qt::AlignRight | Qt::AlignVCenter)
                   : QVariant(Qt::AlignLeft | Qt::AlignVCenter);
    const TracedFrame *frame = frameAt(index.row());
    return frame ? cellText(*frame, index.column()) : QVariant();
}

bool TraceModel::filtering() const
{
    // An empty identifier list means every identifier.
    return !m_ids.isEmpty() || m_direction != Direction::Both;
}

bool TraceModel::passes(const TracedFrame &frame) const
{
    if (m_direction == Direction::Received && frame.sent())
        return false;
    if (m_direction == Direction::Sent && !frame.sent())
        return false;
    if (m_ids.isEmpty())
        return true;
    // An identifier filter hides error frames, whose id field holds error classes, not an
    // identifier. setIdFilter() keeps m_ids sorted for the binary search.
    return !frame.error() && std::binary_search(m_ids.begin(), m_ids.end(), frame.id);
}

quint64 TraceModel::numberAt(int row) const
{
    // Precondition: row lies within rowCount().
    return filtering() ? m_rows[size_t(row)] : m_first + quint64(row);
}

const TracedFrame *TraceModel::frameAt(int row) const
{
    if (row < 0 || row >= rowCount())
        return nullptr;
    const quint64 n = numberAt(row);
    // The view may ask for a row after a clear, or after the trace dropped its frame, before the
    // next refresh(); such rows read as empty instead of reaching another frame.
    if (m_clears != m_trace.clears() || n < m_trace.firstNumber() || n >= m_trace.endNumber())
        return nullptr;
    return &m_trace.at(n);
}

void TraceModel::refresh()
{
    // A clear renumbers the trace, so neither the range nor the list can be trimmed, and the model
    // resets instead.
    if (m_clears != m_trace.clears()) {
        rebuild();
        return;
    }
    // dropLostFrames() raises m_scanned to the trace's first frame, so takeNewFrames() never reads
    // a number the trace no longer holds.
    dropLostFrames();
    // While paused, rows still leave as the trace drops frames, but no new rows come.
    if (!m_paused)
        takeNewFrames(m_trace.endNumber());
}

void TraceModel::setPaused(bool paused)
{
    m_paused = paused;
}

void TraceModel::setIdFilter(const QVector<quint32> &ids)
{
    // Sorted and without duplicates, so passes() can search the list and a reordered list counts
    // as unchanged: 0x200, 0x100, 0x100 equals 0x100, 0x200.
    QVector<quint32> sorted = ids;
    std::sort(sorted.begin(), sorted.end());
    sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
    if (sorted == m_ids)
        return;
    m_ids = sorted;
    rebuild();
}

void TraceModel::setDirectionFilter(Direction direction)
{
    if (direction == m_direction)
        return;
    m_direction = direction;
    rebuild();
}

void TraceModel::rebuild()
{
    beginResetModel();
    const bool cleared = m_clears != m_trace.clears();
    m_clears = m_trace.clears();
    // Paused, the table keeps to the frames it had; a clear leaves it none.
    const quint64 first = m_trace.firstNumber();
    quint64 end = m_trace.endNumber();
    if (m_paused)
        end = cleared ? first : qBound(first, m_scanned, end);
    m_first = first;
    m_scanned = first;
    m_rows.clear();
    if (filtering()) {
        // Filtering rescans every frame in the range, while unfiltered only the range bounds
        // change.
        for (quint64 n = first; n < end; ++n) {
            if (passes(m_trace.at(n)))
                m_rows.push_back(n);
        }
    }
    m_scanned = end;
    endResetModel();
}

void TraceModel::dropLostFrames()
{
    const quint64 first = m_trace.firstNumber();
    if (filtering()) {
        // m_rows is ascending, so the lost numbers are its prefix below the trace's first frame.
        const auto kept = std::lower_bound(m_rows.begin(), m_rows.end(), first);
        const int lost = int(kept - m_rows.begin());
        if (lost > 0) {
            beginRemoveRows(QModelIndex(), 0, lost - 1);
            m_rows.erase(m_rows.begin(), kept);
            endRemoveRows();
        }
    } else if (m_first < first) {
        // Only rows the model shows are removed: with m_first 10, m_scanned 15 and the trace's
        // first frame at 20, five rows go, m_first becomes 20 and m_scanned is raised to 20 below.
        const int lost = int(qMin(first, m_scanned) - m_first);
        if (lost > 0) {
            beginRemoveRows(QModelIndex(), 0, lost - 1);
            m_first += quint64(lost);
            endRemoveRows();
        }
        m_first = first;
    }
    m_scanned = qMax(m_scanned, first);
}

void TraceModel::takeNewFrames(quint64 end)
{
    if (end <= m_scanned)
        return;
    if (!filtering()) {
        const int rows = rowCount();
        // Unfiltered, the new frames need no test: rows from m_scanned - m_first up to end -
        // m_first - 1 appear.
        beginInsertRows(QModelIndex(), rows, rows + int(end - m_scanned) - 1);
        m_scanned = end;
        endInsertRows();
        return;
    }
    std::vector<quint64> passed;
    for (quint64 n = m_scanned; n < end; ++n) {
        if (passes(m_trace.at(n)))
            passed.push_back(n);
    }
    // m_scanned advances even when nothing passes, so those frames are not tested again.
    m_scanned = end;
    if (passed.empty())
        return;
    const int rows = rowCount();
    beginInsertRows(QModelIndex(), rows, rows + int(passed.size()) - 1);
    m_rows.insert(m_rows.end(), passed.begin(), passed.end());
    endInsertRows();
}

bool TraceModel::parseIdFilter(const QString &text, QVector<quint32> *ids)
{
    // Commas, whitespace or both separate tokens: "100, 0x7FF 1a" gives 0x100, 0x7FF, 0x1A.
    static const QRegularExpression separators(QStringLiteral("[,\\s]+"));
    QVector<quint32> parsed;
    for (QString token : text.split(separators, Qt::SkipEmptyParts)) {
        if (token.startsWith(QLatin1String("0x"), Qt::CaseInsensitive))
            token.remove(0, 2);
        bool ok = false;
        // Each token is hexadecimal. One bad or too wide token rejects the whole text and leaves
        // ids untouched, while empty text gives an empty list, which means no identifier filter.
        const uint id = token.toUInt(&ok, 16);
        if (!ok || id > CanMessageLog::Id::MaxExtended)
            return false;
        parsed.append(id);
    }
    if (ids)
        *ids = parsed;
    return true;
}

QString TraceModel::errorText(quint32 errorClasses)
{
    static const struct
    {
        quint32 bit;
        const char *text;
    } names[] = {
        {QCanBusFrame::TransmissionTimeoutError, "transmission timeout"},
        {QCanBusFrame::LostArbitrationError, "lost arbitration"},
        {QCanBusFrame::ControllerError, "controller problem"},
        {QCanBusFrame::ProtocolViolationError, "protocol violation"},
        {QCanBusFrame::TransceiverError, "transceiver problem"},
        {QCanBusFrame::MissingAcknowledgmentError, "no acknowledgement"},
        {QCanBusFrame::BusOffError, "bus off"},
        {QCanBusFrame::BusError, "bus error"},
        {QCanBusFrame::ControllerRestartError, "controller restarted"},
        {QCanBusFrame::UnknownError, "unknown error"},
    };
    // Each set class bit adds its words in the table's order, and with no known bit set the cell
    // says "error frame".
    QStringList words;
    for (const auto &name : names) {
        if (errorClasses & name.bit)
            words << QString::fromLatin1(name.text);
    }
    return words.isEmpty() ? QStringLiteral("error frame") : words.join(QStringLiteral(", "));
}

QString TraceModel::cellText(const TracedFrame &frame, int column)
{
    switch (column) {
    case TimeColumn:
        // Microseconds split into whole seconds and six zero-padded digits: 1234567 gives
        // 1.234567.
        return QStringLiteral("%1.%2")
            .arg(frame.timeUs / 1000000)
            .arg(frame.timeUs % 1000000, 6, 10, QLatin1Char('0'));
    case DirectionColumn:
        return frame.sent() ? QStringLiteral("Tx") : QStringLiteral("Rx");
    case IdColumn:
        return frame.error() ? QStringLiteral("ERROR")
                             : idText(CanMessageLog::Id(frame.id, frame.extended()));
    case FormatColumn:
        if (frame.error())
            return errorText(frame.id);
        return QString::fromLatin1(frame.extended() ? "29-bit" : "11-bit") +
               QString::fromLatin1(frame.remote() ? " remote" : "");
    case DlcColumn:
        return QString::number(frame.length);
    case DataColumn: {
        // Remote frames carry no data, so their length is shown but no bytes.
        if (frame.remote())
            return QString();
        const QByteArray bytes(reinterpret_cast<const char *>(frame.data), frame.length);
        // Upper-case hexadecimal pairs separated by spaces: 0x0a, 0xff gives "0A FF".
        return QString::fromLatin1(bytes.toHex(' ').toUpper());
    }
    default:
        return QString();
    }
}

QString TraceModel::rowsText(const QVector<int> &rows) const
{
    // Tab-separated cells, one line per row, in the order the rows are given; rows that no longer
    // have a frame are skipped.
    QString text;
    for (const int row : rows) {
        const TracedFrame *frame = frameAt(row);
        if (!frame)
            continue;
        QStringList cells;
        for (int c = 0; c < ColumnCount; ++c)
            cells << cellText(*frame, c);
        text += cells.join(QLatin1Char('\t')) + QLatin1Char('\n');
    }
    return text;
}
