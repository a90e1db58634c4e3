#include "debugon.h"

#include <QByteArrayList>
#include <QLoggingCategory>

namespace {
QByteArrayList g_categories;
QLoggingCategory::CategoryFilter g_previous = nullptr;

void filter(QLoggingCategory *category)
{
    if (g_previous)
        g_previous(category);
    if (g_categories.contains(QByteArray(category->categoryName())))
        category->setEnabled(QtDebugMsg, true);
}
} // namespace

void keepDebugOn(const char *category)
{
    if (g_categories.contains(QByteArray(category)))
        return;
    g_categories.append(QByteArray(category));
    // Installing the filter again re-applies it to every existing category, the new one included.
    QLoggingCategory::CategoryFilter previous = QLoggingCategory::installFilter(filter);
    if (previous != filter)
        g_previous = previous;
}
