#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>

// zel-cli and zel-motor-sim as processes of a test.

struct CliRun
{
    int exitCode = -1; // -2: crashed
    QString out;
    QString err;
};

// Waits for a started program (at most a minute; killed after that) and takes its exit code and
// output.
CliRun finishRun(QProcess &process);
// Exit code, standard output and standard error, for a failed check's message.
QString describe(const CliRun &run);

// zel-motor-sim (`program`) on a virtualcan bus of its own, at a free port; it opens the bus
// first, so it hosts it. The interface to reach it on, or an empty one when it did not come up.
QString startMotorProcess(const QString &program, QProcess &motor, const QStringList &args);
