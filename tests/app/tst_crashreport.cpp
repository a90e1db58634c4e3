/*
 * Tests the crash reporter in two ways. Its pure formatting functions (_exceptionName,
 * _demangledLocation, _stackLine) are checked row by row against data tables. Whole crashes are
 * checked by running the helper program as a child process and reading the log files and stdout it
 * leaves behind. Before each test, init copies the helper into a fresh temporary folder, so a
 * tools/addr2line written by writeTool sits beside that copy and is the one the reporter finds.
 * runHelper starts the copy with a chosen PATH and HOME and splits its stdout into lines, logs
 * lists the files in a log folder, and checkReport checks the fixed header and keeps the file's
 * lines in m_logLines for the body checks that follow.
 */
#include "crashreport.h"

#include <QtTest>

#include <memory>

// The crash reporter: its platform-neutral parts directly, and whole crashes through a helper
// program (copied into a fresh folder per test, so a tools/ folder beside it is the test's own)
// that installs the reporter and crashes on purpose.
class TestCrashReport : public QObject
{
    Q_OBJECT
private slots:
    // Runs before every test function, so each test gets its own QTemporaryDir; replacing the
    // unique_ptr deletes the previous folder and everything the last test wrote there.
    void init();

    void exceptionName_data();
    void exceptionName();
    void demangledLocation_data();
    void demangledLocation();
    void stackLine_data();
    void stackLine();

    void crash_data();
    void crash();
    void stackOverflow();
    void defaultFolder();
    void toolMissing_data();
    void toolMissing();
    void toolBesideProgramFirst();
    void walkTimeLimit();
    void logNotWritten_data();
    void logNotWritten();
    void faultInsideReport_data();
    void faultInsideReport();
    void firstAction_data();
    void firstAction();

private:
    // The outcome of one helper run. When the helper does not end in time, only errors is set and
    // status stays NormalExit, so every crash check fails and prints that text.
    struct Run
    {
        QProcess::ExitStatus status = QProcess::NormalExit;
        QStringList callbacks; // "callback ..." lines on stdout
        QStringList output;    // every line on stdout
        QString errors;
    };
    // Inherited keeps the test's own PATH; Empty sets PATH to an empty string, so no addr2line can
    // be found through it and only a tools folder beside the helper remains.
    enum class Path { Inherited, Empty };
    Run runHelper(const QStringList &args, Path path = Path::Inherited,
                  const QString &home = QString());
    QStringList logs(const QString &folder) const;
    void writeTool(const QByteArray &script, QFile::Permissions permissions);
    void checkReport(const QString &logFile, const QString &name);

    // Owns the per-test folder holding the helper copy, its tools folder, the logs folder and any
    // home folder made for a test.
    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_helper;
    // The log folder passed to the helper in most tests; it does not exist before the run, so the
    // reporter itself has to make it.
    QString m_logDir;
    // Filled by checkReport. Its last element is empty because the file ends in a line feed, which
    // is why bodies are taken as mid(5, size - 6).
    QStringList m_logLines;
};

namespace {
// Captures the frame number, the address as 16 lowercase hex digits, and the location; "[0]
// 0x0000000000004a2f main at main.cpp:20" gives 0, 0000000000004a2f and "main at main.cpp:20".
const QRegularExpression StackLine(QStringLiteral("^\\[(\\d+)\\] 0x([0-9a-f]{16}) (.*)$"));
// Eight digits, a dash, six digits, then " flash Crash.log", as in "20261205-174455 flash
// Crash.log".
const QRegularExpression FileName(QStringLiteral("^\\d{8}-\\d{6} flash Crash\\.log$"));
// The indented command line written under a frame whose tool run failed; it captures the folder
// holding tools, the file given with -e, and the address.
const QRegularExpression
    ToolLine(QStringLiteral("^   (.*)/tools/addr2line -f -p -s -e (\\S+) 0x([0-9a-f]{16})$"));
const char TimeLimitNote[] = "* Not symbolised: the time for the stack trace ran out";

// Returns an empty list when the file cannot be opened, which then fails checkReport's size check.
// split keeps the empty string after the final line feed.
QStringList readLines(const QString &fileName)
{
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return {};
    return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));
}

} // namespace

