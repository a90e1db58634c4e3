// Starts one PostgreSQL server for a whole test run, or stops it: the tests that use a line
// database then share it instead of making a cluster each.
//   zel-pg-server start FOLDER    the server's port and data folder are written into FOLDER
//   zel-pg-server stop FOLDER
#include "pgserver.h"

#include <QCoreApplication>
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
    if (args[1] == QLatin1String("stop")) {
        QString error;
        if (!PgServer::stopShared(args[2], &error)) {
            err << "zel-pg-server: " << error << Qt::endl;
            return 1;
        }
        return 0;
    }
    // A server left by a run that was cut short goes first.
    QString ignored;
    PgServer::stopShared(args[2], &ignored);
    PgServer server;
    if (!server.startShared(args[2])) {
        err << "zel-pg-server: " << server.error() << Qt::endl;
        return 1;
    }
    return 0;
}
