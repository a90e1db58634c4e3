#include "productioninfo.h"

namespace ProductionInfo {

QString compose(const QString &applicationName, const QDate &date, int serial,
                const QLocale &locale)
{
    return QStringLiteral("%1 (%2) S%3")
        .arg(applicationName, locale.toString(date, QStringLiteral("dd MMM yyyy")),
             QString::number(serial).rightJustified(8, QLatin1Char('0')));
}

QString nonceText(quint32 nonce)
{
    return QString::number(nonce, 16).rightJustified(8, QLatin1Char('0'));
}

bool parseUnlockKey(const QString &text, quint32 *key)
{
    bool ok = false;
    const uint value = text.toUInt(&ok, 16);
    if (ok && key)
        *key = value;
    return ok;
}

} // namespace ProductionInfo
