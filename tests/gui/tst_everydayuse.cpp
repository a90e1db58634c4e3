// What an operator expects of the window beyond the protocol: the status bar's account of the
// connection, remembered settings, Enter, a window that keeps its controls, a busy auto-detect,
// and error boxes that say what to do.
#include "busydialog.h"
#include "windowfixture.h"
#include "workgate.h"
#include "zelcommunication.h"

#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QSettings>
#include <QStatusBar>
#include <QtTest>

namespace {
QString statusOf(FlashLoader *window)
{
    auto *label = window->findChild<QLabel *>(QStringLiteral("connectionStatus"));
    return label ? label->text() : QString();
}
} // namespace

class TestEverydayUse : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase() { WindowFixture::initTestCase(); }
    void init() { f.init(QStringLiteral("everyday")); }
    void cleanup() { f.cleanup(); }

    void statusBarTellsTheConnection_data();
    void statusBarTellsTheConnection();
    void lastConnectionIsRemembered();
    void enterInTheIdentifierOpens();
    void windowKeepsItsControls();
    void autoDetectShowsItIsBusy();
    void errorsSayWhatToDo_data();
    void errorsSayWhatToDo();
    void missingPluginIsNamed();

private:
    WindowFixture f;
};

void TestEverydayUse::statusBarTellsTheConnection_data()
{
    QTest::addColumn<QString>("admin");
    QTest::newRow("operator") << QString();
    QTest::newRow("admin") << QString::fromLatin1(WindowFixture::AdminPassword);
}

