// The parameter image written to the motor, and values read back from it.
#include "zelparams.h"

#include "paramslog.h"

#include <QtEndian>

#include <optional>

#include <cstring>

namespace {

void appendLe16(QByteArray &out, quint16 v)
{
    char b[2];
    qToLittleEndian(v, b);
    out.append(b, sizeof b);
}

QByteArray le32(quint32 v)
{
    char b[4];
    qToLittleEndian(v, b);
    return QByteArray(b, sizeof b);
}

quint32 floatBits(float f)
{
    quint32 bits;
    std::memcpy(&bits, &f, sizeof bits);
    return bits;
}

// The 32-bit pattern of an integer value; the store keeps numbers beyond 32 bits as the file gave
// them (and a number beyond 64 bits as a double, sent as 0).
quint32 low32(const QVariant &value)
{
    if (value.userType() == QMetaType::Double) {
        const double d = value.toDouble();
        if (!(d >= -9223372036854775808.0 && d < 9223372036854775808.0))
            return 0;
        return quint32(quint64(qint64(d)));
    }
    return quint32(quint64(value.toLongLong()));
}

float bitsFloat(quint32 bits)
{
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
}

// Base 16 with the sign in front of the digits, as an operator reads a negative number.
QString hexText(qint32 v)
{
    const qint64 wide = v;
    return (wide < 0 ? QStringLiteral("0x-") : QStringLiteral("0x")) +
           QString::number(wide < 0 ? -wide : wide, 16);
}

} // namespace

std::optional<quint32> ZelParams::sentField(const ZelParam &p, bool from_widgets,
                                            const WidgetValues *widgets)
{
    // Users have no widgets for private records, so their file value is sent.
    const bool storedOnly = !from_widgets && p.isPrivate();
    switch (p.datatype) {
    case ZM_UINT32:
    case ZM_UINT16:
    case ZM_UINT8:
    case ZM_INT32:
    case ZM_INT16:
    case ZM_INT8:
        return low32(p.value);
    case ZM_FLOAT:
        return floatBits(toSingle(p.value.toDouble()));
    case ZM_BOOL: {
        // A record whose check box is gone contributes its stored value.
        const std::optional<bool> onScreen =
            (storedOnly || !widgets) ? std::nullopt : widgets->checked(p);
        return (onScreen ? *onScreen : p.value.toBool()) ? 1u : 0u;
    }
    case ZM_ENUM: {
        // Likewise for a combo box that is gone.
        const std::optional<int> onScreen =
            (storedOnly || !widgets) ? std::nullopt : widgets->currentIndex(p);
        return quint32(onScreen ? qint32(*onScreen)
                                : qint32(p.options.indexOf(p.value.toString())));
    }
    default:
        return std::nullopt;
    }
}

std::optional<quint32> ZelParams::motorField(const ZelParam &p)
{
    if (!p.value_on_device.isValid())
        return std::nullopt;
    // The inverse of decodeDeviceValue: floats come back as floats, everything else as a number.
    if (p.datatype == ZM_FLOAT)
        return floatBits(p.value_on_device.toFloat());
    return quint32(quint64(p.value_on_device.toLongLong()));
}

QByteArray ZelParams::buildImage(bool from_widgets, const WidgetValues *widgets) const
{
    QByteArray image;
    for (const auto &object : map_objects) {
        for (const auto &entry : object.second) {
            const QString &key = entry.first;
            const ZelParam &p = *entry.second;
            const std::optional<quint32> sent = sentField(p, from_widgets, widgets);
            if (!sent)
                continue;
            const quint32 field = *sent;
            const char *word = "";
            QString shown;
            switch (p.datatype) {
            case ZM_INT32:
            case ZM_INT16:
            case ZM_INT8:
                shown = QString::number(qint32(field));
                word = ": int";
                break;
            case ZM_FLOAT:
                shown = QString::number(double(bitsFloat(field)));
                word = ": float";
                break;
            case ZM_BOOL:
                shown = field ? QStringLiteral("true") : QStringLiteral("false");
                word = ": bool";
                break;
            case ZM_ENUM:
                shown = QString::number(qint32(field));
                word = ": enum";
                break;
            default:
                shown = QString::number(field);
                word = ": uint";
                break;
            }

            if (!from_widgets && p.isPrivate())
                qCDebug(lcParams).noquote()
                    << "ZEL: Private: " + key << word << shown << "==" << p.value;
            else
                qCDebug(lcParams).noquote() << "ZEL: " + key << word << shown << "==" << p.value;

            const QByteArray value = le32(field);
            appendLe16(image, p.ndx);
            appendLe16(image, quint16(p.datatype));
            image.append(value);
            qCDebug(lcParams).noquote().nospace()
                << "ZEL: TxParam - id:" << p.ndx << " type:" << typeName(p.datatype)
                << " value:" << value.toHex();
        }
    }
    return image;
}

ZelParams::DeviceValue ZelParams::decodeDeviceValue(const ZelParam &p, const QByteArray &data)
{
    DeviceValue d;
    const quint32 raw = qFromLittleEndian<quint32>(data.constData());
    const bool hex = p.unit == QLatin1String("hex");
    switch (p.datatype) {
    case ZM_UINT32:
    case ZM_UINT16:
    case ZM_UINT8:
        d.value = uint(raw);
        d.text = hex ? QStringLiteral("0x") + QString::number(raw, 16) : QString::number(raw);
        break;
    case ZM_INT32:
    case ZM_INT16:
    case ZM_INT8: {
        const qint32 v = qint32(raw);
        d.value = int(v);
        d.text = hex ? hexText(v) : QString::number(v);
        break;
    }
    case ZM_FLOAT: {
        const float f = bitsFloat(raw);
        d.value = f;
        d.text = QString::number(double(f), 'f', 4);
        break;
    }
    case ZM_BOOL:
        d.value = uint(raw);
        d.text = raw != 0 ? QStringLiteral("true") : QStringLiteral("false");
        break;
    case ZM_ENUM: {
        const qint32 pos = qint32(raw);
        d.value = int(pos);
        if (pos >= 0 && pos < p.options.size()) {
            d.text = p.options.at(pos);
        } else {
            d.text = QStringLiteral("<Err>");
            qCDebug(lcParams).noquote().nospace()
                << "ZEL: Error - Out of range parameter!id:" << p.ndx
                << " type:" << typeName(p.datatype) << " value:" << data.toHex();
        }
        break;
    }
    default:
        d.shown = false;
        break;
    }
    return d;
}

bool ZelParams::checkDeviceValue(quint16 ndx, quint16 type, const QByteArray &data)
{
    // The link always hands over 4 bytes; a shorter value is not trusted at all.
    if (data.size() >= 4)
        return true;
    qCDebug(lcParams).noquote().nospace()
        << "ZEL: Short parameter value id:" << ndx << " type:" << typeName(type)
        << " value:" << data.toHex();
    return false;
}
