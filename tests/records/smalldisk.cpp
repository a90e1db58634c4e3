#include "smalldisk.h"

#include <QProcess>
#include <QTemporaryDir>

namespace SmallDisk {

Run run(const QString &mountPoint, int kib, const QString &script, const QStringList &args,
        const QProcessEnvironment &environment)
{
    QProcessEnvironment env = environment;
    env.insert(QStringLiteral("DISK"), mountPoint);
    QProcess p;
    p.setProcessEnvironment(env);
    // Mapped to root in a user namespace of its own, any user may mount a tmpfs there.
    p.start(QStringLiteral("unshare"),
            QStringList{
                QStringLiteral("--user"), QStringLiteral("--map-root-user"),
                QStringLiteral("--mount"), QStringLiteral("/bin/sh"), QStringLiteral("-c"),
                QStringLiteral("mount -t tmpfs -o size=%1k tmpfs \"$DISK\" || exit 97\n").arg(kib) +
                    script,
                QStringLiteral("sh")} +
                args);
    Run result;
    result.started = p.waitForStarted(10000);
    if (!result.started)
        return result;
    if (!p.waitForFinished(120000)) {
        p.kill();
        p.waitForFinished();
    }
    result.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -2;
    result.out = p.readAllStandardOutput();
    result.err = p.readAllStandardError();
    return result;
}

bool available(QString *why)
{
    QTemporaryDir dir;
    const Run probe = run(dir.path(), 64, QStringLiteral("true"), {});
    if (probe.started && probe.exitCode == 0)
        return true;
    if (why)
        *why = probe.started ? QStringLiteral("no tmpfs in a user namespace here: %1")
                                   .arg(QString::fromLocal8Bit(probe.err).trimmed())
                             : QStringLiteral("unshare (util-linux) is not installed");
    return false;
}

} // namespace SmallDisk
