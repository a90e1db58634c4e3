#pragma once

#include <QString>

// Where a line of stations keeps its records: a PostgreSQL connection URL,
// postgresql://user:password@host:port/database (also postgres://; the port defaults to 5432).
// Query parameters pass on to the driver where they are connection settings it knows
// (sslmode=require, connect_timeout=10).
struct LineDbUrl
{
    QString host;
    int port = 5432;
    QString user;
    QString password;
    QString database;
    // "key=value;key=value" for QSqlDatabase::setConnectOptions.
    QString connectOptions;

    // Parses `text`; on failure `error` says what is wrong with it, in words, and the result is
    // empty (valid() false).
    static LineDbUrl parse(const QString &text, QString *error);
    bool valid() const { return !host.isEmpty() && !database.isEmpty(); }
    // The URL without its password, for messages and the history's heading.
    QString display() const;
};
