#pragma once

#include <QString>
#include <QStringList>

class QApplication;
class QMainWindow;
class QTabWidget;

// The application's look and images as the program sets them up, with the font size of the
// operators' desktop (Windows' 9 pt) instead of the larger default of the offscreen platform,
// so that the pictures show what the operator sees.
void setupReviewLook(QApplication &app);

// Shows each page of `tabs` in turn and saves a picture of the whole `window` as
// "<dir>/page<index>-<page object name>.png", for reviewing the pages by eye. The window is
// shown if it is not yet; the current page is restored afterwards. Returns the files written,
// or an empty list when the folder cannot be made or a file cannot be written.
QStringList renderPages(QMainWindow *window, QTabWidget *tabs, const QString &dir);
