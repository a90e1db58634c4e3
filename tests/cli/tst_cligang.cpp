// zel-cli on several adapters at once: the program itself with --demo and against zel-motor-sim
// processes, Ctrl-C reaching every job, the station's serials handed out once each, and two
// sessions on two threads, each on its own adapter.
#include "canadapters.h"
#include "clienvironment.h"
#include "cliprocess.h"
#include "clisession.h"
#include "hangguard.h"
#include "motorsimulator.h"

#include <QCanBus>
#include <QCanBusDevice>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QSemaphore>
#include <QSettings>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <csignal>

namespace {

// Built at compile time by joining the ZEL_EXAMPLES_DIR string literal with the file name, so the
// path is fixed when the test is built.
const QString SampleZff = QStringLiteral(ZEL_EXAMPLES_DIR "/sample-firmware.zff");

using Run = CliRun;

// Starts the binary at ZEL_CLI_PATH with the given arguments and hands the process to finishRun,
// whose result supplies the exitCode, out and err used by the tests; the environment defaults to
// cliTestEnvironment(), and stationSerialsHandedOutOnce passes its own.
Run runCli(const QStringList &args, const QProcessEnvironment &env = cliTestEnvironment())
{
    QProcess cli;
    cli.setProcessEnvironment(env);
    cli.start(QStringLiteral(ZEL_CLI_PATH), args);
    return finishRun(cli);
}

// One line of the summary table; seconds stays -1 when the fourth cell is missing or is not a
// number, so tests can tell a parsed time from none.
struct Row
{
    QString iface;
    QString serial;
    QString result;
    double seconds = -1;
};

// The summary table at the end of stdout: its columns are set apart by two spaces or more.
QVector<Row> summaryOf(const QString &out)
{
    const QStringList lines = out.split(QLatin1Char('\n'));
    int header = -1;
    // Every matching line overwrites header, so the last header in the output wins over any
    // earlier line that merely looks like one.
    for (int i = 0; i < lines.size(); ++i) {
        if (lines[i].startsWith(QLatin1String("Interface ")) &&
            lines[i].contains(QLatin1String("Result")))
            header = i;
    }
    QVector<Row> rows;
    // No header means an empty result, which the tests read as "no table was printed".
    if (header < 0)
        return rows;
    // Splitting on runs of two or more whitespace characters keeps single spaces inside a cell, so
    // "the motor does not answer (3)" stays one result cell.
    static const QRegularExpression columns(QStringLiteral("\\s{2,}"));
    // Every non-blank line after the header becomes a row; nothing else is expected to follow the
    // table on stdout.
    for (const QString &line : lines.mid(header + 1)) {
        if (line.trimmed().isEmpty())
            continue;
        const QStringList cells = line.split(columns);
        bool ok = false;
        const double seconds = cells.value(3).toDouble(&ok);
        rows.append({cells.value(0), cells.value(1), cells.value(2), ok ? seconds : -1});
    }
    return rows;
}

// The lines printed under an interface's header, up to the next header or the summary.
QString groupOf(const QString &text, const QString &iface)
{
    // The trailing newline makes the match exact, so looking for "a" does not land inside "== ab
    // ==\n"; only the first such header is used.
    const QString header = QStringLiteral("== %1 ==\n").arg(iface);
    const int start = text.indexOf(header);
    if (start < 0)
        return QString();
    QString rest = text.mid(start + header.size());
    // With MultilineOption, ^ and $ match at each line, so the group ends at the next "== name =="
    // line or at the summary header, which has two spaces after "Interface".
    static const QRegularExpression next(QStringLiteral("^(== .* ==|Interface  .*)$"),
                                         QRegularExpression::MultilineOption);
    const QRegularExpressionMatch m = next.match(rest);
    // When nothing follows, the group runs to the end of the text.
    return m.hasMatch() ? rest.left(m.capturedStart()) : rest;
}

// Forwards to the three-argument helper with the simulator binary; callers treat an empty returned
// interface as a failed start.
QString startMotorProcess(QProcess &motor, const QStringList &args)
{
    return startMotorProcess(QStringLiteral(ZEL_MOTOR_SIM_PATH), motor, args);
}

} // namespace

