#include <QtTest>

// A fault while the motor poll runs: from the fault on, the tool sends nothing, though the crash
// box's event loop keeps the poll's timer firing. A helper program installs the reporter as the
// tool does and faults on purpose; the stop it leaves behind is for good, so it runs apart.
class TestCrashSending : public QObject
{
    Q_OBJECT
private slots:
    void nothingSentAfterFault();
};

void TestCrashSending::nothingSentAfterFault()
{
    QTemporaryDir home;
    QVERIFY(home.isValid());
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), home.path());
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral(".config")));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    QProcess process;
    process.setProcessEnvironment(env);
    process.start(QStringLiteral(ZEL_CRASH_SENDING_HELPER), QStringList());
    if (!process.waitForFinished(120000)) {
        process.kill();
        process.waitForFinished();
        QFAIL("the helper did not end");
    }
    const QString errors = QString::fromUtf8(process.readAllStandardError());
    QVERIFY2(process.exitStatus() == QProcess::CrashExit, qPrintable(errors.right(2000)));

    QHash<QString, QString> values;
    const QString output = QString::fromUtf8(process.readAllStandardOutput());
    for (const QString &line : output.split(QLatin1Char('\n'), Qt::SkipEmptyParts))
        values.insert(line.section(QLatin1Char(' '), 0, 0), line.section(QLatin1Char(' '), 1));
    const auto number = [&values](const char *key) {
        bool ok = false;
        const int value = values.value(QLatin1String(key)).toInt(&ok);
        return ok ? value : -1;
    };
    const QByteArray context = output.toUtf8();

    // Before the fault the poll went out, every one on the wire, and so did the other sends.
    const int sentBefore = number("before-polls-sent");
    QVERIFY2(sentBefore >= 50, context.constData());
    QCOMPARE(number("before-poll-frames"), sentBefore);
    QCOMPARE(number("before-boot-mode-sent"), 1);
    QCOMPARE(number("before-boot-mode-frames"), 1);
    QVERIFY2(number("before-command-frames") >= 1, context.constData());

    // While the box was up the poll's timer kept firing, and nothing went on the wire.
    QVERIFY2(number("after-ticks") >= 200, context.constData());
    QCOMPARE(number("after-polls-sent"), 0);
    QCOMPARE(number("after-boot-mode-sent"), 0);
    QCOMPARE(number("after-command-sent"), 0);
    QCOMPARE(values.value(QStringLiteral("after-command-failure")),
             QStringLiteral("the command could not be sent"));
    QCOMPARE(number("after-frames"), 0);

    // And the report was the tool's own: the log in its default folder, the box naming it.
    const QDir logDir(home.filePath(QStringLiteral("Desktop/flash Crash Logs")));
    const QStringList logs = logDir.entryList(QDir::Files);
    QCOMPARE(logs.size(), 1);
    QCOMPARE(values.value(QStringLiteral("box-title")), QStringLiteral("flash Crashed"));
    const QString boxText = values.value(QStringLiteral("box-text"));
    QVERIFY2(boxText.contains(logDir.filePath(logs.first())), qPrintable(boxText));
}

QTEST_GUILESS_MAIN(TestCrashSending)
#include "tst_crashsending.moc"
