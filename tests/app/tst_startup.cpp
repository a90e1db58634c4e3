#include "flashloader.h"
#include "startup.h"
#include "ui_flashloader.h"
#include "zelresources.h"

#include <QApplication>
#include <QTabWidget>
#include <QtTest>

#include <vector>

class TestStartup : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase() { zelInitResources(); }
    void titleAndAdminRights_data();
    void titleAndAdminRights();
    void pagesFollowTheFirstPaint();
    void pagesBuiltEarlyShowTheirWidgets_data();
    void pagesBuiltEarlyShowTheirWidgets();
};

namespace {

// Shows the pages of the window's tab widget in turn; false (with the widget named) when a widget
// of the page shown is hidden though nobody hid it: a widget made under a page that showed, which
// Qt leaves hidden.
bool everyPageShowsItsWidgets(FlashLoader &window, QString *hiddenOne)
{
    QTabWidget *tabs = window.form()->tabWidget;
    for (int i = 0; i < tabs->count(); ++i) {
        tabs->setCurrentIndex(i);
        const auto widgets = tabs->widget(i)->findChildren<QWidget *>();
        for (QWidget *w : widgets) {
            if (w->window() == &window && w->isHidden() &&
                !w->testAttribute(Qt::WA_WState_ExplicitShowHide)) {
                *hiddenOne = w->objectName();
                return false;
            }
        }
    }
    return true;
}

} // namespace

void TestStartup::pagesFollowTheFirstPaint()
{
    auto *app = qobject_cast<QApplication *>(QCoreApplication::instance());
    char name[] = "zel-flash";
    char *argv[] = {name, nullptr};
    // Built and shown as the tool does it, and once more with the whole form asked for first.
    auto window = Startup::createMainWindow(*app, 1, argv);
    auto eager = Startup::createMainWindow(*app, 1, argv);
    QVERIFY(eager->form()->pagesBuilt());
    // The first paint shows the connection page alone: the other pages are not built for it.
    QVERIFY(!window->formAsBuilt()->pagesBuilt());
    struct AtFirstPaint : QObject
    {
        FlashLoader *window = nullptr;
        int paints = 0;
        bool builtThen = true;
        bool eventFilter(QObject *watched, QEvent *event) override
        {
            if (watched == window && event->type() == QEvent::Paint && paints++ == 0)
                builtThen = window->formAsBuilt()->pagesBuilt();
            return false;
        }
    } firstPaint;
    firstPaint.window = window.get();
    window->installEventFilter(&firstPaint);
    window->show();
    eager->show();
    // The application's kind of event loop, which orders layout and paint as the tool's does,
    // until the pages are there and the windows have fitted their minimum sizes after them.
    const auto settled = [&] {
        return window->formAsBuilt()->pagesBuilt() && !window->minimumSize().isNull() &&
               !eager->minimumSize().isNull();
    };
    QEventLoop loop;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (settled())
            loop.quit();
    });
    poll.start(5);
    QTimer::singleShot(5000, &loop, &QEventLoop::quit);
    loop.exec();
    window->removeEventFilter(&firstPaint);
    QVERIFY(firstPaint.paints > 0);
    QVERIFY(!firstPaint.builtThen);
    QVERIFY(settled());
    // Every page's controls in sight, as with the form built at once; and the same look.
    QCOMPARE(window->minimumSize(), eager->minimumSize());
    QCOMPARE(window->grab().toImage(), eager->grab().toImage());
    QString hidden;
    QVERIFY2(everyPageShowsItsWidgets(*window, &hidden), qPrintable(hidden));
}

void TestStartup::pagesBuiltEarlyShowTheirWidgets_data()
{
    QTest::addColumn<bool>("shownFirst");
    // Tools and tests ask for the whole form before the window's event loop runs: the form's
    // current page (not yet the connection page) then shows, or nothing does.
    QTest::newRow("the window shown") << true;
    QTest::newRow("the window not shown yet") << false;
}

void TestStartup::pagesBuiltEarlyShowTheirWidgets()
{
    QFETCH(bool, shownFirst);
    FlashLoader window{QString()};
    if (shownFirst)
        window.show();
    QVERIFY(window.form()->pagesBuilt());
    window.show();
    QString hidden;
    QVERIFY2(everyPageShowsItsWidgets(window, &hidden), qPrintable(hidden));
}

void TestStartup::titleAndAdminRights_data()
{
    QTest::addColumn<QStringList>("args"); // after the program name
    QTest::addColumn<QString>("title");
    QTest::addColumn<bool>("adminRights");

    const QString plain = QStringLiteral("ZEL Flash Tool Pro v2.9 ");
    const QString admin = QStringLiteral("ZEL Flash Tool Pro v2.9 - ADMIN");
    QTest::newRow("no argument") << QStringList() << plain << false;
    QTest::newRow("x") << QStringList{"x"} << admin << false;
    QTest::newRow("empty argument") << QStringList{""} << plain << false;
    QTest::newRow("two arguments, first counts") << QStringList{"x", "Zel#Pro"} << admin << false;
    QTest::newRow("the password") << QStringList{"Zel#Pro", "x"} << admin << true;
    QTest::newRow("password, other case") << QStringList{"zel#pro"} << admin << false;
}

void TestStartup::titleAndAdminRights()
{
    QFETCH(QStringList, args);
    QFETCH(QString, title);
    QFETCH(bool, adminRights);

    std::vector<QByteArray> storage{QByteArray("zel-flash")};
    for (const QString &a : args)
        storage.push_back(a.toUtf8());
    std::vector<char *> argv;
    for (QByteArray &s : storage)
        argv.push_back(s.data());
    argv.push_back(nullptr);

    auto *app = qobject_cast<QApplication *>(QCoreApplication::instance());
    auto window = Startup::createMainWindow(*app, int(storage.size()), argv.data());
    QCOMPARE(window->windowTitle(), title);
    QCOMPARE(window->AreLockedFeaturesEnabled(), adminRights);
    QCOMPARE(Startup::adminParameter(int(storage.size()), argv.data()),
             args.isEmpty() ? QString() : args.first());
    QCOMPARE(QCoreApplication::organizationName(), QStringLiteral("ZEL"));
    QCOMPARE(QCoreApplication::applicationName(), QStringLiteral("flash"));
    QVERIFY(app->styleSheet().contains(QStringLiteral("#2ad2ca"))); // the look is applied
}

QTEST_MAIN(TestStartup)
#include "tst_startup.moc"
