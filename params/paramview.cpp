/*
 * Turns parameter records into the text the parameters page shows, and parses typed text back into
 * values, without any widget. hexEditorText accepts a value only when wholeNumber does.
 * parseEditorText goes the other way, holding a typed string to the size limits of its data type.
 */
#include "paramview.h"

#include <cmath>
#include <limits>

namespace ParamView {

QString groupOf(const QString &key)
{
    // "motor.speed.max" gives "motor" and "speed" gives no group. ".x" splits into an empty first
    // part, so it gives no group either.
    const QStringList parts = key.split(QLatin1Char('.'));
    return parts.size() > 1 ? parts.first() : QString();
}

QString rangeText(const ZelParam &p)
{
    switch (p.datatype) {
    case ZelParams::ZM_UINT32:
    case ZelParams::ZM_UINT16:
    case ZelParams::ZM_UINT8:
    case ZelParams::ZM_INT32:
    case ZelParams::ZM_INT16:
    case ZelParams::ZM_INT8:
        return QStringLiteral("(%1 .. %2)").arg(p.min).arg(p.max);
    case ZelParams::ZM_FLOAT:
        return QStringLiteral("(%1 .. %2)")
            .arg(double(p.fmin), 0, 'f', 4)
            .arg(double(p.fmax), 0, 'f', 4);
    default:
        return QString();
    }
}

QString deviceValueText(const ZelParam &p)
{
    // The unit must be exactly "hex" in lower case; any other spelling shows as plain text.
    if (p.unit != QLatin1String("hex"))
        return p.value_on_device.toString();
    bool ok = false;
    const int v = p.value_on_device.toInt(&ok);
    return ok ? QStringLiteral("0x") + QString::number(v, 16) : QStringLiteral("?");
}

bool wholeNumber(const QVariant &value, qint64 *number)
{
    // Values already held as signed or 32-bit integers pass straight through; the other types need
    // a check first.
    switch (int(value.userType())) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
        *number = value.toLongLong();
        return true;
    case QMetaType::ULongLong:
        // An unsigned value above 9223372036854775807 cannot be held in qint64 and is refused.
        if (value.toULongLong() > quint64(std::numeric_limits<qint64>::max()))
            return false;
        *number = value.toLongLong();
        return true;
    case QMetaType::Double: {
        // 2^63 itself is not a qint64: the bound is exclusive.
        const double d = value.toDouble();
        // The negated comparison also refuses NaN, for which every comparison is false. 3.5 fails
        // the trunc test, and 3.0 passes as 3.
        if (!(d >= -9223372036854775808.0 && d < 9223372036854775808.0) || std::trunc(d) != d)
            return false;
        *number = qint64(d);
        return true;
    }
    default: {
        bool ok = false;
        *number = value.toLongLong(&ok);
        return ok;
    }
    }
}

bool hexEditorText(const QVariant &value, QString *text, qint64 *number)
{
    qint64 v = 0;
    if (!wholeNumber(value, &v))
        return false;
    // The magnitude as unsigned: the most negative number has no positive counterpart.
    const quint64 magnitude = v < 0 ? quint64(0) - quint64(v) : quint64(v);
    *text = (v < 0 ? QStringLiteral("-0x") : QStringLiteral("0x")) + QString::number(magnitude, 16);
    // number may be null when only the text is wanted.
    if (number)
        *number = v;
    return true;
}

bool parseEditorText(ZelParams::ZelDataType type, bool hex, const QString &text, QVariant *value)
{
    const int base = hex ? 16 : 10;
    bool ok = false;
    switch (type) {
    case ZelParams::ZM_UINT32:
    case ZelParams::ZM_UINT16:
    case ZelParams::ZM_UINT8: {
        // A value past the limit refuses the text: "100" in hex is 256, which fails for ZM_UINT8.
        const quint64 limit = type == ZelParams::ZM_UINT32   ? 4294967295ULL
                              : type == ZelParams::ZM_UINT16 ? 65535
                                                             : 255;
        const qulonglong n = text.toULongLong(&ok, base);
        if (!ok || n > limit)
            return false;
        *value = QVariant(n);
        return true;
    }
    case ZelParams::ZM_INT32:
    case ZelParams::ZM_INT16:
    case ZelParams::ZM_INT8: {
        const qint64 limit = type == ZelParams::ZM_INT32   ? 4294967295LL
                             : type == ZelParams::ZM_INT16 ? 65535
                                                           : 255;
        const qlonglong n = text.toLongLong(&ok, base);
        if (!ok || n > limit)
            return false;
        *value = QVariant(n);
        return true;
    }
    case ZelParams::ZM_FLOAT: {
        // The text is read as decimal whatever hex says. It is kept as a double after passing
        // through float precision, so "0.1" is stored as the float nearest to 0.1.
        const float f = text.toFloat(&ok);
        if (!ok)
            return false;
        *value = QVariant(double(f));
        return true;
    }
    default:
        return false;
    }
}

QString displayName(const QString &key, const ZelParam &p)
{
    return p.desc.isEmpty() ? key : p.desc;
}

} // namespace ParamView