void TestEverydayUse::statusBarTellsTheConnection()
{
    QFETCH(QString, admin);
    const QString suffix = admin.isEmpty() ? QString() : QStringLiteral(" | admin mode");
    const QString adapter = QStringLiteral("simcan ") + f.iface;
    f.startMotor(125000);
    f.createWindow(admin);
    QCOMPARE(statusOf(f.window.get()),
             adapter +
                 " | not connected | CAN id 0x12, 11-bit frames | motor not in its bootloader" +
                 suffix);
    f.ui->checkBox_Extended->setChecked(true);
    QVERIFY(statusOf(f.window.get()).contains(QStringLiteral("CAN id 0x12, 29-bit frames")));
    f.ui->checkBox_Extended->setChecked(false);

    f.openConfiguration();
    QTRY_COMPARE_WITH_TIMEOUT(f.ui->lineEditAppVersion->text(),
                              QString::fromLatin1(WindowFixture::MotorVersion), 5000);
    QTRY_COMPARE(statusOf(f.window.get()),
                 adapter + " | 125 kbit/s | CAN id 0x12, 11-bit frames | motor in its bootloader" +
                     suffix);

    // Back and off to the coil test: released, then opened at 1 Mbit/s where nothing answers.
    QTest::mouseClick(f.ui->pushButton_Back, Qt::LeftButton);
    QTest::mouseClick(f.ui->pushButton_open_coil_test, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(
        statusOf(f.window.get())
            .contains(QStringLiteral("1000 kbit/s | CAN id 0x12, 11-bit frames | motor not in its "
                                     "bootloader")),
        10000);
}

void TestEverydayUse::lastConnectionIsRemembered()
{
    f.startMotor(250000);
    f.createWindow();
    f.selectBitRate(250000);
    f.ui->lineEdit_motor_CANID->setText(QStringLiteral("0x12"));
    f.ui->checkBox_Extended->setChecked(true);
    f.openConfiguration();
    QTRY_COMPARE_WITH_TIMEOUT(f.ui->lineEditAppVersion->text(),
                              QString::fromLatin1(WindowFixture::MotorVersion), 5000);

    // The next run starts where this one connected.
    f.window.reset();
    f.createWindow();
    QCOMPARE(f.ui->comboBox_baud->currentIndex(), 1);
    QCOMPARE(f.ui->lineEdit_motor_CANID->text(), QStringLiteral("0x12"));
    QVERIFY(f.ui->checkBox_Extended->isChecked());

    // What auto-detect writes into the form is not what the operator chose to open.
    f.motor->enterApplication(); // the first window left it in its bootloader
    f.selectBitRate(1000000);
    QTest::mouseClick(f.ui->pushButton_autoDetect, Qt::LeftButton);
    QCOMPARE(f.ui->lineEdit_motor_CANID->text(), QStringLiteral("0x00000012"));
    f.window.reset();
    f.createWindow();
    QCOMPARE(f.ui->comboBox_baud->currentIndex(), 1);
    QCOMPARE(f.ui->lineEdit_motor_CANID->text(), QStringLiteral("0x12"));
}

void TestEverydayUse::enterInTheIdentifierOpens()
{
    f.startMotor(125000);
    f.createWindow();
    f.ui->lineEdit_motor_CANID->setFocus();
    QTest::keyClick(f.ui->lineEdit_motor_CANID, Qt::Key_Return);
    QTRY_COMPARE(f.currentPage(), int(FlashLoader::PageAction));
    QTRY_COMPARE_WITH_TIMEOUT(f.ui->lineEditAppVersion->text(),
                              QString::fromLatin1(WindowFixture::MotorVersion), 5000);
    QCOMPARE(f.bootRequests(), 1);
}

void TestEverydayUse::windowKeepsItsControls()
{
    f.createWindow();
    // Fitted once the window has been painted: start-up does not style the hidden pages.
    QTRY_VERIFY(f.window->minimumWidth() > 100);
    // Each control's size in a roomy window, to compare with the smallest one's.
    f.window->resize(1600, 1200);
    QCoreApplication::processEvents();
    QHash<QWidget *, QSize> roomy;
    for (QWidget *w : f.ui->connection_tab->findChildren<QWidget *>())
        roomy.insert(w, w->size());
    f.window->resize(100, 100);
    QVERIFY(f.window->width() >= f.window->minimumWidth());
    QVERIFY(f.window->minimumWidth() > 100 && f.window->minimumHeight() > 100);
    QCoreApplication::processEvents();
    // Every control of the connection page can be brought into the window, where the page
    // scrolls, and is at a size it can be used: none is squeezed.
    auto *scroll = f.window->findChild<QScrollArea *>(QStringLiteral("pageScroll"));
    QVERIFY(scroll);
    const QRect inside = scroll->viewport()->rect();
    for (QWidget *w : f.ui->connection_tab->findChildren<QWidget *>()) {
        if (!w->isVisible())
            continue;
        scroll->ensureWidgetVisible(w, 0, 0);
        QCoreApplication::processEvents();
        const QRect r(w->mapTo(scroll->viewport(), QPoint(0, 0)), w->size());
        if (r.width() <= inside.width() && r.height() <= inside.height())
            QVERIFY2(inside.contains(r), qPrintable(w->objectName()));
        else
            QVERIFY2(inside.intersects(r), qPrintable(w->objectName()));
        // Not squeezed: the page scrolls. As high as it needs, or as it is in a roomy window
        // where the form holds it lower.
        const int needs = qMin(roomy.value(w).height(), w->minimumSizeHint().height());
        QVERIFY2(w->height() >= needs, qPrintable(QStringLiteral("%1: %2 < %3")
                                                      .arg(w->objectName())
                                                      .arg(w->height())
                                                      .arg(needs)));
        if (qobject_cast<QPushButton *>(w))
            QVERIFY2(w->width() >= w->sizeHint().width() / 2, qPrintable(w->objectName()));
    }
}

void TestEverydayUse::autoDetectShowsItIsBusy()
{
    f.createWindow(); // no motor: auto-detect listens for its whole 3 s
    QString label;
    bool turnedAway = false;
    QElapsedTimer sinceAbort;
    f.onceWhen([this] { return f.window->findChild<BusyDialog *>() != nullptr; },
               [&] {
                   BusyDialog *busy = f.window->findChild<BusyDialog *>();
                   label = busy->labelText();
                   QVERIFY(busy->isVisible());
                   QVERIFY(busy->windowModality() == Qt::WindowModal);
                   // A click through the dialog starts nothing.
                   QVERIFY(QMetaObject::invokeMethod(f.window.get(),
                                                     "on_pushButton_openConfiguration_clicked"));
                   turnedAway = f.window->workGate()->running() == QLatin1String("auto-detect");
                   sinceAbort.start();
                   for (QPushButton *b : busy->findChildren<QPushButton *>())
                       b->click(); // Abort
               });
    QTest::mouseClick(f.ui->pushButton_autoDetect, Qt::LeftButton);
    QCOMPARE(label, QStringLiteral("Detecting connection parameters ..."));
    QVERIFY(turnedAway);
    QCOMPARE(f.currentPage(), int(FlashLoader::PageConnection));
    QCOMPARE(f.bootRequests(), 0);
    QVERIFY(!f.window->link()->isOpen());
    QVERIFY2(sinceAbort.elapsed() < 1000, qPrintable(QString::number(sinceAbort.elapsed())));
    // Aborted, not failed: no box.
    QVERIFY(f.modals->seen().isEmpty());
    QVERIFY(!f.window->findChild<BusyDialog *>());
}

void TestEverydayUse::errorsSayWhatToDo_data()
{
    QTest::addColumn<QString>("what");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("detail"); // fragments of the informative text
    QTest::newRow("adapter that will not connect")
        << "connect" << WindowFixture::PcanWarning
        << QStringList{"simcan", "125 kbit/s", "Cannot open"};
    QTest::newRow("nothing heard by auto-detect")
        << "detect"
        << "Failed to auto detect"
        << QStringList{"125 kbit/s: nothing", "250 kbit/s: nothing", "500 kbit/s: nothing"};
    QTest::newRow("motor at another rate for auto-detect")
        << "detect at 1M"
        << "Failed to auto detect"
        << QStringList{"125 kbit/s: only error frames", "500 kbit/s: only error frames"};
    QTest::newRow("communication error")
        << "refresh" << WindowFixture::CablesWarning
        << QStringList{"bit rate", "CAN id", "Detect connection parameters"};
}

void TestEverydayUse::errorsSayWhatToDo()
{
    QFETCH(QString, what);
    QFETCH(QString, text);
    QFETCH(QStringList, detail);
    if (what == QLatin1String("detect at 1M"))
        f.startMotor(1000000);
    else if (what != QLatin1String("detect"))
        f.startMotor(250000);
    f.createWindow();
    if (what == QLatin1String("connect")) {
        f.bus->setConnectFailure(125000);
        f.openConfiguration();
    } else if (what.startsWith(QLatin1String("detect"))) {
        // Not asking for a motor in its bootloader: the question comes first.
        f.modals->queueButtons({QDialogButtonBox::No});
        QTest::mouseClick(f.ui->pushButton_autoDetect, Qt::LeftButton);
    } else {
        f.openConfiguration(); // at 125 kbit/s, the motor at 250
    }
    const int boxes = what.startsWith(QLatin1String("detect")) ? 2 : 1;
    QTRY_COMPARE_WITH_TIMEOUT(f.modals->seen().size(), boxes, 10000);
    const ModalAnswerer::Seen box = f.modals->seen().last();
    QCOMPARE(box.text, text); // the given text, unchanged
    QCOMPARE(box.title, QStringLiteral("Error"));
    for (const QString &fragment : detail)
        QVERIFY2(box.informative.contains(fragment), qPrintable(box.informative));
    // The status bar says it too.
    QVERIFY2(f.window->statusBar()->currentMessage().contains(box.informative),
             qPrintable(f.window->statusBar()->currentMessage()));
}

void TestEverydayUse::missingPluginIsNamed()
{
    f.createWindow();
    qputenv("ZEL_CAN_PLUGIN", "peakcan-missing");
    f.openConfiguration();
    QCOMPARE(f.ui->connection_label->text(), QStringLiteral("QCanBus plugin unavailable"));
    const QString detail = f.window->statusBar()->currentMessage();
    QVERIFY2(detail.contains(QStringLiteral("\"peakcan-missing\"")), qPrintable(detail));
    QVERIFY(detail.contains(QStringLiteral("simcan")));
    QCOMPARE(f.ui->connection_label->toolTip(), detail);
    QVERIFY(f.modals->seen().isEmpty());
}

QTEST_MAIN(TestEverydayUse)
#include "tst_everydayuse.moc"