void TestCrashReport::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    m_helper = m_dir->filePath(QStringLiteral("zel-crash-helper"));
    // Copying rather than running the helper in place is what makes a tools folder beside it
    // belong to this test alone.
    QVERIFY(QFile::copy(QStringLiteral(ZEL_CRASH_HELPER), m_helper));
    m_logDir = m_dir->filePath(QStringLiteral("logs"));
    // Cleared so that a test failing before checkReport never sees an earlier test's lines.
    m_logLines.clear();
}

TestCrashReport::Run TestCrashReport::runHelper(const QStringList &args, Path path,
                                                const QString &home)
{
    // Starts from the test's own environment. HOME and XDG_CONFIG_HOME are replaced only when a
    // home is given, so the default log folder lands inside the temporary folder.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    if (path == Path::Empty)
        env.insert(QStringLiteral("PATH"), QString());
    if (!home.isEmpty()) {
        env.insert(QStringLiteral("HOME"), home);
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/.config"));
    }
    QProcess process;
    process.setProcessEnvironment(env);
    process.start(m_helper, args);
    Run run;
    // Two minutes at most; past that the helper is killed and waited on, so no child outlives the
    // test.
    if (!process.waitForFinished(120000)) {
        process.kill();
        process.waitForFinished();
        run.errors = QStringLiteral("helper did not end");
        return run;
    }
    run.status = process.exitStatus();
    // A "callback ..." line goes into both lists. Empty lines, including the one after the final
    // line feed, are dropped from output, so firstAction can compare output exactly.
    for (const QString &line : QString::fromUtf8(process.readAllStandardOutput()).split('\n')) {
        if (line.startsWith(QLatin1String("callback ")))
            run.callbacks.append(line);
        if (!line.isEmpty())
            run.output.append(line);
    }
    run.errors = QString::fromUtf8(process.readAllStandardError());
    return run;
}

// QDir::Files lists only files. A folder that was never made gives an empty list, so a run that
// wrote nothing fails the callers' count of one.
QStringList TestCrashReport::logs(const QString &folder) const
{
    QStringList out;
    for (const QString &name : QDir(folder).entryList(QDir::Files))
        out.append(folder + QLatin1Char('/') + name);
    return out;
}

// Puts a shell script at tools/addr2line beside the helper copy. Without an execute permission the
// file is there but cannot be run, which is the "tool not executable" case.
void TestCrashReport::writeTool(const QByteArray &script, QFile::Permissions permissions)
{
    QVERIFY(QDir(m_dir->path()).mkpath(QStringLiteral("tools")));
    QFile tool(m_dir->filePath(QStringLiteral("tools/addr2line")));
    QVERIFY(tool.open(QIODevice::WriteOnly));
    QVERIFY(tool.write(script) == script.size());
    tool.close();
    QVERIFY(tool.setPermissions(permissions));
}

// The header, the fault's name and the frames' form; leaves the lines in m_logLines.
void TestCrashReport::checkReport(const QString &logFile, const QString &name)
{
    // The header is five lines: "flash v", a date such as "05 Dec 2026 @ 17:44:55", an empty line,
    // the fault's name and another empty line. The frames start at index 5.
    QVERIFY2(FileName.match(QFileInfo(logFile).fileName()).hasMatch(), qPrintable(logFile));
    m_logLines = readLines(logFile);
    // More than six lines means at least one body line beyond the five header lines and the
    // trailing empty string.
    QVERIFY2(m_logLines.size() > 6, qPrintable(m_logLines.join('\n')));
    QCOMPARE(m_logLines.at(0), QStringLiteral("flash v"));
    QVERIFY2(QRegularExpression(QStringLiteral("^\\d\\d \\S+ \\d{4} @ \\d\\d:\\d\\d:\\d\\d$"))
                 .match(m_logLines.at(1))
                 .hasMatch(),
             qPrintable(m_logLines.at(1)));
    QCOMPARE(m_logLines.at(2), QString());
    QCOMPARE(m_logLines.at(3), name);
    QCOMPARE(m_logLines.at(4), QString());
    QCOMPARE(m_logLines.last(), QString()); // every line ends in a line feed
}

