#pragma once

#include <QString>
#include <QStringList>

class QMainWindow;
class QTabWidget;

// Shows each page of `tabs` in turn and saves a picture of the whole `window` as
// "<dir>/page<index>-<page object name>.png", for reviewing the pages by eye. The window is
// shown if it is not yet; the current page is restored afterwards. Returns the files written,
// or an empty list when the folder cannot be made or a file cannot be written.
QStringList renderPages(QMainWindow *window, QTabWidget *tabs, const QString &dir);
