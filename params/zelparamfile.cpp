#include "zelparamfile.h"

#include "boundedread.h"
#include "paramslog.h"
#include "zelaescipher.h"
#include "zelparams.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>

#include <charconv>
#include <optional>

const QString ZelParamFile::BoxTitle = QStringLiteral("ZelVerovu");
const QString ZelParamFile::CorruptedMessage = QStringLiteral("Corrupted Parameter file!");
const QString ZelParamFile::NotJsonMessage = QStringLiteral("Parameter file not in json format!");

namespace {

// Key of the ".zfs" parameter files. Changing it makes every file handed out unreadable.
const unsigned char kParameterFileKey[32] = {
    0x7c, 0xee, 0xa6, 0x1d, 0x0f, 0x85, 0x3e, 0xa6, 0xb0, 0xb1, 0xe0, 0xbc, 0x58, 0xdd, 0x53, 0x50,
    0xa5, 0xf3, 0x02, 0xf4, 0x9a, 0x43, 0xce, 0xc9, 0x7e, 0x27, 0x34, 0x28, 0x7b, 0x46, 0xc6, 0x72,
};

constexpr int BlockSize = 16;

// The file through the bound: nothing larger than a parameter file is ever read, whatever size
// the file claims (a device or a pipe claims none). Nothing, with `detail` in words, when it
// cannot be read or holds more.
std::optional<QByteArray> readBounded(const QString &path, QString *detail)
{
    BoundedRead::Failure failure;
    const std::optional<QByteArray> bytes =
        BoundedRead::file(path, ZelParamFile::MaxFileBytes, &failure);
    if (bytes)
        return bytes;
    qCDebug(lcParams) << "ZEL: Parameter file not read:" << failure.text;
    *detail = failure.kind == BoundedRead::Failure::Kind::TooLarge
                  ? (failure.size >= 0 ? QStringLiteral("The file has %1 bytes; a parameter file "
                                                        "has at most %2.")
                                             .arg(failure.size)
                                             .arg(ZelParamFile::MaxFileBytes)
                                       : QStringLiteral("The file holds more than %1 bytes (a "
                                                        "device, or a pipe that does not end); "
                                                        "a parameter file has at most that.")
                                             .arg(ZelParamFile::MaxFileBytes))
                  : QStringLiteral("The file %1.").arg(failure.text);
    return std::nullopt;
}

QByteArray padWithBlanks(QByteArray text)
{
    const int n = (BlockSize - text.size() % BlockSize) % BlockSize;
    text.append(QByteArray(n, ' '));
    return text;
}

ZelParamFileResult failed(const QString &message, const QString &detail = QString())
{
    ZelParamFileResult r;
    r.status = ZelParamFileResult::Failed;
    r.title = ZelParamFile::BoxTitle;
    r.message = message;
    r.detail = detail;
    return r;
}

// Why JSON text is not a parameter file, in words.
QString notParameterJson(const QByteArray &json)
{
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(json, &error);
    if (error.error != QJsonParseError::NoError)
        return QStringLiteral("The file is not JSON: %1 at byte %2.")
            .arg(error.errorString())
            .arg(error.offset);
    return QStringLiteral("The file is JSON, but not a parameter file (its top level is not an "
                          "object with members).");
}

// The motor holds floats in single precision, and the editor keeps what it parsed so: 0.35 comes
// back as 0.3499999940395355. The shortest decimal of the single-precision value states it as
// the operator typed it, and makes the file's 0.35 and the editor's equal.
double singleAsDecimal(double value)
{
    char text[64];
    const auto written = std::to_chars(text, text + sizeof text, float(value));
    double shortest = value;
    if (written.ec == std::errc())
        std::from_chars(text, written.ptr, shortest);
    return shortest;
}

// A parameter's value as its file would state it, taken from the record (and from the page's
// check box or combo box where widgets gives one). Null for records without a type.
QJsonValue fileValue(const ZelParams::ZelParam &p, const ZelParams::WidgetValues *widgets)
{
    switch (p.datatype) {
    case ZelParams::ZM_UINT32:
    case ZelParams::ZM_UINT16:
    case ZelParams::ZM_UINT8:
        return double(p.value.toUInt());
    case ZelParams::ZM_INT32:
    case ZelParams::ZM_INT16:
    case ZelParams::ZM_INT8:
        return double(p.value.toInt());
    case ZelParams::ZM_FLOAT:
        return singleAsDecimal(p.value.toDouble());
    case ZelParams::ZM_BOOL: {
        const std::optional<bool> shown = widgets ? widgets->checked(p) : std::nullopt;
        return shown ? *shown : p.value.toBool();
    }
    case ZelParams::ZM_ENUM: {
        const std::optional<int> shown = widgets ? widgets->currentIndex(p) : std::nullopt;
        if (shown && *shown >= 0 && *shown < p.options.size())
            return p.options.at(*shown);
        return p.value.toString();
    }
    default:
        return QJsonValue();
    }
}

const ZelParams::ZelParam *record(const ZelParams &store, const QString &key)
{
    const auto object = store.map_objects.find(QStringLiteral("parameters"));
    if (object == store.map_objects.end())
        return nullptr;
    const auto entry = object->second.find(key);
    return entry == object->second.end() ? nullptr : entry->second.get();
}

} // namespace

QByteArray ZelParamFile::parameterFileKey()
{
    return QByteArray(reinterpret_cast<const char *>(kParameterFileKey), sizeof kParameterFileKey);
}

QByteArray ZelParamFile::encryptText(const QByteArray &json, const QByteArray &key)
{
    // Whole blocks already, so ISO padding adds nothing.
    return ZelAesCipher(ZelAesCipher::AES_256, ZelAesCipher::ECB, ZelAesCipher::ISO)
        .encode(padWithBlanks(json), key, QByteArray());
}

