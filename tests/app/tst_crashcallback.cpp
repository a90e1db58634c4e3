#include "modalanswerer.h"
#include "startup.h"

#include <QAbstractButton>
#include <QApplication>
#include <QtTest>

#include <atomic>
#include <thread>

// The entry function's crash callback: the box the operator sees, from the GUI thread and from a
// thread that crashed while the GUI thread runs on.
class TestCrashCallback : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase() { Startup::setIdentity(); }
    void box_data();
    void box();
    void boxFromOtherThread();
};

void TestCrashCallback::box_data()
{
    QTest::addColumn<bool>("success");
    QTest::addColumn<QString>("text");

    const QString file = QStringLiteral("/home/op/Desktop/flash Crash Logs/20261205-174455 flash "
                                        "Crash.log");
    // A build that names no support address sends the operator to the supplier, never to an
    // address that does not exist.
    const QString whom = Startup::SupportAddress[0]
                             ? QString::fromLatin1(Startup::SupportAddress)
                             : QStringLiteral("the supplier of this tool");
    QVERIFY(!whom.contains(QLatin1String(".example")));
    QTest::newRow("log written") << true
                                 << "Sorry, flash has crashed. A log file was written to:\n\n" +
                                        file + "\n\nPlease email this to " + whom + ".";
    QTest::newRow("log not written")
        << false
        << "Sorry, flash has crashed and we could not write a log file to:\n\n" + file +
               "\n\nPlease contact " + whom + ".";
}

void TestCrashCallback::box()
{
    QFETCH(bool, success);
    QFETCH(QString, text);

    ModalAnswerer answerer;
    Startup::crashLogWritten(
        QStringLiteral("/home/op/Desktop/flash Crash Logs/20261205-174455 flash Crash.log"),
        success);
    QCOMPARE(answerer.seen().size(), 1);
    const ModalAnswerer::Seen &seen = answerer.seen().first();
    QCOMPARE(seen.title, QStringLiteral("flash Crashed"));
    QCOMPARE(seen.text, text);
    QCOMPARE(seen.icon, QMessageBox::Critical);
    QCOMPARE(seen.buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
}

void TestCrashCallback::boxFromOtherThread()
{
    // Answers the box like ModalAnswerer, and notes where it lives.
    QStringList texts;
    QList<bool> onGuiThread;
    QTimer poll;
    poll.setInterval(5);
    connect(&poll, &QTimer::timeout, this, [&] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (!box || !box->isVisible())
            return;
        texts.append(box->windowTitle() + QLatin1Char('|') + box->text());
        onGuiThread.append(box->thread() == thread());
        box->button(QMessageBox::Ok)->click();
    });
    poll.start();

    std::atomic<bool> returned{false};
    std::thread crashed([&] {
        Startup::crashLogWritten(QStringLiteral("/tmp/x Crash.log"), true);
        returned = true;
    });
    QTRY_VERIFY_WITH_TIMEOUT(returned, 10000);
    crashed.join();
    // The call returned only once the box had been shown, on the GUI thread, and closed.
    QCOMPARE(onGuiThread, QList<bool>{true});
    QVERIFY(texts.first().startsWith(QLatin1String("flash Crashed|")));
    QVERIFY(texts.first().contains(QLatin1String("/tmp/x Crash.log")));
}

QTEST_MAIN(TestCrashCallback)
#include "tst_crashcallback.moc"