// Each private slot is one test; a slot ending in _data fills the rows that QFETCH reads in the
// slot of the same name.
class TestCliGang : public QObject
{
    Q_OBJECT
private slots:
    void demoJobOnEveryInterface_data();
    void demoJobOnEveryInterface();
    void refusedWithSeveralInterfaces_data();
    void refusedWithSeveralInterfaces();
    void worstExitCodeOverSeveralAdapters();
    void interruptReachesEveryJob();
    void stationSerialsHandedOutOnce();
    void sessionsOnTwoThreadsKeepTheirAdapters();
    void interfacesComparedAsThePluginReachesThem_data();
    void interfacesComparedAsThePluginReachesThem();
};

void TestCliGang::demoJobOnEveryInterface_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QStringList>("interfaces"); // empty: the plain command, no table
    QTest::addColumn<QString>("result");         // each motor's result line on stdout
    // A comma-separated list gives four jobs, expected in the table in the order given.
    QTest::newRow("flash, a list")
        << QStringList{"--demo", "--interface", "a,b,c,d", "flash", "--reboot-wait", "5", SampleZff}
        << QStringList{"a", "b", "c", "d"} << "application: ZelDriveA7 2.5.0";
    // The interface given twice, once as a separate argument and once with =, and after the
    // command, still adds up to two jobs.
    QTest::newRow("info, repeated")
        << QStringList{"info", "--demo", "--interface", "x", "--interface=y"}
        << QStringList{"x", "y"} << "bootloader: ZEL Motor Bootloader";
    // With a single interface the output must match the plain command: no headers and no summary
    // table.
    QTest::newRow("one interface: as ever") << QStringList{"info", "--demo", "--interface", "x"}
                                            << QStringList{} << "bootloader: ZEL Motor Bootloader";
}

void TestCliGang::demoJobOnEveryInterface()
{
    QFETCH(QStringList, args);
    QFETCH(QStringList, interfaces);
    QFETCH(QString, result);
    const Run run = runCli(args);
    QVERIFY2(run.exitCode == Done, qPrintable(describe(run)));
    const QVector<Row> rows = summaryOf(run.out);
    if (interfaces.isEmpty()) {
        // Neither a table nor any "== " header may appear, and the result line is printed exactly
        // once.
        QVERIFY2(rows.isEmpty() && !run.out.contains(QLatin1String("== ")), qPrintable(run.out));
        QCOMPARE(run.out.count(result), 1);
        return;
    }
    // The table has one row per interface, in the order they were named.
    QCOMPARE(rows.size(), interfaces.size());
    for (int i = 0; i < rows.size(); ++i) {
        QCOMPARE(rows[i].iface, interfaces[i]);
        // The demo motors hold no production info.
        QCOMPARE(rows[i].serial, QStringLiteral("-"));
        QCOMPARE(rows[i].result, QStringLiteral("done"));
        // A time that failed to parse stays -1 and fails here as well as one of 30 s or more.
        QVERIFY2(rows[i].seconds >= 0 && rows[i].seconds < 30, qPrintable(run.out));
        // Each motor's lines stay under its own header, once.
        const QString group = groupOf(run.out, interfaces[i]);
        QVERIFY2(group.count(result) == 1, qPrintable(run.out));
        // stderr must hold exactly one "<iface>: done after " line per interface; escape keeps an
        // interface name from acting as regex syntax.
        QVERIFY2(
            run.err.split(QLatin1Char('\n'))
                    .filter(QRegularExpression(QStringLiteral("^%1: done after ")
                                                   .arg(QRegularExpression::escape(interfaces[i]))))
                    .size() == 1,
            qPrintable(run.err));
    }
    // The total over stdout equals the interface count, so no result line appears outside the
    // groups as well.
    QCOMPARE(run.out.count(result), interfaces.size());
}

