// zel-cli's CAN trace: the trace command recording the simulated motor's bus, --trace around a
// flash and a parameter read, what is refused before anything starts, a trace that cannot be
// written after the job, and a recording ended by Ctrl-C that is still saved.
#include "clienvironment.h"
#include "cliprocess.h"
#include "clisession.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>

namespace {

const QString Examples = QStringLiteral(ZEL_EXAMPLES_DIR);

using Run = CliRun;

Run runCli(const QStringList &args)
{
    QProcess cli;
    cli.setProcessEnvironment(cliTestEnvironment());
    cli.start(QStringLiteral(ZEL_CLI_PATH), args);
    return finishRun(cli);
}

// The frames of a saved trace, one "Tx 012 000040" per frame, whatever the format.
QStringList framesIn(const QString &path)
{
    // An unreadable or missing file yields the single entry "(no file)" instead of an empty list,
    // so a later count or pattern check fails visibly.
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {QStringLiteral("(no file)")};
    QStringList frames;
    const QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));
    for (QString line : lines) {
        line = line.trimmed();
        // Skips blank lines, lines opening with ';' and the "time," line, so none of them is
        // counted as a frame.
        if (line.isEmpty() || line.startsWith(QLatin1Char(';')) || line.startsWith("time,"))
            continue;
        if (path.endsWith(QLatin1String(".log"))) {
            // (time) interface id#data: candump has no direction.
            const QString frame = line.section(QLatin1Char(' '), 2);
            // The direction slot is always "--" for .log files, so "^Tx " and "^Rx " patterns
            // never match candump traces.
            frames << QStringLiteral("-- %1 %2")
                          .arg(frame.section(QLatin1Char('#'), 0, 0),
                               frame.section(QLatin1Char('#'), 1));
        } else if (path.endsWith(QLatin1String(".trc"))) {
            // Empty parts are dropped so that runs of padding spaces do not shift the column
            // indexes.
            const QStringList c = line.split(QLatin1Char(' '), Qt::SkipEmptyParts);
            // Column 5 fills the direction slot and column 4 the id; columns 8 onward are joined
            // without spaces, so "00 12" becomes "0012".
            frames
                << QStringLiteral("%1 %2 %3").arg(c.value(5), c.value(4), c.mid(8).join(QString()));
        } else {
            const QStringList c = line.split(QLatin1Char(','));
            // Column 1 is the direction; the id loses its first two characters, and the spaces
            // inside the data column are removed.
            frames << QStringLiteral("%1 %2 %3")
                          .arg(c.value(1), c.value(2).mid(2), c.value(5).remove(QLatin1Char(' ')));
        }
    }
    return frames;
}

} // namespace

class TestCliTrace : public QObject
{
    Q_OBJECT
private slots:
    void traceRecordsTheBus_data();
    void traceRecordsTheBus();
    void traceAroundACommand_data();
    void traceAroundACommand();
    void refusedBeforeAnythingStarts_data();
    void refusedBeforeAnythingStarts();
    void traceThatCannotBeWrittenAfterTheJob();
    void interruptedRecordingIsSaved();

private:
    // All tests share this one directory, and each data row writes to its own file name, so no
    // test reads another test's trace.
    QTemporaryDir m_dir;
};

void TestCliTrace::traceRecordsTheBus_data()
{
    QTest::addColumn<QString>("name");
    QTest::newRow("candump") << "bus.log";
    QTest::newRow("peak") << "bus.trc";
    QTest::newRow("csv") << "bus.csv";
}

