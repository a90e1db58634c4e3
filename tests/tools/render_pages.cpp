// zel-render-pages <folder> | --live[-wrong-rate|-no-application] <folder> [admin argument]:
// saves a picture of each page of the window, in the application's look, for review. Without
// --live it shows the bare form; with --live it shows the real window after "Open Configuration"
// against a simulated motor, so the pages carry real content. --live-wrong-rate puts the motor at
// another rate: the error box that comes up is saved too (error-box.png), then the pages as the
// error leaves them. --live-no-application gives the motor no application, as a download cut
// short leaves it.
// Runs on the offscreen platform unless another one is asked for.
#include "flashloader.h"
#include "motorsimulator.h"
#include "renderpages.h"
#include "ui_flashloader.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QMainWindow>
#include <QMessageBox>
#include <QPixmap>
#include <QTextStream>
#include <QTimer>

namespace {
// Opens a configuration against a simulated motor on a private stand-in bus and waits until
// the action page shows the versions it read.
bool openLiveWindow(FlashLoader &window)
{
    Ui_FlashLoader *ui = window.form();
    window.show();
    QCoreApplication::processEvents();
    ui->pushButton_openConfiguration->click();
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < 10000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        if (ui->tabWidget->currentIndex() == FlashLoader::PageAction &&
            !ui->lineEditAppVersion->text().isEmpty())
            return true;
    }
    return false;
}
} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QTextStream out(stdout);
    QTextStream err(stderr);
    const QByteArray mode = argc > 1 ? QByteArray(argv[1]) : QByteArray();
    const bool wrongRate = mode == "--live-wrong-rate";
    const bool noApplication = mode == "--live-no-application";
    const bool live =
        (argc == 3 || argc == 4) && (mode == "--live" || wrongRate || noApplication);
    if (argc != 2 && !live) {
        err << "usage: zel-render-pages <output folder>\n"
               "       zel-render-pages --live|--live-wrong-rate|--live-no-application <output "
               "folder> [admin argument]\n";
        return 2;
    }
    const QString dir = QString::fromLocal8Bit(argv[live ? 2 : 1]);
    const QString admin = argc == 4 ? QString::fromLocal8Bit(argv[3]) : QString();
    setupReviewLook(app);

    QStringList files;
    int pages = 0;
    if (live) {
        qputenv("ZEL_CAN_PLUGIN", "simcan");
        qputenv("ZEL_CAN_INTERFACE", "render");
        MotorSimulator motor;
        motor.setPlugin(QStringLiteral("simcan"));
        motor.setInterface(QStringLiteral("render"));
        motor.setBitRate(wrongRate ? 250000 : 125000);
        if (noApplication)
            motor.eraseApplication();
        if (!motor.start()) {
            err << "simulated motor did not start: " << motor.errorString() << "\n";
            return 1;
        }
        FlashLoader window(admin);
        // A box that comes up is pictured and answered, so the run goes on.
        QTimer boxes;
        QObject::connect(&boxes, &QTimer::timeout, &boxes, [&dir, &files] {
            auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
            if (!box || !box->isVisible())
                return;
            QDir().mkpath(dir);
            const QString path = QDir(dir).filePath(QStringLiteral("error-box.png"));
            if (box->grab().toImage().save(path))
                files << path;
            box->accept();
        });
        boxes.start(100);
        if (!openLiveWindow(window)) {
            err << "the action page did not fill in\n";
            return 1;
        }
        // A laptop's screen, for instance: ZEL_RENDER_SIZE=1366x728.
        const QStringList size = qEnvironmentVariable("ZEL_RENDER_SIZE").split(QLatin1Char('x'));
        if (size.size() == 2)
            window.resize(size.at(0).toInt(), size.at(1).toInt());
        pages = window.form()->tabWidget->count();
        files += renderPages(&window, window.form()->tabWidget, dir);
        // The result line, both ways, on the action page.
        window.form()->tabWidget->setCurrentIndex(FlashLoader::PageAction);
        const QPair<FlashLoader::Result, QString> results[] = {
            {FlashLoader::Result::Done,
             QStringLiteral("Firmware updated: ZelDriveA7 1.4.2 -> ZelDriveA7 2.5.0")},
            {FlashLoader::Result::Failed,
             QStringLiteral("Firmware download failed (no reply within 15000 ms to the block "
                            "with number 12); the motor's application is erased; the motor "
                            "waits in its bootloader and can be flashed again.")}};
        for (const auto &result : results) {
            window.showResult(result.first, result.second);
            QCoreApplication::processEvents();
            const QString path = QDir(dir).filePath(
                result.first == FlashLoader::Result::Done ? QStringLiteral("result-done.png")
                                                          : QStringLiteral("result-failed.png"));
            if (window.grab().toImage().save(path))
                files << path;
        }
    } else {
        QMainWindow window;
        Ui::FlashLoader ui;
        ui.setupUi(&window);
        // The window puts the logo there; show it so that the artwork is reviewed in place.
        ui.label_LOGO->setPixmap(QPixmap(QStringLiteral(":/img/ico/logo-light.png")));
        pages = ui.tabWidget->count();
        files = renderPages(&window, ui.tabWidget, dir);
    }
    for (const QString &f : files)
        out << f << "\n";
    if (files.size() < pages) {
        err << "could not write the pages\n";
        return 1;
    }
    return 0;
}
