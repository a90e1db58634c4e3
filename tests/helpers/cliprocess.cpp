#include "cliprocess.h"

#include "clienvironment.h"

#include <QDeadlineTimer>
#include <QTcpServer>

CliRun finishRun(QProcess &process)
{
    CliRun run;
    if (!process.waitForStarted(10000) || !process.waitForFinished(60000)) {
        process.kill();
        process.waitForFinished();
        run.err = QStringLiteral("(the program did not finish) ") + process.readAllStandardError();
        return run;
    }
    run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -2;
    run.out = QString::fromUtf8(process.readAllStandardOutput());
    run.err = QString::fromUtf8(process.readAllStandardError());
    return run;
}

QString describe(const CliRun &run)
{
    return QStringLiteral("exit %1\nstdout:\n%2\nstderr:\n%3")
        .arg(run.exitCode)
        .arg(run.out, run.err);
}

QString startMotorProcess(const QString &program, QProcess &motor, const QStringList &args)
{
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost, 0))
        return QString();
    const QString iface = QStringLiteral("tcp://127.0.0.1:%1/can0").arg(probe.serverPort());
    probe.close();
    motor.setProcessEnvironment(cliTestEnvironment());
    motor.start(program, QStringList{"--plugin", "virtualcan", "--interface", iface} + args);
    QByteArray started;
    QDeadlineTimer deadline(10000);
    while (!started.contains("running") && !deadline.hasExpired() &&
           motor.state() != QProcess::NotRunning) {
        motor.waitForReadyRead(int(qMax<qint64>(1, deadline.remainingTime())));
        started += motor.readAllStandardOutput();
    }
    return started.contains("running") ? iface : QString();
}
