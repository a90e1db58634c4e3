/*
 * Gives the application the program's look with a 9-point font. renderPages then steps through
 * every tab, grabs the whole window into a PNG named by page index and object name, and restores
 * the page that was current.
 */
#include "renderpages.h"

#include "appearance.h"
#include "zelresources.h"

#include <QApplication>
#include <QDir>
#include <QImage>
#include <QMainWindow>
#include <QPixmap>
#include <QTabWidget>

void setupReviewLook(QApplication &app)
{
    zelInitResources();
    applyZelLook(app);
    QFont font = QApplication::font();
    font.setPointSize(9);
    QApplication::setFont(font);
}

QStringList renderPages(QMainWindow *window, QTabWidget *tabs, const QString &dir)
{
    if (!window || !tabs || !QDir().mkpath(dir))
        return {};
    if (!window->isVisible())
        window->show();

    // Remembered so that the caller's window is left on the same page after the pictures are
    // taken.
    const int previous = tabs->currentIndex();
    QStringList written;
    for (int i = 0; i < tabs->count(); ++i) {
        tabs->setCurrentIndex(i);
        // Let layouts settle before taking the picture.
        QApplication::processEvents();
        const QString name =
            QStringLiteral("page%1-%2.png").arg(i).arg(tabs->widget(i)->objectName());
        const QString path = QDir(dir).filePath(name);
        // A single failed save empties the list, so a caller comparing its size with the page
        // count sees the failure.
        if (!window->grab().toImage().save(path)) {
            written.clear();
            break;
        }
        written << path;
    }
    tabs->setCurrentIndex(previous);
    return written;
}
