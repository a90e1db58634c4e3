// The window on a laptop: whichever page it shows, as a user and as an admin, it fits a
// 1366 x 768 screen less its taskbar and title bar, and a tall page scrolls inside it rather
// than pushing Back, Exit and the status bar off the screen.
#include "windowfixture.h"

#include <QScrollArea>
#include <QScrollBar>
#include <QStatusBar>
#include <QtTest>

namespace {
// 1366 x 768 less a taskbar (40) and the window's title bar (28).
const QSize Room(1366, 700);
} // namespace

class TestWindowFit : public QObject
{
    Q_OBJECT
    WindowFixture f;

private slots:
    void initTestCase() { WindowFixture::initTestCase(); }
    void init() { f.init(QStringLiteral("fit")); }
    void cleanup() { f.cleanup(); }

    void everyPageFitsALaptop_data();
    void everyPageFitsALaptop();
};

void TestWindowFit::everyPageFitsALaptop_data()
{
    QTest::addColumn<QString>("admin");
    QTest::newRow("user") << QString();
    QTest::newRow("admin") << QString::fromLatin1(WindowFixture::AdminPassword);
}

void TestWindowFit::everyPageFitsALaptop()
{
    QFETCH(QString, admin);
    f.createWindow(admin);
    f.startMotor(125000);
    f.window->show();
    f.openConfiguration();
    QTRY_COMPARE(f.currentPage(), int(FlashLoader::PageAction));
    // The minimum the window sets itself once its pages are built.
    QTRY_VERIFY(!f.window->minimumSize().isNull());
    auto *scroll = f.window->findChild<QScrollArea *>(QStringLiteral("pageScroll"));
    QVERIFY(scroll);
    for (int page = FlashLoader::PageConnection; page <= FlashLoader::PageCoilTest; ++page) {
        f.ui->tabWidget->setCurrentIndex(page);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        const QSize needs = f.window->minimumSizeHint().expandedTo(f.window->minimumSize());
        QVERIFY2(needs.width() <= Room.width() && needs.height() <= Room.height(),
                 qPrintable(QStringLiteral("page %1 needs %2 x %3")
                                .arg(page)
                                .arg(needs.width())
                                .arg(needs.height())));
        // At that size the page is reached by scrolling, never cut off.
        f.window->resize(Room);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        const QWidget *shown = f.ui->tabWidget->currentWidget();
        const bool scrolls = scroll->verticalScrollBar()->maximum() > 0;
        QVERIFY2(scrolls || shown->height() >= shown->minimumSizeHint().height(),
                 qPrintable(QStringLiteral("page %1 squeezed").arg(page)));
        QVERIFY(f.ui->pushButton_Exit->geometry().bottom() < f.ui->pushButton_Exit->parentWidget()->height());
        QVERIFY(f.window->statusBar()->isVisible());
        QVERIFY(f.window->statusBar()->geometry().bottom() < Room.height());
    }
}

QTEST_MAIN(TestWindowFit)
#include "tst_windowfit.moc"