void TestCliGang::refusedWithSeveralInterfaces_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("message");
    // Shared tail that turns each command into a run over two demo interfaces.
    const QStringList gang{"--demo", "--interface", "a,b"};
    QTest::newRow("history") << QStringList{"history"} + gang << "history runs on one interface";
    QTest::newRow("trace") << QStringList{"trace", "--output", "t.log"} + gang
                           << "trace runs on one interface";
    QTest::newRow("params save") << QStringList{"params", "save", "--output", "s.zfs", "p.zfs"} +
                                        gang
                                 << "params save runs on one interface";
    QTest::newRow("--trace") << QStringList{"info", "--trace", "t.log"} + gang
                             << "--trace takes one interface";
    QTest::newRow("twice") << QStringList{"info", "--demo",      "--interface",
                                          "a,b",  "--interface", "a"}
                           << "--interface names a twice";
    // An empty name between two commas is refused rather than skipped.
    QTest::newRow("empty name") << QStringList{"info", "--demo", "--interface", "a,,b"}
                                << "--interface names an empty interface";
    // One motor under two spellings would get two jobs at once.
    QTest::newRow("one virtualcan bus, spelt two ways")
        << QStringList{"info", "--plugin", "virtualcan", "--interface",
                       "can0,tcp://127.0.0.1:35468/can0/"}
        << "--interface names one adapter twice, as can0 and as tcp://127.0.0.1:35468/can0/ "
           "(the same virtualcan interface)";
    // Both URLs name channel can1 on one port; they are expected to count as one adapter despite
    // the folder and the query.
    QTest::newRow("one virtualcan bus, spelt two ways, --interface repeated")
        << QStringList{"info",        "--plugin=virtualcan",
                       "--interface", "tcp://127.0.0.1:35468/can1",
                       "--interface", "tcp://127.0.0.1:35468/x/can1?y=1"}
        << "--interface names one adapter twice";
    // What every job refuses alike is said once, without a table.
    QTest::newRow("same refusal") << QStringList{"flash"} + gang << "flash takes one FILE";
    QTest::newRow("misspelt command")
        << QStringList{"flsh", "f.zff"} + gang << "unknown command flsh; did you mean flash?";
}

// Each row must end as a usage error with the message said exactly once and no summary table.
void TestCliGang::refusedWithSeveralInterfaces()
{
    QFETCH(QStringList, args);
    QFETCH(QString, message);
    const Run run = runCli(args);
    QVERIFY2(run.exitCode == UsageError, qPrintable(describe(run)));
    QVERIFY2(run.err.count(message) == 1, qPrintable(run.err));
    QVERIFY2(summaryOf(run.out).isEmpty(), qPrintable(run.out));
    // Nor a line for each interface: the refusal is all there is to say, as with one.
    QVERIFY2(!run.err.contains(QRegularExpression(QStringLiteral("^(a|b): "),
                                                  QRegularExpression::MultilineOption)),
             qPrintable(run.err));
}

void TestCliGang::worstExitCodeOverSeveralAdapters()
{
    // The test needs Qt's virtualcan plugin, since the simulator processes are reached through it.
    if (!QCanBus::instance()->plugins().contains(QStringLiteral("virtualcan")))
        QSKIP("Qt's virtualcan plugin is not installed");
    // Two motors, each on a bus of its own in another process, and a third bus where none is.
    QProcess motors[2];
    QStringList interfaces;
    for (int i = 0; i < 2; ++i) {
        motors[i].setProcessChannelMode(QProcess::ForwardedErrorChannel);
        interfaces << startMotorProcess(
            motors[i], {"--production-info",
                        QStringLiteral("ZelDriveA7 2.4.0 (01 Dec 2026) S0000004%1").arg(i + 2)});
        QVERIFY2(!interfaces.last().isEmpty(), qPrintable(motors[i].errorString()));
    }
    interfaces
        << QString(interfaces.first()).replace(QLatin1String("/can0"), QLatin1String("/can1"));

    const Run run = runCli({"flash", "--plugin", "virtualcan", "--interface",
                            interfaces.join(QLatin1Char(',')), "--reboot-wait", "5", SampleZff});
    // The overall exit code is MotorSilent even though two of the three jobs were done: the worse
    // outcome decides.
    QVERIFY2(run.exitCode == MotorSilent, qPrintable(describe(run)));
    const QVector<Row> rows = summaryOf(run.out);
    QCOMPARE(rows.size(), 3);
    for (int i = 0; i < 2; ++i) {
        QCOMPARE(rows[i].iface, interfaces[i]);
        QCOMPARE(rows[i].serial, QStringLiteral("S0000004%1").arg(i + 2));
        QCOMPARE(rows[i].result, QStringLiteral("done"));
        QVERIFY(groupOf(run.out, interfaces[i])
                    .contains(QLatin1String("application: ZelDriveA7 2.5.0")));
    }
    // The third motor never answered, so no serial could be read and its row shows "-", with the
    // exit code 3 in the result cell.
    QCOMPARE(rows[2].serial, QStringLiteral("-"));
    QCOMPARE(rows[2].result, QStringLiteral("the motor does not answer (3)"));
    // Errors are grouped under the same headers on stderr, so groupOf works on err as it does on
    // out.
    QVERIFY2(groupOf(run.err, interfaces[2])
                 .contains(QLatin1String("zel-cli: the motor does not answer")),
             qPrintable(run.err));
    for (QProcess &motor : motors) {
        motor.kill();
        motor.waitForFinished();
    }
}