// Windows exception codes mapped to their names. Zero and the last two codes fall outside the
// table and must give "Unrecognized Exception". Rows are named by the code in eight uppercase hex
// digits, such as "0xC0000005".
void TestCrashReport::exceptionName_data()
{
    QTest::addColumn<quint32>("code");
    QTest::addColumn<QString>("name");
    const QList<QPair<quint32, const char *>> table{
        {0xC0000005, "EXCEPTION_ACCESS_VIOLATION"},
        {0xC000008C, "EXCEPTION_ARRAY_BOUNDS_EXCEEDED"},
        {0x80000003, "EXCEPTION_BREAKPOINT"},
        {0x80000002, "EXCEPTION_DATATYPE_MISALIGNMENT"},
        {0xC000008D, "EXCEPTION_FLT_DENORMAL_OPERAND"},
        {0xC000008E, "EXCEPTION_FLT_DIVIDE_BY_ZERO"},
        {0xC000008F, "EXCEPTION_FLT_INEXACT_RESULT"},
        {0xC0000090, "EXCEPTION_FLT_INVALID_OPERATION"},
        {0xC0000091, "EXCEPTION_FLT_OVERFLOW"},
        {0xC0000092, "EXCEPTION_FLT_STACK_CHECK"},
        {0xC0000093, "EXCEPTION_FLT_UNDERFLOW"},
        {0xC000001D, "EXCEPTION_ILLEGAL_INSTRUCTION"},
        {0xC0000006, "EXCEPTION_IN_PAGE_ERROR"},
        {0xC0000094, "EXCEPTION_INT_DIVIDE_BY_ZERO"},
        {0xC0000095, "EXCEPTION_INT_OVERFLOW"},
        {0xC0000026, "EXCEPTION_INVALID_DISPOSITION"},
        {0xC0000025, "EXCEPTION_NONCONTINUABLE_EXCEPTION"},
        {0xC0000096, "EXCEPTION_PRIV_INSTRUCTION"},
        {0x80000004, "EXCEPTION_SINGLE_STEP"},
        {0xC00000FD, "EXCEPTION_STACK_OVERFLOW"},
        {0x00000000, "Unrecognized Exception"},
        {0xC0000409, "Unrecognized Exception"}, // stack buffer overrun: not in the table
        {0xE06D7363, "Unrecognized Exception"}, // a C++ exception
    };
    for (const auto &row : table)
        QTest::addRow("0x%08X", row.first) << row.first << QString::fromLatin1(row.second);
}

void TestCrashReport::exceptionName()
{
    QFETCH(quint32, code);
    QFETCH(QString, name);
    QCOMPARE(CrashReport::_exceptionName(code), name);
}

// Read together, the rows say that the last word starting with _Z, running to the next blank, is
// demangled and every occurrence of it is replaced, while an earlier, different mangled name stays
// as it is.
void TestCrashReport::demangledLocation_data()
{
    QTest::addColumn<QString>("answer");
    QTest::addColumn<QString>("location");

    QTest::newRow("method") << "_ZN11FlashLoader22on_refresh_btn_clickedEv at flashloader.cpp:412"
                            << "FlashLoader::on_refresh_btn_clicked() at flashloader.cpp:412";
    QTest::newRow("name alone") << "_ZN5Crash9nullWriteEv"
                                << "Crash::nullWrite()";
    QTest::newRow("every occurrence") << "_Z3fooi at _Z3fooi"
                                      << "foo(int) at foo(int)";
    QTest::newRow("the last mangled name counts") << "_Z3fooi at x.cpp:3 _Z3barv"
                                                  << "_Z3fooi at x.cpp:3 bar()";
    // ":3" is part of the word here, so "_Z3fooi:3" fails to demangle and the answer is returned
    // unchanged.
    QTest::newRow("the name runs to the next blank") << "_Z3fooi:3 at x.cpp"
                                                     << "_Z3fooi:3 at x.cpp";
    QTest::newRow("plain C name") << "main at main.cpp:20"
                                  << "main at main.cpp:20";
    QTest::newRow("not demangled") << "_Zgarbage at x.cpp:1"
                                   << "_Zgarbage at x.cpp:1";
    QTest::newRow("unknown") << "?? ??:0"
                             << "?? ??:0";
    QTest::newRow("empty") << QString() << QString();
    // The block's last _Z word is a bare "_Z", which does not demangle, so the whole block passes
    // through with its line feeds intact.
    QTest::newRow("error block")
        << "* Error running command\n   /opt/flash/tools/addr2line -f -p -s -e _Z 0x1\n   gone"
        << "* Error running command\n   /opt/flash/tools/addr2line -f -p -s -e _Z 0x1\n   gone";
}

