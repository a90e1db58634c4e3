#include "productioninfo.h"

namespace ProductionInfo {

QString compose(const QString &applicationName, const QDate &date, qint64 serial,
                const QLocale &locale)
{
    return QStringLiteral("%1 (%2) S%3")
        .arg(applicationName, locale.toString(date, QStringLiteral("dd MMM yyyy")),
             QString::number(serial).rightJustified(8, QLatin1Char('0')));
}

QString serialProblem(qint64 serial)
{
    if (serial < 0)
        return QStringLiteral("serial %1 is not a serial number (none is below 0)").arg(serial);
    if (serial > MaxSerial)
        return QStringLiteral("serial %1 does not fit the production info (at most %2 digits)")
            .arg(serial)
            .arg(SerialDigits);
    return QString();
}

QString textProblem(const QString &text)
{
    const int bytes = text.toUtf8().size();
    if (bytes <= MaxTextBytes)
        return QString();
    return QStringLiteral("the production info is %1 bytes long; the motor's command takes at "
                          "most %2")
        .arg(bytes)
        .arg(MaxTextBytes);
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
