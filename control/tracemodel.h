#pragma once

#include <QAbstractTableModel>
#include <QString>
#include <QVector>

#include <deque>

class CanTrace;
struct TracedFrame;

// The CAN trace as a table: one row per frame of the ring that passes the filter, oldest first.
// It follows the ring only when refresh() is called (the view's timer), so a full bus costs one
// batch of inserted rows per refresh, not a signal per frame. Paused, it takes no new frames; a
// frame that leaves the ring leaves the table at the next refresh either way, so no row ever shows
// a frame the ring no longer holds.
class TraceModel : public QAbstractTableModel
{
    Q_OBJECT
public:
    enum Column {
        TimeColumn,
        DirectionColumn,
        IdColumn,
        FormatColumn,
        DlcColumn,
        DataColumn,
        ColumnCount
    };
    enum class Direction { Both, Received, Sent };

    explicit TraceModel(const CanTrace &trace, QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;

    // Takes what the ring gained and lost since the last call.
    void refresh();
    void setPaused(bool paused);
    bool paused() const { return m_paused; }

    // Only frames of these identifiers (any format; error frames have none); empty: all.
    void setIdFilter(const QVector<quint32> &ids);
    void setDirectionFilter(Direction direction);
    // "101, 1fffffff 0x12": hexadecimal identifiers, "0x" optional, separated by commas or
    // blanks. False for text that is not such a list.
    static bool parseIdFilter(const QString &text, QVector<quint32> *ids);

    // The frame a row shows; null when the ring no longer holds it.
    const TracedFrame *frameAt(int row) const;
    // The rows' texts, a tab between the columns and a line end after each row, as they show.
    QString rowsText(const QVector<int> &rows) const;
    static QString cellText(const TracedFrame &frame, int column);
    // An error frame's classes in words ("bus error, protocol violation").
    static QString errorText(quint32 errorClasses);

private:
    bool filtering() const;
    bool passes(const TracedFrame &frame) const;
    quint64 numberAt(int row) const;
    // Starts over from what the ring holds (a clear, a new filter).
    void rebuild();
    // The frames of the ring up to `end` that pass the filter, from m_scanned on.
    void takeNewFrames(quint64 end);
    void dropLostFrames();

    const CanTrace &m_trace;
    quint64 m_clears = 0;
    bool m_paused = false;
    QVector<quint32> m_ids; // sorted
    Direction m_direction = Direction::Both;
    // Without a filter the rows are the frames m_first <= n < m_scanned; with one, m_rows names
    // them. Either way m_scanned is where the next refresh goes on from.
    quint64 m_first = 0;
    quint64 m_scanned = 0;
    std::deque<quint64> m_rows;
};