void TestCliGang::interruptReachesEveryJob()
{
#ifndef Q_OS_UNIX
    QSKIP("Ctrl-C reaches zel-cli as SIGINT on Unix only");
#else
    const QStringList interfaces{"a", "b", "c"};
    QProcess cli;
    QProcessEnvironment env = cliTestEnvironment();
    // Every frame takes its time on the wire: the downloads last long enough to be cut short.
    env.insert(QStringLiteral("ZEL_SIMCAN_BUS_TIME"), QStringLiteral("1"));
    cli.setProcessEnvironment(env);
    cli.start(QStringLiteral(ZEL_CLI_PATH),
              {"flash", "--demo", "--interface", interfaces.join(QLatin1Char(',')), SampleZff});
    QVERIFY(cli.waitForStarted(10000));
    QByteArray err;
    // QTRY re-evaluates the expression on each poll, so err keeps accumulating stderr until all
    // three jobs have printed ": downloading".
    QTRY_VERIFY_WITH_TIMEOUT((err += cli.readAllStandardError()).count(": downloading") == 3,
                             20000);
    ::kill(pid_t(cli.processId()), SIGINT);
    QVERIFY(cli.waitForFinished(10000));
    err += cli.readAllStandardError();
    const QString out = QString::fromUtf8(cli.readAllStandardOutput());
    // A normal exit shows the CLI caught SIGINT and returned its own code instead of being killed
    // by the signal.
    QCOMPARE(cli.exitStatus(), QProcess::NormalExit);
    QVERIFY2(cli.exitCode() == Interrupted, err.constData());
    // Nothing is reported done that was not.
    QVERIFY2(!out.contains(QLatin1String("application: ")), qPrintable(out));
    const QVector<Row> rows = summaryOf(out);
    QCOMPARE(rows.size(), interfaces.size());
    for (int i = 0; i < rows.size(); ++i) {
        // Every job is reported interrupted, with Interrupted's code 130 in the result cell.
        QCOMPARE(rows[i].result, QStringLiteral("interrupted (130)"));
        // Each job heard it and released its motor, which says where it stands.
        const QString group = groupOf(QString::fromUtf8(err), interfaces[i]);
        QVERIFY2(group.count(QLatin1String("zel-cli: interrupted; the motor's application")) == 1,
                 err.constData());
        QVERIFY2(group.contains(QLatin1String("the motor has no application: it stays in its "
                                              "bootloader")),
                 err.constData());
    }
#endif
}