void TestCrashReport::demangledLocation()
{
    QFETCH(QString, answer);
    QFETCH(QString, location);
    QCOMPARE(CrashReport::_demangledLocation(answer), location);
}

// The frame number goes in brackets, then the address as 0x and 16 lowercase zero-padded digits,
// then a blank and the location. An empty location still leaves the blank.
void TestCrashReport::stackLine_data()
{
    QTest::addColumn<int>("frame");
    QTest::addColumn<quint64>("address");
    QTest::addColumn<QString>("location");
    QTest::addColumn<QString>("line");

    QTest::newRow("small address") << 0 << quint64(0x4a2f) << "main at main.cpp:20"
                                   << "[0] 0x0000000000004a2f main at main.cpp:20";
    QTest::newRow("full width") << 12 << quint64(0xFFFFFFFFFFFFFFFFull) << "x"
                                << "[12] 0xffffffffffffffff x";
    QTest::newRow("empty location")
        << 3 << quint64(0x7f0012345678) << QString() << "[3] 0x00007f0012345678 ";
}

void TestCrashReport::stackLine()
{
    QFETCH(int, frame);
    QFETCH(quint64, address);
    QFETCH(QString, location);
    QFETCH(QString, line);
    QCOMPARE(CrashReport::_stackLine(frame, address, location), line);
}

// Rows add the fault the helper is asked for, the name expected in the header, and a function that
// some frame must name.
void TestCrashReport::crash_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("function");

    QTest::newRow("null write") << "null-write"
                                << "SIGSEGV"
                                << "Crash::nullWrite()";
    QTest::newRow("abort") << "abort"
                           << "SIGABRT"
                           << "Crash::abortNow()";
#if defined(__x86_64__) || defined(__i386__)
    QTest::newRow("divide by zero") << "divide-by-zero"
                                    << "SIGFPE"
                                    << "Crash::divideByZero()";
    QTest::newRow("illegal instruction") << "trap"
                                         << "SIGILL"
                                         << "Crash::trap()";
#endif
    // The helper's thread runs Crash::nullWrite, so the same function must show up in the frames
    // of the crashed thread.
    QTest::newRow("second thread") << "thread-null-write"
                                   << "SIGSEGV"
                                   << "Crash::nullWrite()";
}

void TestCrashReport::crash()
{
    QFETCH(QString, fault);
    QFETCH(QString, name);
    QFETCH(QString, function);

    const Run run = runHelper({fault, m_logDir});
    // CrashExit shows that the reporter let the signal end the process after writing the log.
    QVERIFY2(run.status == QProcess::CrashExit, qPrintable(run.errors));
    const QStringList files = logs(m_logDir);
    QCOMPARE(files.size(), 1);
    QCOMPARE(run.callbacks, QStringList{"callback true " + files.first()});
    checkReport(files.first(), name);
    // QCOMPARE and QVERIFY inside checkReport return only from checkReport, so the test asks
    // whether it failed before indexing lines that may not be there.
    if (QTest::currentTestFailed())
        return;

    // Drops the five header lines and the trailing empty string; with nine lines, the body is
    // indices 5 to 7, that is three frames.
    const QStringList body = m_logLines.mid(5, m_logLines.size() - 6);
    QVERIFY2(body.size() >= 2, qPrintable(body.join('\n')));
    bool named = false;
    for (int i = 0; i < body.size(); ++i) {
        const QRegularExpressionMatch match = StackLine.match(body.at(i));
        QVERIFY2(match.hasMatch(), qPrintable(body.at(i)));
        // Frames must be numbered 0, 1, 2 and so on, in the order the log lists them.
        QCOMPARE(match.captured(1).toInt(), i);
        named = named || match.captured(3).contains(function);
        QVERIFY2(!match.captured(3).contains(QLatin1String("* Error")), qPrintable(body.at(i)));
    }
    QVERIFY2(named, qPrintable(body.join('\n')));
    // No "_ZN5Crash" left means every name in namespace Crash was demangled.
    QVERIFY2(!body.join('\n').contains(QLatin1String("_ZN5Crash")), qPrintable(body.join('\n')));
    // The walk starts at the fault, not in the handler.
    QVERIFY2(!body.join('\n').contains(QLatin1String("CrashReport::")),
             qPrintable(body.join('\n')));
}

