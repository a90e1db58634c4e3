#pragma once

#include <QString>
#include <QTemporaryDir>

// A PostgreSQL server of the test's own: a fresh cluster in a temporary folder, on a free
// loopback port and a socket in that folder, with a password-protected superuser, stopped when
// this goes. As root the server runs as the postgres user (PostgreSQL refuses to run as root).
// Durability is switched off unless asked for: the tests lose nothing to a crash of a server
// they throw away; the benchmark measures a server as a line would run it.
class PgServer
{
public:
    static const char User[];
    static const char Password[];

    enum class Durability { Off, AsInProduction };
    explicit PgServer(Durability durability = Durability::Off);
    ~PgServer();
    PgServer(const PgServer &) = delete;
    PgServer &operator=(const PgServer &) = delete;

    // initdb and start; false with error() when the server is not installed or does not start.
    bool start();
    void stop();
    bool running() const { return m_running; }
    QString error() const { return m_error; }
    int port() const { return m_port; }
    // The folder of the server's programs (initdb, pg_ctl, pgbench), once started.
    QString binaries() const { return m_bin; }

    // postgresql://user:password@127.0.0.1:port/database
    QString url(const QString &database, const QString &password = QLatin1String(Password)) const;
    // Runs statements as the superuser on `database`; false with error() when one fails.
    bool execute(const QStringList &statements,
                 const QString &database = QStringLiteral("postgres"));
    // A new, empty database.
    bool createDatabase(const QString &name);
    // Drops it even while stations are connected to it, as an administrator would.
    bool dropDatabase(const QString &name);

    // A free TCP port on the loopback interface, where nothing listens right now.
    static int freePort();

private:
    bool run(const QString &tool, const QStringList &args, int timeoutMs);

    QTemporaryDir m_dir;
    QString m_bin;
    int m_port = 0;
    Durability m_durability;
    bool m_running = false;
    QString m_error;
};