void TestCliGang::stationSerialsHandedOutOnce()
{
    QTemporaryDir station;
    QProcessEnvironment env = cliTestEnvironment();
    // Both XDG locations point into the temporary directory, so the serial counter and the history
    // store live only there.
    env.insert(QStringLiteral("XDG_DATA_HOME"), station.filePath(QStringLiteral("data")));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), station.filePath(QStringLiteral("config")));
    const QString settingsPath = station.filePath(QStringLiteral("config/ZEL/flash.conf"));
    {
        // The inner scope destroys QSettings, which writes the file before the CLI starts and
        // reads it.
        QSettings settings(settingsPath, QSettings::IniFormat);
        // The next serial to hand out is 41.
        settings.setValue(QStringLiteral("serial"), 41);
    }
    const QStringList interfaces{"a", "b", "c", "d"};
    const Run run = runCli({"production", "write", "--next", "--demo", "--interface",
                            interfaces.join(QLatin1Char(','))},
                           env);
    QVERIFY2(run.exitCode == Done, qPrintable(describe(run)));
    const QVector<Row> rows = summaryOf(run.out);
    QCOMPARE(rows.size(), interfaces.size());
    // A set of the four row serials shows both which serials were used and that none repeats.
    QSet<QString> serials;
    for (const Row &row : rows) {
        QCOMPARE(row.result, QStringLiteral("done"));
        // The motor holds the serial its row names.
        QVERIFY2(groupOf(run.out, row.iface).contains(QLatin1String(") ") + row.serial + '\n'),
                 qPrintable(run.out));
        serials.insert(row.serial);
    }
    QCOMPARE(serials, (QSet<QString>{"S00000041", "S00000042", "S00000043", "S00000044"}));
    // Four serials handed out advance the counter from 41 to 45.
    QCOMPARE(QSettings(settingsPath, QSettings::IniFormat).value(QStringLiteral("serial")).toInt(),
             45);
    // Every job wrote its record through a store of its own.
    const Run history = runCli({"history", "--format", "json"}, env);
    QVERIFY2(history.exitCode == Done, qPrintable(describe(history)));
    QSet<int> recorded;
    // If the output is not a JSON array the loop sees nothing and the comparison below fails.
    for (const QJsonValue &v : QJsonDocument::fromJson(history.out.toUtf8()).array()) {
        QCOMPARE(v.toObject().value(QStringLiteral("result")).toString(), QStringLiteral("done"));
        recorded.insert(v.toObject().value(QStringLiteral("serial")).toInt());
    }
    // Records carry the serial as a number, 41 to 44, where the rows show S00000041 to S00000044.
    QCOMPARE(recorded, (QSet<int>{41, 42, 43, 44}));
}

void TestCliGang::sessionsOnTwoThreadsKeepTheirAdapters()
{
    HangGuard guard(60, "two sessions on two threads");
    // Inputs and results for one thread; each thread writes only its own Side, and the main thread
    // reads them after both threads finish.
    struct Side
    {
        QString iface;
        QString version; // the motor's on that bus
        QString heard;   // what the session read
        int code = -1;
        // Starts true: the test treats a true return from wait as the 30 s running out, so only an
        // interrupted wait passes.
        bool waitEnded = true;
        QString err;
    };
    Side sides[2];
    sides[0].iface = QStringLiteral("gang-left");
    sides[0].version = QStringLiteral("ZelDriveA7 1.0.1");
    sides[1].iface = QStringLiteral("gang-right");
    sides[1].version = QStringLiteral("ZelDriveA7 1.0.2");
    // A barrier for two: A releases (1), B releases (2), A takes 2 and gives 2 back, and B then
    // takes 2 and gives 2 back, so neither connects before both sessions exist.
    QSemaphore constructed;
    // Each thread releases once after connecting; the main thread waits for two before sending the
    // signal.
    QSemaphore waiting;
    std::unique_ptr<QThread> threads[2];
    for (int i = 0; i < 2; ++i) {
        Side &side = sides[i];
        threads[i].reset(QThread::create([&side, &constructed, &waiting] {
            // Each thread owns a simulator on its own simcan interface with a distinct version, so
            // the version a session hears shows which bus it reached.
            MotorSimulator motor;
            motor.setPlugin(QStringLiteral("simcan"));
            motor.setInterface(side.iface);
            motor.setApplicationVersion(side.version.toUtf8());
            if (!motor.start())
                return;
            CliOptions options;
            options.plugin = QStringLiteral("simcan");
            options.interface = side.iface;
            // The session's error text lands in side.err for the checks below.
            QTextStream err(&side.err);
            CliSession session(options, err);
            // Both sessions exist before either opens: an adapter kept process-wide would be the
            // last one set, for both.
            constructed.release();
            constructed.acquire(2);
            constructed.release(2);
            // connect fills heard with what it read from the motor; its return value is checked
            // against Done.
            side.code = session.connect(&side.heard);
            waiting.release();
            side.waitEnded = session.wait(30000);
        }));
        threads[i]->start();
    }
    // Both sessions have connected and are about to wait within 20 s.
    QVERIFY(waiting.tryAcquire(2, 20000));
    // One Ctrl-C ends the waits of both.
    ::raise(SIGINT);
    QTRY_VERIFY_WITH_TIMEOUT(threads[0]->isFinished() && threads[1]->isFinished(), 10000);
    for (const Side &side : sides) {
        QVERIFY2(side.code == Done, qPrintable(side.err));
        // Each session heard its own motor's version, so neither used the other's adapter.
        QCOMPARE(side.heard, side.version);
        QVERIFY2(!side.waitEnded, "the wait ran out instead of being interrupted");
        QVERIFY2(side.err.contains(QLatin1String("zel-cli: interrupted; ")), qPrintable(side.err));
    }
}

