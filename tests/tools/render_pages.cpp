// zel-render-pages <folder>: saves a picture of each page of the bare form, in the application's
// look, for review. Runs on the offscreen platform unless another one is asked for.
#include "renderpages.h"
#include "ui_flashloader.h"

#include <QApplication>
#include <QMainWindow>
#include <QPixmap>
#include <QTextStream>

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QTextStream out(stdout);
    QTextStream err(stderr);
    if (argc != 2) {
        err << "usage: zel-render-pages <output folder>\n";
        return 2;
    }
    setupReviewLook(app);

    QMainWindow window;
    Ui::FlashLoader ui;
    ui.setupUi(&window);
    // The window puts the logo there; show it so that the artwork is reviewed in place.
    ui.label_LOGO->setPixmap(QPixmap(QStringLiteral(":/img/ico/logo-light.png")));

    const QStringList files = renderPages(&window, ui.tabWidget, QString::fromLocal8Bit(argv[1]));
    for (const QString &f : files)
        out << f << "\n";
    if (files.size() != ui.tabWidget->count()) {
        err << "could not write the pages\n";
        return 1;
    }
    return 0;
}
