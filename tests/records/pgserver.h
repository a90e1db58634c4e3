#pragma once

#include <QString>
#include <QTemporaryDir>

// A PostgreSQL server of the test's own: a fresh cluster in a temporary folder, on a free
// loopback port and a socket in that folder, with a password-protected superuser, stopped when
// this goes. As root the server runs as the postgres user (PostgreSQL refuses to run as root).
// Durability is switched off unless asked for: the tests lose nothing to a crash of a server
// they throw away; the benchmark measures a server as a line would run it.
//
// When SharedEnv names the folder of a server that zel-pg-server started for a whole test run,
// start() uses that one instead of making a cluster (a second or two each): the databases of
// this process then carry a prefix of its own, so programs running side by side never meet.
// database() gives the name a database really has on the server.
class PgServer
{
public:
    static const char User[];
    static const char Password[];
    static const char SharedEnv[];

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

    // The name `database` has on the server (a name that has it already stays as it is).
    QString database(const QString &name) const
    {
        return name.startsWith(m_prefix) ? name : m_prefix + name;
    }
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

    // For zel-pg-server: start() a server that outlives this object, described in `folder` for
    // the PgServer objects of other processes; and stop the one described there.
    bool startShared(const QString &folder);
    static bool stopShared(const QString &folder, QString *error);

private:
    bool run(const QString &tool, const QStringList &args, int timeoutMs);

    QTemporaryDir m_dir;
    QString m_bin;
    int m_port = 0;
    Durability m_durability;
    bool m_running = false;
    bool m_shared = false; // a server of the whole run's: not this object's to stop
    QString m_prefix;
    QString m_error;
};