void TestCliGang::interfacesComparedAsThePluginReachesThem_data()
{
    QTest::addColumn<QString>("plugin");
    // %1 is filled with the port chosen below; the second column carries the same placeholder.
    QTest::addColumn<QString>("first"); // %1: a free port
    QTest::addColumn<QString>("second");
    const QString url = QStringLiteral("tcp://127.0.0.1:%1/");
    QTest::newRow("virtualcan: a slash after the channel")
        << "virtualcan" << url + "can0" << url + "can0/";
    QTest::newRow("virtualcan: the channel after a folder")
        << "virtualcan" << url + "can1" << url + "x/can1";
    QTest::newRow("virtualcan: a query") << "virtualcan" << url + "can1" << url + "can1?x=1";
    // The expectation in each row's name is not checked against a fixed answer: the test compares
    // whatever the plugin does with adapterKey.
    QTest::newRow("virtualcan: a name that is no channel is the first")
        << "virtualcan" << url + "can0" << url + "motor";
    QTest::newRow("virtualcan: another channel") << "virtualcan" << url + "can0" << url + "can1";
    QTest::newRow("virtualcan: a channel beyond the two is the first")
        << "virtualcan" << url + "can0" << url + "can7";
    QTest::newRow("virtualcan: upper case is no channel")
        << "virtualcan" << url + "can1" << url + "CAN1";
    QTest::newRow("virtualcan: localhost, which it does not reach") << "virtualcan" << url + "can0"
                                                                    << "tcp://localhost:%1/can0";
}

void TestCliGang::interfacesComparedAsThePluginReachesThem()
{
    if (!QCanBus::instance()->plugins().contains(QStringLiteral("virtualcan")))
        QSKIP("Qt's virtualcan plugin is not installed");
    QFETCH(QString, plugin);
    QFETCH(QString, first);
    QFETCH(QString, second);
    // A port of the test's own, where no other bus runs; one for every row, since the plugin
    // starts its server once in a process.
    static const quint16 port = [] {
        QTcpServer probe;
        return probe.listen(QHostAddress::LocalHost) ? probe.serverPort() : quint16(0);
    }();
    QVERIFY(port);
    // Fills the %1 placeholder in both interface strings.
    first = first.arg(port);
    second = second.arg(port);
    // The plugin itself says whether the two reach one bus: a frame from one arrives at the
    // other. Those that do arrive within moments; a device that does not connect in seconds
    // reaches nothing.
    std::unique_ptr<QCanBusDevice> a(QCanBus::instance()->createDevice(plugin, first));
    std::unique_ptr<QCanBusDevice> b(QCanBus::instance()->createDevice(plugin, second));
    QVERIFY(a && b);
    QVERIFY(a->connectDevice());
    // The first device must connect within 10 s, since every row relies on its server.
    QTRY_COMPARE_WITH_TIMEOUT(a->state(), QCanBusDevice::ConnectedState, 10000);
    // The second connect's result goes unchecked: a device that cannot connect simply counts as
    // reaching nothing.
    b->connectDevice();
    bool arrived = false;
    if (QTest::qWaitFor([&] { return b->state() == QCanBusDevice::ConnectedState; }, 3000)) {
        // Sent again until it arrives: the server learns of a device a moment after it connects.
        arrived = QTest::qWaitFor(
            [&] {
                // The same frame with ID 0x123 and two bytes is written again on every poll until
                // one shows up at b or 3 s pass.
                a->writeFrame(QCanBusFrame(0x123, QByteArray("ab")));
                return b->framesAvailable() > 0;
            },
            3000);
    }
    // The CLI's adapter key must agree with the plugin: equal keys exactly when a frame crossed
    // from one device to the other.
    QCOMPARE(CanAdapters::adapterKey(plugin, first) == CanAdapters::adapterKey(plugin, second),
             arrived);
}

// Runs the tests under a QCoreApplication, with no GUI.
QTEST_GUILESS_MAIN(TestCliGang)
#include "tst_cligang.moc"