QByteArray ZelParamFile::decryptText(const QByteArray &zfs, const QByteArray &key)
{
    // The encrypt side never writes a partial block; such a file is damaged, not decrypted.
    if (zfs.size() % BlockSize != 0)
        return QByteArray();
    return ZelAesCipher(ZelAesCipher::AES_256, ZelAesCipher::ECB, ZelAesCipher::ISO)
        .decode(zfs, key, QByteArray())
        .trimmed();
}

ZelParamFileResult ZelParamFile::load(ZelParams &store, const QString &path, bool admin,
                                      const QByteArray &key)
{
    store.Clear();
    QString detail;
    const std::optional<QByteArray> read = readBounded(path, &detail);
    if (!read)
        return failed(CorruptedMessage, detail);
    const QByteArray &bytes = *read;

    const QString suffix = QFileInfo(path).suffix();
    QByteArray json;
    // Why it did not load, for the box's detail: the message itself is the same for all.
    QString why;
    if (suffix == QLatin1String("zel")) {
        json = bytes;
        if (!admin)
            why = QStringLiteral("Plain parameter files (.zel) are for admins; load the "
                                 "encrypted .zfs file.");
        else if (!store.fromJson(json, false))
            why = notParameterJson(json);
    } else if (suffix == QLatin1String("zfs")) {
        if (bytes.size() % BlockSize != 0) {
            qCDebug(lcParams) << "ZEL: Parameter file is not whole blocks:" << bytes.size();
            why = QStringLiteral("The file is not whole 16-byte blocks (%1 bytes): it is cut "
                                 "short or not a parameter file.")
                      .arg(bytes.size());
        } else {
            json = decryptText(bytes, key);
            if (!store.fromJson(json, !admin))
                why = QStringLiteral("The file does not decrypt to a parameter file: it was "
                                     "encrypted with another key, or it is damaged.");
        }
    } else {
        why = QStringLiteral("Parameter files end in .zfs (or .zel for admins).");
    }
    if (!why.isEmpty())
        return failed(CorruptedMessage, why);

    ZelParamFileResult r;
    r.status = ZelParamFileResult::Ok;
    r.data = json;
    return r;
}

ZelParamFileResult ZelParamFile::encrypt(const QString &path, bool admin, const QByteArray &key)
{
    ZelParamFileResult r;
    if (!QFileInfo::exists(path)) {
        r.status = ZelParamFileResult::NoFile;
        return r;
    }
    QString detail;
    const std::optional<QByteArray> read = readBounded(path, &detail);
    if (!read)
        return failed(NotJsonMessage, detail);
    const QByteArray padded = padWithBlanks(*read);
    // Checked in a store of its own: the page's store holds the values the operator edited.
    ZelParams check;
    if (!check.fromJson(padded, !admin))
        return failed(NotJsonMessage);

    r.data = encryptText(padded, key);
    r.status = ZelParamFileResult::Ok;
    return r;
}

QByteArray ZelParamFile::withMotorValues(const QByteArray &json, const ZelParams &store,
                                         QStringList *unread)
{
    // A store whose values are the motor's, where it gave them.
    ZelParams motor;
    if (!motor.fromJson(json, false))
        return QByteArray();
    for (auto &object : motor.map_objects) {
        for (auto &entry : object.second) {
            ZelParams::ZelParam &p = *entry.second;
            const ZelParams::ZelParam *read = record(store, entry.first);
            if (!read || !read->value_on_device.isValid()) {
                if (unread && p.datatype != ZelParams::ZM_LAST_DATA_TYPE)
                    unread->append(p.desc.isEmpty() ? entry.first : p.desc);
                continue;
            }
            const QVariant &v = read->value_on_device;
            switch (p.datatype) {
            case ZelParams::ZM_ENUM:
                // The motor gives the option's position; the file names the option.
                p.value = p.options.value(v.toInt(), p.value.toString());
                break;
            case ZelParams::ZM_BOOL:
                p.value = v.toUInt() != 0;
                break;
            default:
                p.value = v;
                break;
            }
        }
    }
    return withValues(json, motor, nullptr);
}

QByteArray ZelParamFile::withValues(const QByteArray &json, const ZelParams &store,
                                    const ZelParams::WidgetValues *widgets)
{
    // The file's own values, read as a load reads them: a value written "3000.0" in the file
    // is not an edit.
    ZelParams file;
    if (!file.fromJson(json, false))
        return QByteArray();
    QJsonObject document = QJsonDocument::fromJson(json.trimmed()).object();
    QJsonObject parameters = document.value(QStringLiteral("parameters")).toObject();
    bool changed = false;
    for (auto it = parameters.begin(); it != parameters.end(); ++it) {
        const ZelParams::ZelParam *now = record(store, it.key());
        const ZelParams::ZelParam *before = record(file, it.key());
        if (!now || !before)
            continue;
        const QJsonValue value = fileValue(*now, widgets);
        if (value.isNull() || value == fileValue(*before, nullptr))
            continue;
        QJsonObject parameter = it.value().toObject();
        parameter.insert(QStringLiteral("value"), value);
        it.value() = parameter;
        changed = true;
    }
    if (!changed)
        return json;
    document.insert(QStringLiteral("parameters"), parameters);
    return QJsonDocument(document).toJson(QJsonDocument::Indented);
}

bool ZelParamFile::save(const QString &path, const QByteArray &data)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    // QFile buffers: a full disk shows only when the bytes are flushed, and a failed flush at
    // close() is reported nowhere but in error().
    if (f.write(data) != data.size() || !f.flush())
        return false;
    f.close();
    return f.error() == QFileDevice::NoError;
}
