#include "linedburl.h"

#include <QRegularExpression>
#include <QStringList>
#include <QUrl>
#include <QUrlQuery>

namespace {

// The libpq settings a URL may carry. Anything else is more likely a typo than a wish.
const char *const KnownOptions[] = {"sslmode",     "connect_timeout", "application_name",
                                    "sslrootcert", "sslcert",         "sslkey"};
// Without a limit a station behind a cable that was pulled would hang for minutes on connect.
const char DefaultConnectTimeoutS[] = "5";

const char Expected[] = "expected postgresql://user:password@host:port/database";

} // namespace

LineDbUrl LineDbUrl::parse(const QString &text, QString *error)
{
    const auto fail = [error](const QString &why) {
        if (error)
            *error = why;
        return LineDbUrl();
    };
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty())
        return fail(QStringLiteral("the line database URL is empty; %1").arg(Expected));
    const QUrl url(trimmed, QUrl::StrictMode);
    // The text itself is not repeated: it may hold a password. Qt's message quotes it after
    // "; source was".
    if (!url.isValid())
        return fail(
            QStringLiteral("the line database URL does not parse (%1); %2")
                .arg(url.errorString().section(QLatin1Char(';'), 0, 0), QLatin1String(Expected)));
    const QString scheme = url.scheme().toLower();
    if (scheme != QLatin1String("postgresql") && scheme != QLatin1String("postgres"))
        return fail(QStringLiteral("the line database URL names \"%1\"; only PostgreSQL is a line "
                                   "database: %2")
                        .arg(scheme.isEmpty() ? QStringLiteral("no scheme") : scheme,
                             QLatin1String(Expected)));
    LineDbUrl result;
    result.host = url.host();
    if (result.host.isEmpty())
        return fail(QStringLiteral("the line database URL names no host; %1").arg(Expected));
    if (url.port() == -1 && trimmed.contains(QRegularExpression(QStringLiteral("@[^/]*:/"))))
        return fail(QStringLiteral("the line database URL has an empty port; %1").arg(Expected));
    result.port = url.port(5432);
    if (result.port < 1 || result.port > 65535)
        return fail(QStringLiteral("the line database URL's port is not from 1 to 65535"));
    result.user = url.userName(QUrl::FullyDecoded);
    if (result.user.isEmpty())
        return fail(QStringLiteral("the line database URL names no user; %1").arg(Expected));
    result.password = url.password(QUrl::FullyDecoded);
    result.database = url.path(QUrl::FullyDecoded);
    if (result.database.startsWith(QLatin1Char('/')))
        result.database.remove(0, 1);
    if (result.database.isEmpty() || result.database.contains(QLatin1Char('/')))
        return fail(QStringLiteral("the line database URL names no database after the host; %1")
                        .arg(Expected));
    if (url.hasFragment())
        return fail(
            QStringLiteral("the line database URL has a fragment (#...); %1").arg(Expected));

    QStringList options;
    bool timeoutGiven = false;
    const QUrlQuery query(url);
    for (const auto &item : query.queryItems(QUrl::FullyDecoded)) {
        bool known = false;
        for (const char *k : KnownOptions)
            known = known || item.first == QLatin1String(k);
        if (!known)
            return fail(QStringLiteral("the line database URL has an unknown setting \"%1\"")
                            .arg(item.first));
        // The driver splits its options at ';': a value holding one would smuggle in another.
        if (item.second.isEmpty() || item.second.contains(QLatin1Char(';')))
            return fail(QStringLiteral("the line database URL's setting \"%1\" has no usable value")
                            .arg(item.first));
        timeoutGiven = timeoutGiven || item.first == QLatin1String("connect_timeout");
        options << item.first + QLatin1Char('=') + item.second;
    }
    if (!timeoutGiven)
        options << QStringLiteral("connect_timeout=") + QLatin1String(DefaultConnectTimeoutS);
    result.connectOptions = options.join(QLatin1Char(';'));
    if (error)
        error->clear();
    return result;
}

QString LineDbUrl::display() const
{
    QUrl url;
    url.setScheme(QStringLiteral("postgresql"));
    url.setHost(host);
    url.setPort(port);
    url.setUserName(user);
    url.setPath(QLatin1Char('/') + database);
    return url.toString();
}
