#pragma once

#include <QHash>
#include <QObject>
#include <QString>
#include <QTimer>

class QLabel;
class QTableWidget;

// Collects the texts that frames give a page's table cells and labels, and shows the latest of
// each at a display's pace. Frames come thousands a second; a person reads a few changes a
// second, and painting every change one by one would take the GUI thread for itself.
class DeferredTexts : public QObject
{
public:
    explicit DeferredTexts(int intervalMs, QObject *parent = nullptr);

    // A cell without an item gets a copy of the table's item prototype, if it has one.
    void setCell(QTableWidget *table, int row, int column, const QString &text);
    void setLabel(QLabel *label, const QString &text);
    bool pending() const { return !m_texts.isEmpty(); }
    // Shows every text set since the last time, now.
    void flush();
    QTimer *timer() { return &m_timer; }

private:
    struct Place
    {
        QObject *widget;
        int row;    // -1 for a label
        int column; // -1 for a label
        bool operator==(const Place &o) const
        {
            return widget == o.widget && row == o.row && column == o.column;
        }
    };
    friend uint qHash(const Place &place, uint seed)
    {
        return qHash(place.widget, seed) ^ uint(place.row * 31 + place.column);
    }

    void set(const Place &place, const QString &text);

    QHash<Place, QString> m_texts;
    QTimer m_timer;
};
