#include "deferredtexts.h"

#include <QLabel>
#include <QTableWidget>

DeferredTexts::DeferredTexts(int intervalMs, QObject *parent)
    : QObject(parent)
{
    m_timer.setSingleShot(true);
    m_timer.setInterval(intervalMs);
    connect(&m_timer, &QTimer::timeout, this, &DeferredTexts::flush);
}

void DeferredTexts::setCell(QTableWidget *table, int row, int column, const QString &text)
{
    set({table, row, column}, text);
}

void DeferredTexts::setLabel(QLabel *label, const QString &text)
{
    set({label, -1, -1}, text);
}

void DeferredTexts::set(const Place &place, const QString &text)
{
    m_texts.insert(place, text);
    if (!m_timer.isActive())
        m_timer.start();
}

void DeferredTexts::flush()
{
    m_timer.stop();
    for (auto it = m_texts.cbegin(); it != m_texts.cend(); ++it) {
        const Place &p = it.key();
        const QString &text = it.value();
        // Only a changed text makes its widget repaint; a cell's item is kept.
        if (p.row < 0) {
            auto *label = static_cast<QLabel *>(p.widget);
            if (label->text() != text)
                label->setText(text);
            continue;
        }
        auto *table = static_cast<QTableWidget *>(p.widget);
        QTableWidgetItem *item = table->item(p.row, p.column);
        if (!item) {
            // A new cell is made like the table's prototype, where the table has one: its flags
            // say whether the operator may edit it.
            const QTableWidgetItem *prototype = table->itemPrototype();
            item = prototype ? prototype->clone() : new QTableWidgetItem;
            item->setText(text);
            table->setItem(p.row, p.column, item);
        } else if (item->text() != text)
            item->setText(text);
    }
    m_texts.clear();
}