void TestCrashReport::stackOverflow()
{
    const Run run = runHelper({QStringLiteral("stack-overflow"), m_logDir});
    QVERIFY2(run.status == QProcess::CrashExit, qPrintable(run.errors));
    const QStringList files = logs(m_logDir);
    QCOMPARE(files.size(), 1);
    QCOMPARE(run.callbacks, QStringList{"callback true " + files.first()});
    // A stack overflow gets its own name in the header, and its body differs from the numbered
    // frames checked in crash.
    checkReport(files.first(), QStringLiteral("SIGSEGV (stack overflow)"));
    if (QTest::currentTestFailed())
        return;
    // One location, the faulting instruction's, as the tool gives it: no number, no address.
    QCOMPARE(m_logLines.size(), 7);
    // Seven lines means five header lines, one location and the trailing empty string.
    QVERIFY2(m_logLines.at(5).contains(QLatin1String("recurse")), qPrintable(m_logLines.at(5)));
    QVERIFY(!m_logLines.at(5).startsWith(QLatin1Char('[')));
}

void TestCrashReport::defaultFolder()
{
    // A fresh home inside the temporary folder, so the default folder is made under it and not in
    // the home of whoever runs the tests.
    const QString home = m_dir->filePath(QStringLiteral("home"));
    QVERIFY(QDir().mkpath(home));
    // An empty second argument asks the helper for the default log folder.
    const Run run = runHelper({QStringLiteral("null-write"), QString()}, Path::Inherited, home);
    QVERIFY2(run.status == QProcess::CrashExit, qPrintable(run.errors));
    const QStringList files = logs(home + QStringLiteral("/Desktop/flash Crash Logs"));
    QCOMPARE(files.size(), 1);
    QVERIFY2(FileName.match(QFileInfo(files.first()).fileName()).hasMatch(),
             qPrintable(files.first()));
    QCOMPARE(run.callbacks, QStringList{"callback true " + files.first()});
}

void TestCrashReport::toolMissing_data()
{
    // Either no tool can be found at all (empty PATH, no tools folder), or tools/addr2line exists
    // but cannot be executed.
    QTest::addColumn<bool>("toolFile");
    QTest::newRow("no tool anywhere") << false;
    QTest::newRow("tool not executable") << true;
}

void TestCrashReport::toolMissing()
{
    QFETCH(bool, toolFile);
    if (toolFile)
        writeTool("#!/bin/sh\necho never\n", QFile::ReadOwner | QFile::WriteOwner);

    const Run run = runHelper({QStringLiteral("null-write"), m_logDir}, Path::Empty);
    QVERIFY2(run.status == QProcess::CrashExit, qPrintable(run.errors));
    const QStringList files = logs(m_logDir);
    QCOMPARE(files.size(), 1);
    QCOMPARE(run.callbacks, QStringList{"callback true " + files.first()});
    checkReport(files.first(), QStringLiteral("SIGSEGV"));
    if (QTest::currentTestFailed())
        return;

    // Every frame: its stack line, then the command and the error, each indented by three blanks.
    const QStringList body = m_logLines.mid(5, m_logLines.size() - 6);
    // Three lines per frame and at least two frames; with nine body lines, frames 0, 1 and 2 start
    // at indices 0, 3 and 6, so the frame number is i / 3.
    QVERIFY2(body.size() >= 6 && body.size() % 3 == 0, qPrintable(body.join('\n')));
    for (int i = 0; i < body.size(); i += 3) {
        const QRegularExpressionMatch frame = StackLine.match(body.at(i));
        QVERIFY2(frame.hasMatch(), qPrintable(body.at(i)));
        QCOMPARE(frame.captured(1).toInt(), i / 3);
        QCOMPARE(frame.captured(3), QStringLiteral("* Error running command"));
        const QRegularExpressionMatch command = ToolLine.match(body.at(i + 1));
        QVERIFY2(command.hasMatch(), qPrintable(body.at(i + 1)));
        // The command names the tools folder beside the helper copy, so that is where the reporter
        // looked.
        QCOMPARE(command.captured(1), m_dir->path());
        QVERIFY2(body.at(i + 2).startsWith(QLatin1String("   ")) && body.at(i + 2).size() > 3,
                 qPrintable(body.at(i + 2)));
    }
    // The faulting frame lies in the program itself.
    QCOMPARE(ToolLine.match(body.at(1)).captured(2), m_helper);
}

