/*
 * Gives started programs the shell's environment minus the adapter, admin and line-database
 * variables, with data and config kept in a temporary folder.
 */
#include "clienvironment.h"

#include <QTemporaryDir>

QProcessEnvironment cliTestEnvironment()
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("ZEL_CAN_PLUGIN"));
    env.remove(QStringLiteral("ZEL_CAN_INTERFACE"));
    env.remove(QStringLiteral("ZEL_ADMIN"));
    env.remove(QStringLiteral("ZEL_LINE_DB"));
    // Static, so every process a test starts shares one folder.
    static QTemporaryDir station;
    env.insert(QStringLiteral("XDG_DATA_HOME"), station.filePath(QStringLiteral("data")));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), station.filePath(QStringLiteral("config")));
    return env;
}
