#include "pgserver.h"

#include <QAtomicInt>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTcpServer>
#include <QVersionNumber>

#ifdef Q_OS_UNIX
#include <pwd.h>
#include <sys/types.h>
#include <unistd.h>
#endif

const char PgServer::User[] = "zel";
const char PgServer::Password[] = "zel-line-test";
const char PgServer::SharedEnv[] = "ZEL_TEST_PG_SERVER";

namespace {

// Debian keeps the server's programs out of the PATH, one folder per major version.
QString serverBinaries()
{
    QString best;
    QVersionNumber bestVersion;
    const QDir versions(QStringLiteral("/usr/lib/postgresql"));
    for (const QString &v : versions.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        const QVersionNumber number = QVersionNumber::fromString(v);
        const QString bin = versions.filePath(v + QStringLiteral("/bin"));
        if (QFile::exists(bin + QStringLiteral("/initdb")) && number > bestVersion) {
            best = bin;
            bestVersion = number;
        }
    }
    return best;
}

#ifdef Q_OS_UNIX
bool asRoot()
{
    return ::geteuid() == 0;
}
#else
bool asRoot()
{
    return false;
}
#endif

} // namespace

PgServer::PgServer(Durability durability)
    : m_durability(durability)
{}

PgServer::~PgServer()
{
    stop();
}

int PgServer::freePort()
{
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost, 0))
        return 0;
    return probe.serverPort();
}

bool PgServer::run(const QString &tool, const QStringList &args, int timeoutMs)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    QString program = m_bin + QLatin1Char('/') + tool;
    QStringList arguments = args;
    if (asRoot()) {
        arguments = QStringList{QStringLiteral("-u"), QStringLiteral("postgres"),
                                QStringLiteral("--"), program} +
                    args;
        program = QStringLiteral("runuser");
    }
    p.start(program, arguments);
    if (!p.waitForFinished(timeoutMs) || p.exitStatus() != QProcess::NormalExit ||
        p.exitCode() != 0) {
        m_error = QStringLiteral("%1 failed: %2 %3")
                      .arg(tool, p.errorString(), QString::fromLocal8Bit(p.readAll()));
        if (p.state() != QProcess::NotRunning) {
            p.kill();
            p.waitForFinished();
        }
        return false;
    }
    return true;
}

bool PgServer::start()
{
    const QString shared = qEnvironmentVariable(SharedEnv);
    if (!shared.isEmpty()) {
        QFile portFile(QDir(shared).filePath(QStringLiteral("port")));
        if (!portFile.open(QIODevice::ReadOnly)) {
            m_error = QStringLiteral("the run's server is not there: %1").arg(portFile.fileName());
            return false;
        }
        m_port = QString::fromLatin1(portFile.readAll()).trimmed().toInt();
        m_prefix = QStringLiteral("p%1_").arg(QCoreApplication::applicationPid());
        m_shared = true;
        m_running = execute({QStringLiteral("SELECT 1")});
        return m_running;
    }
    m_bin = serverBinaries();
    if (m_bin.isEmpty()) {
        m_error = QStringLiteral("no PostgreSQL server under /usr/lib/postgresql (Debian: "
                                 "postgresql; scripts/setup installs it)");
        return false;
    }
    if (!m_dir.isValid()) {
        m_error = QStringLiteral("no temporary folder: %1").arg(m_dir.errorString());
        return false;
    }
    const QString passwordFile = m_dir.filePath(QStringLiteral("password"));
    {
        QFile f(passwordFile);
        if (!f.open(QIODevice::WriteOnly) || f.write(Password) < 0) {
            m_error = QStringLiteral("cannot write %1").arg(passwordFile);
            return false;
        }
    }
#ifdef Q_OS_UNIX
    if (asRoot()) {
        const passwd *pg = ::getpwnam("postgres");
        if (!pg) {
            m_error = QStringLiteral("there is no postgres user to run the server as");
            return false;
        }
        for (const QString &path : {m_dir.path(), passwordFile}) {
            if (::chown(QFile::encodeName(path).constData(), pg->pw_uid, pg->pw_gid) != 0) {
                m_error = QStringLiteral("cannot hand %1 to the postgres user").arg(path);
                return false;
            }
        }
    }
#endif
    const QString data = m_dir.filePath(QStringLiteral("data"));
    if (!run(QStringLiteral("initdb"),
             {QStringLiteral("-D"), data, QStringLiteral("-U"), QLatin1String(User),
              QStringLiteral("--pwfile=") + passwordFile, QStringLiteral("--auth=scram-sha-256"),
              QStringLiteral("--no-sync"), QStringLiteral("--no-instructions"),
              QStringLiteral("-E"), QStringLiteral("UTF8"), QStringLiteral("--locale=C")},
             60000))
        return false;
    m_port = freePort();
    if (!m_port) {
        m_error = QStringLiteral("no free port on the loopback interface");
        return false;
    }
    QString options =
        QStringLiteral("-c listen_addresses=127.0.0.1 -p %1 -k %2").arg(m_port).arg(m_dir.path());
    if (m_durability == Durability::Off)
        options +=
            QStringLiteral(" -c fsync=off -c full_page_writes=off -c synchronous_commit=off");
    if (!run(QStringLiteral("pg_ctl"),
             {QStringLiteral("-D"), data, QStringLiteral("-l"),
              m_dir.filePath(QStringLiteral("server.log")), QStringLiteral("-o"), options,
              QStringLiteral("-w"), QStringLiteral("-t"), QStringLiteral("30"),
              QStringLiteral("start")},
             40000)) {
        QFile log(m_dir.filePath(QStringLiteral("server.log")));
        if (log.open(QIODevice::ReadOnly))
            m_error += QString::fromLocal8Bit(log.readAll().right(2000));
        return false;
    }
    m_running = true;
    return true;
}

