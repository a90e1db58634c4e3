// Starts one PostgreSQL server for a whole test run, or stops it: the tests that use a line
// database then share it instead of making a cluster each.
//   zel-pg-server start FOLDER    the server's port and data folder are written into FOLDER
//   zel-pg-server stop FOLDER
#include "pgserver.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTextStream>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    QTextStream err(stderr);
    if (args.size() != 3 || (args[1] != QLatin1String("start") && args[1] != QLatin1String("stop"))) {
        err << "usage: zel-pg-server start|stop FOLDER" << Qt::endl;
        return 2;
    }
    const QString portFile = QDir(args[2]).filePath(QStringLiteral("port"));
    if (args[1] == QLatin1String("stop")) {
        // Stopped already (a repeated run stops it once): nothing to do.
        if (!QFile::exists(portFile))
            return 0;
        QString error;
        if (!PgServer::stopShared(args[2], &error)) {
            err << "zel-pg-server: " << error << Qt::endl;
            return 1;
        }
        return 0;
    }
    // Started already and answering (a repeated run starts it again while its tests use it):
    // keep it. One that does not answer is what a run cut short left: it goes first.
    if (QFile::exists(portFile)) {
        qputenv(PgServer::SharedEnv, QFile::encodeName(args[2]));
        PgServer running;
        if (running.start())
            return 0;
        QString ignored;
        PgServer::stopShared(args[2], &ignored);
    }
    PgServer server;
    if (!server.startShared(args[2])) {
        err << "zel-pg-server: " << server.error() << Qt::endl;
        return 1;
    }
    return 0;
}
