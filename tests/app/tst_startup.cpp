#include "flashloader.h"
#include "startup.h"
#include "zelresources.h"

#include <QApplication>
#include <QtTest>

#include <vector>

class TestStartup : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase() { zelInitResources(); }
    void titleAndAdminRights_data();
    void titleAndAdminRights();
};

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