void TestCliTrace::traceRecordsTheBus()
{
    QFETCH(QString, name);
    const QString path = m_dir.filePath(name);
    // The recording's length is what is asked for.
    const Run run = runCli({"trace", "--demo", "--duration", "0.6", "--output", path});
    QVERIFY2(run.exitCode == 0, qPrintable(describe(run)));
    const QStringList frames = framesIn(path);
    QVERIFY2(
        run.err.contains(QStringLiteral("%1 CAN frames saved to %2").arg(frames.size()).arg(path)),
        qPrintable(run.err));
    // The simulated motor announces itself and sends its telemetry; nothing is sent to it.
    QVERIFY2(frames.filter(QRegularExpression(QStringLiteral(" 1FFFFFFF 00120064$"))).size() >= 2,
             qPrintable(frames.join(QLatin1Char('\n'))));
    // The optional leading zero lets one pattern match the id whether a format writes it as "064"
    // or "0064".
    QVERIFY(frames.filter(QRegularExpression(QStringLiteral(" (0)?064 "))).size() >= 2);
    // Only a recording with no Tx lines passes; for .log traces this holds trivially because every
    // direction is "--".
    QVERIFY(frames.filter(QRegularExpression(QStringLiteral("^Tx "))).isEmpty());
    // The saved message is checked on stderr, and stdout must stay empty for a recording.
    QVERIFY(run.out.isEmpty());
}

void TestCliTrace::traceAroundACommand_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("minimumBlockFrames"); // pieces of bootloader blocks sent on 0x100
    QTest::newRow("flash, csv") << QStringList{"flash", "--demo", Examples + "/sample-firmware.zff"}
                                << "flash.csv" << 400;
    QTest::newRow("flash, peak") << QStringList{"flash", "--demo",
                                                Examples + "/sample-firmware.zff"}
                                 << "flash.trc" << 400;
    QTest::newRow("params read, csv")
        << QStringList{"params", "read", "--demo", Examples + "/motor-parameters.zfs"}
        << "params.csv" << 20;
}

void TestCliTrace::traceAroundACommand()
{
    QFETCH(QStringList, args);
    QFETCH(QString, name);
    QFETCH(int, minimumBlockFrames);
    const QString path = m_dir.filePath(name);
    // --trace is appended after the command's own arguments, so the option is accepted at the end
    // of the command line.
    const Run run = runCli(args + QStringList{"--trace", path});
    QVERIFY2(run.exitCode == 0, qPrintable(describe(run)));
    const QStringList frames = framesIn(path);
    // From the boot-mode request to the reset that sends the motor back to its application, in
    // both directions.
    const int request = frames.indexOf(QRegularExpression(QStringLiteral("^Tx (0)?012 000040$")));
    QVERIFY2(request >= 0, qPrintable(frames.join(QLatin1Char('\n'))));
    QVERIFY(frames.filter(QRegularExpression(QStringLiteral("^Tx (0)?100 "))).size() >=
            minimumBlockFrames);
    // More than two replies on 0x101 show that frames received from the motor were recorded as
    // well as those sent.
    QVERIFY(frames.filter(QRegularExpression(QStringLiteral("^Rx (0)?101 "))).size() > 2);
    QVERIFY2(
        run.err.contains(QStringLiteral("%1 CAN frames saved to %2").arg(frames.size()).arg(path)),
        qPrintable(run.err));
    // Indexes of lists take whole-string matches.
    QVERIFY(frames.lastIndexOf(QRegularExpression(QStringLiteral("Tx (0)?100 .*"))) > request);
}

void TestCliTrace::refusedBeforeAnythingStarts_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("said");
    const QString zff = Examples + "/sample-firmware.zff";
    QTest::newRow("trace: no output") << QStringList{"trace", "--demo"} << "needs --output FILE";
    QTest::newRow("trace: unknown suffix")
        << QStringList{"trace", "--demo", "--output", "bus.txt"} << "name ends in .log";
    // This row has no --demo, so the duration check alone must refuse it before any bus is opened.
    QTest::newRow("trace: no time") << QStringList{"trace", "--duration", "0", "--output", "a.log"}
                                    << "--duration takes seconds";
    QTest::newRow("trace: not a number")
        << QStringList{"trace", "--duration", "ten", "--output", "a.log"} << "--duration takes";
    QTest::newRow("flash: missing folder")
        << QStringList{"flash", "--demo", zff, "--trace", "/nonexistent-folder/flash.log"}
        << "cannot be written into";
    QTest::newRow("params: unknown suffix")
        << QStringList{"params",  "read", "--demo", Examples + "/motor-parameters.zfs",
                       "--trace", "p.txt"}
        << "name ends in .log";
    QTest::newRow("history takes no trace")
        << QStringList{"history", "--trace", "history.log"}
        << "unknown option --trace; history takes --format";
}

