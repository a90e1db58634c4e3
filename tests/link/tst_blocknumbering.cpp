// The numbering of the host's blocks as a table of histories: what number the next block takes,
// and which blocks must be preceded by the restart.
#include "blocknumbering.h"

#include <QtTest>

class TestBlockNumbering : public QObject
{
    Q_OBJECT
private slots:
    void history_data();
    void history();
};

void TestBlockNumbering::history_data()
{
    // Steps: "A", "B" a bootloader block sent ("C" a coil command, "S" the restart's block),
    // "ok" answered, "step" the motor said the number was out of step (after its answer),
    // "restart" the restart goes out, "at N" counting starts at N.
    QTest::addColumn<QString>("steps");
    QTest::addColumn<int>("sequence");
    QTest::addColumn<bool>("restartBeforeA"); // the same block as the history's A
    QTest::addColumn<bool>("restartBeforeB"); // a different one
    QTest::addColumn<bool>("restartBeforeCoil");

    QTest::newRow("fresh") << "" << 0 << false << false << false;
    QTest::newRow("answered") << "A ok" << 1 << false << false << false;
    QTest::newRow("answered twice") << "A ok B ok" << 2 << false << false << false;
    // A coil command goes to an application, which knows no restart: it never gets one.
    QTest::newRow("unanswered: a repeat keeps its number, another block restarts")
        << "A" << 0 << false << true << false;
    QTest::newRow("unanswered twice, then answered") << "A A ok" << 1 << false << false << false;
    QTest::newRow("sent with nothing awaited, then another")
        << "A B" << 0 << true << false << false;
    QTest::newRow("restart answered") << "A restart S ok" << 1 << false << false << false;
    QTest::newRow("restart unanswered") << "A restart S" << 0 << true << true << false;
    QTest::newRow("out of step: even the same block restarts")
        << "A ok step" << 1 << true << true << false;
    QTest::newRow("out of step, then restarted and answered")
        << "A ok step restart S ok" << 1 << false << false << false;
    QTest::newRow("wraps at 256") << "at 255 A ok" << 0 << false << false << false;
    QTest::newRow("coil command unanswered: the next bootloader block restarts")
        << "C" << 0 << true << true << false;
}

void TestBlockNumbering::history()
{
    QFETCH(QString, steps);
    QFETCH(int, sequence);
    QFETCH(bool, restartBeforeA);
    QFETCH(bool, restartBeforeB);
    QFETCH(bool, restartBeforeCoil);

    const QByteArray a("block A"), b("block B"), coil("coil"), restart("switch");
    BlockNumbering n;
    const QStringList words = steps.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    for (int i = 0; i < words.size(); ++i) {
        const QString &w = words[i];
        if (w == QLatin1String("A"))
            n.sent(a);
        else if (w == QLatin1String("B"))
            n.sent(b);
        else if (w == QLatin1String("C"))
            n.sent(coil);
        else if (w == QLatin1String("S"))
            n.sent(restart);
        else if (w == QLatin1String("ok"))
            n.answered();
        else if (w == QLatin1String("step"))
            n.outOfStep();
        else if (w == QLatin1String("restart"))
            n.restart();
        else if (w == QLatin1String("at"))
            n.startAt(uint8_t(words.value(++i).toInt()));
        else
            QFAIL(qPrintable(QStringLiteral("unknown step ") + w));
    }
    QCOMPARE(int(n.sequence()), sequence);
    QCOMPARE(n.needsRestart(a, CMD_TYPE_GET_APPLICATION_VERSION), restartBeforeA);
    QCOMPARE(n.needsRestart(b, CMD_TYPE_PARAMETER_WRITE), restartBeforeB);
    QCOMPARE(n.needsRestart(coil, CMD_TYPE_COIL_ENABLE), restartBeforeCoil);
    QCOMPARE(n.needsRestart(coil, CMD_TYPE_COIL_TEST), restartBeforeCoil);
    // The restart itself never waits for one.
    QVERIFY(!n.needsRestart(restart, CMD_TYPE_SWITCH_TO_BOOTLOADER));
}

QTEST_GUILESS_MAIN(TestBlockNumbering)
#include "tst_blocknumbering.moc"