void TestCrashReport::toolBesideProgramFirst()
{
    // Answers with what it was asked, although the real tool is on the PATH.
    writeTool("#!/bin/sh\necho \"tools $*\"\n", QFile::ReadOwner | QFile::ExeOwner);

    const Run run = runHelper({QStringLiteral("null-write"), m_logDir});
    QVERIFY2(run.status == QProcess::CrashExit, qPrintable(run.errors));
    const QStringList files = logs(m_logDir);
    QCOMPARE(files.size(), 1);
    checkReport(files.first(), QStringLiteral("SIGSEGV"));
    if (QTest::currentTestFailed())
        return;
    const QRegularExpressionMatch frame = StackLine.match(m_logLines.at(5));
    QVERIFY2(frame.hasMatch(), qPrintable(m_logLines.at(5)));
    // Split on blanks the answer reads "tools", "-f", "-p", "-s", "-e", the helper's path, then
    // the address.
    const QStringList answer = frame.captured(3).split(QLatin1Char(' '));
    QCOMPARE(answer.mid(0, 6), QStringList({"tools", "-f", "-p", "-s", "-e", m_helper}));
    // The tool gets the address inside the program's file, the log the address in memory.
    bool ok = false;
    // value(6) gives an empty string when the answer is short, which leaves ok false. mid(2) drops
    // the "0x" before parsing as hex.
    const quint64 fileAddress = answer.value(6).mid(2).toULongLong(&ok, 16);
    QVERIFY(ok);
    // The address the tool was given must fall inside the helper's file size, while the address
    // logged for the frame must be larger.
    QVERIFY2(fileAddress < quint64(QFileInfo(m_helper).size()), qPrintable(answer.value(6)));
    QVERIFY(frame.captured(2).toULongLong(nullptr, 16) > fileAddress);
}

void TestCrashReport::walkTimeLimit()
{
    // A tool that never answers: the first frame's run uses up the walk's time, and the frames
    // after it are left unsymbolised rather than waited for one by one.
    writeTool("#!/bin/sh\nexec sleep 60\n", QFile::ReadOwner | QFile::ExeOwner);

    // walk-limit=1000 makes the helper call setStackTraceTimeLimit with 1000.
    const Run run = runHelper({QStringLiteral("null-write"), m_logDir, "walk-limit=1000"});
    QVERIFY2(run.status == QProcess::CrashExit, qPrintable(run.errors));
    const QStringList files = logs(m_logDir);
    QCOMPARE(files.size(), 1);
    QCOMPARE(run.callbacks, QStringList{"callback true " + files.first()});
    checkReport(files.first(), QStringLiteral("SIGSEGV"));
    if (QTest::currentTestFailed())
        return;

    const QStringList body = m_logLines.mid(5, m_logLines.size() - 6);
    // Frame 0 takes three lines for its error block, and at least two more frames follow it.
    QVERIFY2(body.size() >= 5, qPrintable(body.join('\n')));
    QCOMPARE(StackLine.match(body.at(0)).captured(3), QStringLiteral("* Error running command"));
    QVERIFY2(ToolLine.match(body.at(1)).hasMatch(), qPrintable(body.at(1)));
    // rest starts after frame 0's three lines, so rest[i] is frame i + 1 and carries only the
    // note.
    const QStringList rest = body.mid(3);
    for (int i = 0; i < rest.size(); ++i) {
        const QRegularExpressionMatch frame = StackLine.match(rest.at(i));
        QVERIFY2(frame.hasMatch(), qPrintable(rest.at(i)));
        QCOMPARE(frame.captured(1).toInt(), i + 1);
        QCOMPARE(frame.captured(3), QString::fromLatin1(TimeLimitNote));
    }
}