void PgServer::stop()
{
    if (!m_running)
        return;
    m_running = false;
    if (m_shared)
        return;
    run(QStringLiteral("pg_ctl"),
        {QStringLiteral("-D"), m_dir.filePath(QStringLiteral("data")), QStringLiteral("-m"),
         QStringLiteral("immediate"), QStringLiteral("-w"), QStringLiteral("stop")},
        30000);
}

QString PgServer::url(const QString &database, const QString &password) const
{
    return QStringLiteral("postgresql://%1:%2@127.0.0.1:%3/%4")
        .arg(QLatin1String(User), password)
        .arg(m_port)
        .arg(this->database(database));
}

bool PgServer::execute(const QStringList &statements, const QString &database)
{
    static QAtomicInt n;
    const QString name = QStringLiteral("pgserver-%1").arg(n.fetchAndAddRelaxed(1));
    bool ok = true;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), name);
        db.setHostName(QStringLiteral("127.0.0.1"));
        db.setPort(m_port);
        db.setUserName(QLatin1String(User));
        db.setPassword(QLatin1String(Password));
        // The server's own database is everyone's; the others are this process's.
        db.setDatabaseName(database == QLatin1String("postgres") ? database
                                                                : this->database(database));
        if (!db.open()) {
            m_error = db.lastError().text();
            ok = false;
        }
        for (int i = 0; ok && i < statements.size(); ++i) {
            QSqlQuery q(db);
            if (!q.exec(statements[i])) {
                m_error = statements[i] + QStringLiteral(": ") + q.lastError().text();
                ok = false;
            }
        }
        db.close();
    }
    QSqlDatabase::removeDatabase(name);
    return ok;
}

bool PgServer::createDatabase(const QString &name)
{
    return execute({QStringLiteral("CREATE DATABASE \"%1\"").arg(database(name))});
}

bool PgServer::dropDatabase(const QString &name)
{
    return execute(
        {QStringLiteral("DROP DATABASE IF EXISTS \"%1\" WITH (FORCE)").arg(database(name))});
}

bool PgServer::startShared(const QString &folder)
{
    qunsetenv(SharedEnv);
    if (!start())
        return false;
    m_dir.setAutoRemove(false);
    m_running = false; // outlives this object
    const QDir info(folder);
    if (!info.mkpath(QStringLiteral("."))) {
        m_error = QStringLiteral("cannot make %1").arg(folder);
        return false;
    }
    for (const auto &[name, value] :
         {std::pair<QString, QString>{QStringLiteral("data"), m_dir.path()},
          std::pair<QString, QString>{QStringLiteral("port"), QString::number(m_port)}}) {
        QFile f(info.filePath(name));
        if (!f.open(QIODevice::WriteOnly) || f.write(value.toUtf8()) < 0) {
            m_error = QStringLiteral("cannot write %1").arg(f.fileName());
            return false;
        }
    }
    return true;
}

bool PgServer::stopShared(const QString &folder, QString *error)
{
    const QDir info(folder);
    QFile dataFile(info.filePath(QStringLiteral("data")));
    if (!dataFile.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("no server described in %1").arg(folder);
        return false;
    }
    const QString dir = QString::fromUtf8(dataFile.readAll()).trimmed();
    PgServer server;
    server.m_bin = serverBinaries();
    const bool stopped = server.run(
        QStringLiteral("pg_ctl"),
        {QStringLiteral("-D"), dir + QStringLiteral("/data"), QStringLiteral("-m"),
         QStringLiteral("immediate"), QStringLiteral("-w"), QStringLiteral("stop")},
        30000);
    *error = server.m_error;
    QDir(dir).removeRecursively();
    QDir(folder).removeRecursively();
    return stopped;
}
