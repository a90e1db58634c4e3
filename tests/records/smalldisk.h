#pragma once

#include <QByteArray>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

// A disk that really fills up: a shell script runs in a mount namespace of its own where
// `mountPoint` (an existing, empty folder) is a fresh tmpfs of `kib` KiB, so that writes beyond
// it fail with the system's "no space left on device", as on a full disk. The disk goes with
// the script. The script finds the folder in $DISK and its arguments in $1, $2, ...
namespace SmallDisk {

struct Run
{
    bool started = false;
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

// Whether such a disk can be made here (unshare and tmpfs in a user namespace); why not if not.
bool available(QString *why);
Run run(const QString &mountPoint, int kib, const QString &script, const QStringList &args,
        const QProcessEnvironment &environment = QProcessEnvironment::systemEnvironment());

} // namespace SmallDisk