void TestCrashReport::logNotWritten_data()
{
    // Two ways for the log to fail: the folder's path runs through a regular file, or the folder
    // can be made but every write fails.
    QTest::addColumn<bool>("folderUnderFile");
    QTest::newRow("folder cannot be made") << true;
    QTest::newRow("writes fail") << false;
}

void TestCrashReport::logNotWritten()
{
    QFETCH(bool, folderUnderFile);

    QString folder = m_logDir;
    QStringList args{QStringLiteral("null-write")};
    if (folderUnderFile) {
        // A regular file where a folder should be: no one, root included, can make the folder.
        QFile blocker(m_dir->filePath(QStringLiteral("blocker")));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        folder = blocker.fileName() + QStringLiteral("/logs");
        args << folder;
    } else {
        // no-file-space makes the helper set its file size limit to zero and ignore SIGXFSZ, so a
        // write fails with an error instead of ending the process.
        args << folder << QStringLiteral("no-file-space");
    }

    const Run run = runHelper(args);
    QVERIFY2(run.status == QProcess::CrashExit, qPrintable(run.errors));
    QCOMPARE(run.callbacks.size(), 1);
    // The callback reports false and still names the path it tried: the folder, a slash, and a
    // name matching FileName.
    const QString prefix = "callback false " + folder + QLatin1Char('/');
    QVERIFY2(run.callbacks.first().startsWith(prefix), qPrintable(run.callbacks.first()));
    QVERIFY2(FileName.match(run.callbacks.first().mid(prefix.size())).hasMatch(),
             qPrintable(run.callbacks.first()));
}

void TestCrashReport::faultInsideReport_data()
{
    // callback-segv raises SIGSEGV again inside the callback; callback-abort raises SIGABRT there
    // instead.
    QTest::addColumn<QString>("callbackFault");
    QTest::newRow("same signal") << "callback-segv";
    QTest::newRow("other signal") << "callback-abort";
}

void TestCrashReport::faultInsideReport()
{
    QFETCH(QString, callbackFault);

    // The null write is reported, and then the callback faults once it has printed its line.
    const Run run = runHelper({QStringLiteral("null-write"), m_logDir, callbackFault});
    QVERIFY2(run.status == QProcess::CrashExit, qPrintable(run.errors));
    // The first report alone: a second one would call back again.
    const QStringList files = logs(m_logDir);
    QCOMPARE(files.size(), 1);
    QCOMPARE(run.callbacks, QStringList{"callback true " + files.first()});
    // The header still names the first fault, not the one raised inside the callback.
    checkReport(files.first(), QStringLiteral("SIGSEGV"));
}

void TestCrashReport::firstAction_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QString>("option");
    QTest::addColumn<QString>("name");

    // An empty option adds nothing to the helper's arguments. Each row's name is the header
    // expected for that fault.
    QTest::newRow("null write") << "null-write" << QString() << "SIGSEGV";
    QTest::newRow("abort") << "abort" << QString() << "SIGABRT";
    QTest::newRow("second thread") << "thread-null-write" << QString() << "SIGSEGV";
    QTest::newRow("stack overflow") << "stack-overflow" << QString() << "SIGSEGV (stack overflow)";
    // The handler is entered a second time; the action is not run again.
    QTest::newRow("fault inside report") << "null-write"
                                         << "callback-segv"
                                         << "SIGSEGV";
}

void TestCrashReport::firstAction()
{
    QFETCH(QString, fault);
    QFETCH(QString, option);
    QFETCH(QString, name);

    // first-action makes the helper print "before-log" or "after-log", depending on whether the
    // log folder already exists when the action runs.
    QStringList args{fault, m_logDir, QStringLiteral("first-action")};
    if (!option.isEmpty())
        args << option;
    const Run run = runHelper(args);
    QVERIFY2(run.status == QProcess::CrashExit, qPrintable(run.errors));
    const QStringList files = logs(m_logDir);
    QCOMPARE(files.size(), 1);
    // Once, and before the log's folder was made: ahead of everything else the report does.
    QCOMPARE(run.output,
             QStringList({"first-action before-log", "callback true " + files.first()}));
    checkReport(files.first(), name);
}

// QTEST_GUILESS_MAIN uses QCoreApplication, since these tests only start processes and read files.
QTEST_GUILESS_MAIN(TestCrashReport)
#include "tst_crashreport.moc"