void TestCliTrace::refusedBeforeAnythingStarts()
{
    QFETCH(QStringList, args);
    QFETCH(QString, said);
    const Run run = runCli(args);
    // Every refusal, whatever its cause, ends with the same UsageError exit code.
    QCOMPARE(run.exitCode, int(UsageError));
    QVERIFY2(run.err.contains(said), qPrintable(run.err));
    // Refused before the motor was reached: no firmware went anywhere.
    QVERIFY2(!run.err.contains(QLatin1String("Downloading")), qPrintable(run.err));
    QVERIFY(run.out.isEmpty());
}

void TestCliTrace::traceThatCannotBeWrittenAfterTheJob()
{
    // A name taken by a folder: found out only when the trace is written, after the job.
    const QString taken = m_dir.filePath(QStringLiteral("taken.csv"));
    // A directory now sits at the trace's file name, so the job runs, but writing the trace
    // afterwards must fail.
    QVERIFY(QDir().mkpath(taken));
    const Run run = runCli({"params", "read", "--demo", "--format", "csv",
                            Examples + "/motor-parameters.zfs", "--trace", taken});
    // OutputLost, rather than success, is returned even though the parameter read itself
    // completed.
    QCOMPARE(run.exitCode, int(OutputLost));
    QVERIFY2(run.err.contains(QStringLiteral("the CAN trace could not be written to ") + taken),
             qPrintable(run.err));
    // The job's own result is there all the same.
    QVERIFY(run.out.startsWith(QLatin1String("key,name,unit,on_motor,range\n")));
}

void TestCliTrace::interruptedRecordingIsSaved()
{
#ifndef Q_OS_UNIX
    QSKIP("Ctrl-C reaches zel-cli as SIGINT on Unix only");
#else
    const QString path = m_dir.filePath(QStringLiteral("cut.log"));
    QProcess cli;
    cli.setProcessEnvironment(cliTestEnvironment());
    cli.start(QStringLiteral(ZEL_CLI_PATH),
              {"trace", "--demo", "--duration", "60", "--output", path});
    // A fixed duration of 60 seconds means only the signal can end the run within the test's
    // timeouts.
    QVERIFY(cli.waitForStarted(10000));
    QByteArray err;
    // The macro re-evaluates its expression while polling, so each pass appends newly arrived
    // stderr to err; SIGINT is therefore sent only once "recording" has appeared.
    QTRY_VERIFY_WITH_TIMEOUT((err += cli.readAllStandardError()).contains("recording"), 20000);
    ::kill(pid_t(cli.processId()), SIGINT);
    // Waiting here gives the CLI time to write the trace after the signal before the results are
    // checked.
    QVERIFY(cli.waitForFinished(10000));
    // Stderr is read again after exit, since the saved message is printed after the last poll
    // above.
    err += cli.readAllStandardError();
    // NormalExit shows that the CLI handled SIGINT and returned its own code, rather than being
    // terminated by the signal.
    QCOMPARE(cli.exitStatus(), QProcess::NormalExit);
    QVERIFY2(cli.exitCode() == Interrupted, err.constData());
    // A message naming the file, and the file itself, must both be present even though the
    // recording was cut short.
    QVERIFY2(err.contains(" CAN frames saved to " + path.toUtf8()), err.constData());
    QVERIFY(QFile::exists(path));
#endif
}

// The test runs with a QCoreApplication and no GUI, which is enough for QProcess and
// QTemporaryDir.
QTEST_GUILESS_MAIN(TestCliTrace)
#include "tst_clitrace.moc"
