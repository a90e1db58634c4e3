// Reading a parameter file's JSON text into the store.
#include "zelparams.h"

#include "paramslog.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QMetaEnum>

#include <cmath>
#include <limits>

namespace {

// A member that is absent or null reads as its default.
QJsonValue member(const QJsonObject &o, const QString &key)
{
    const QJsonValue v = o.value(key);
    return v.isNull() ? QJsonValue(QJsonValue::Undefined) : v;
}

// Bounds and the index: a whole number in the signed 32-bit range, anything else 0.
qint32 readInt32(const QJsonValue &v)
{
    if (!v.isDouble())
        return 0;
    const double d = v.toDouble();
    if (!(d >= std::numeric_limits<qint32>::min() && d <= std::numeric_limits<qint32>::max()))
        return 0;
    const qint32 n = qint32(d);
    return double(n) == d ? n : 0;
}

double readDouble(const QJsonValue &v)
{
    if (v.isBool())
        return v.toBool() ? 1.0 : 0.0;
    if (v.isString())
        return v.toString().toDouble();
    return v.toDouble(0.0);
}

// An integer type's value, rounded to a whole number. Within the type's 32-bit range it keeps
// the type the editors work with (uint or int); beyond it the number stays as the file gives it,
// so that the range check refuses it instead of a wrapped value passing. The device encoding
// alone cuts it to 32 bits.
QVariant readIntegerValue(const QJsonValue &v, bool isSigned)
{
    const double d = std::round(readDouble(v));
    if (isSigned && d >= std::numeric_limits<qint32>::min() &&
        d <= std::numeric_limits<qint32>::max())
        return QVariant(int(d));
    if (!isSigned && d >= 0 && d <= std::numeric_limits<quint32>::max())
        return QVariant(uint(d));
    // 2^63 itself is not a qint64: the bound is exclusive.
    if (d >= -9223372036854775808.0 && d < 9223372036854775808.0)
        return QVariant(qlonglong(d));
    return QVariant(d);
}

// Exact, case-sensitive names; anything else leaves the record untyped.
ZelParams::ZelDataType typeFromName(const QString &name)
{
    const QMetaEnum e = QMetaEnum::fromType<ZelParams::ZelDataType>();
    for (int t = ZelParams::ZM_UINT32; t < ZelParams::ZM_LAST_DATA_TYPE; ++t) {
        if (name == QLatin1String(e.valueToKey(t)))
            return ZelParams::ZelDataType(t);
    }
    return ZelParams::ZM_LAST_DATA_TYPE;
}

// One member of "parameters", read by the rules of its data type.
ZelParams::ZelParam readParameter(const QJsonObject &P, bool use_user_limits)
{
    ZelParam r;
    r.desc = member(P, QStringLiteral("desc")).toString(QStringLiteral(""));
    const QJsonValue value = member(P, QStringLiteral("value"));
    if (!value.isUndefined())
        r.value = value.toVariant();
    r.unit = member(P, QStringLiteral("unit")).toString(QStringLiteral(""));

    const QJsonValue scope = member(P, QStringLiteral("scope"));
    const QJsonValue priv = member(P, QStringLiteral("private"));
    if (!scope.isUndefined())
        r.scope = scope.toString();
    else if (priv.isUndefined())
        r.scope = QStringLiteral("private");
    else
        r.scope =
            (priv.isBool() && priv.toBool()) ? QStringLiteral("private") : QStringLiteral("basic");

    QString minKey = QStringLiteral("min");
    QString maxKey = QStringLiteral("max");
    if (use_user_limits) {
        if (!member(P, QStringLiteral("user_min")).isUndefined())
            minKey = QStringLiteral("user_min");
        if (!member(P, QStringLiteral("user_max")).isUndefined())
            maxKey = QStringLiteral("user_max");
    }
    const QJsonValue minV = member(P, minKey);
    const QJsonValue maxV = member(P, maxKey);

    const QString type = member(P, QStringLiteral("datatype")).toString();
    r.datatype = typeFromName(type);

    auto intBounds = [&](qint64 lo, qint64 hi) {
        r.min = minV.isUndefined() ? lo : readInt32(minV);
        r.max = maxV.isUndefined() ? hi : readInt32(maxV);
    };
    switch (r.datatype) {
    case ZelParams::ZM_UINT32:
    case ZelParams::ZM_UINT16:
    case ZelParams::ZM_UINT8:
        r.value = readIntegerValue(value, false);
        intBounds(0, r.datatype == ZelParams::ZM_UINT32   ? 4294967295LL
                     : r.datatype == ZelParams::ZM_UINT16 ? 65535
                                                          : 255);
        break;
    case ZelParams::ZM_INT32:
    case ZelParams::ZM_INT16:
    case ZelParams::ZM_INT8:
        r.value = readIntegerValue(value, true);
        if (r.datatype == ZelParams::ZM_INT32)
            intBounds(std::numeric_limits<qint32>::min(), std::numeric_limits<qint32>::max());
        else if (r.datatype == ZelParams::ZM_INT16)
            intBounds(-32768, 32767);
        else
            intBounds(-128, 127);
        break;
    case ZelParams::ZM_FLOAT:
        r.value = QVariant(readDouble(value));
        r.fmin = minV.isUndefined() ? std::numeric_limits<float>::lowest()
                                    : ZelParams::toSingle(minV.toDouble(0.0));
        r.fmax = maxV.isUndefined() ? std::numeric_limits<float>::max()
                                    : ZelParams::toSingle(maxV.toDouble(0.0));
        break;
    case ZelParams::ZM_BOOL:
        r.value = QVariant(value.isDouble() ? value.toDouble() != 0.0 : value.toVariant().toBool());
        break;
    case ZelParams::ZM_ENUM:
        // The value stays the option text; without one no option is selected.
        if (value.isUndefined())
            r.value = QVariant(QString());
        for (const QJsonValue option : member(P, QStringLiteral("enum")).toArray())
            r.options.append(option.toVariant().toString());
        break;
    default:
        break;
    }

    r.ndx = quint16(readInt32(member(P, QStringLiteral("ndx"))));
    return r;
}

} // namespace

bool ZelParams::fromJson(QByteArray data, bool use_user_limits)
{
    if (data.isEmpty())
        return false;

    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(data, &error);
    if (error.error != QJsonParseError::NoError) {
        qCDebug(lcParams).noquote() << "ZEL: ZelParams::fromJson :: " + error.errorString();
        return false;
    }
    const QJsonObject top = doc.object(); // empty unless the document is an object
    if (top.isEmpty())
        return false;

    required_version = QStringLiteral("");
    titles.clear();

    for (auto it = top.constBegin(); it != top.constEnd(); ++it) {
        if (it.key() == QLatin1String("parameters")) {
            const QJsonObject params = it.value().toObject();
            for (auto p = params.constBegin(); p != params.constEnd(); ++p) {
                const ZelParam r = readParameter(p.value().toObject(), use_user_limits);
                AddParam(QStringLiteral("parameters"), p.key(), r);
            }
        } else if (it.key() == QLatin1String("titles")) {
            const QJsonObject t = it.value().toObject();
            for (auto m = t.constBegin(); m != t.constEnd(); ++m)
                titles.insert(m.key(), m.value().toString());
        } else if (it.key() == QLatin1String("required_version")) {
            required_version = it.value().toString();
        }
    }
    return true;
}
