#include "zelparamfile.h"

#include "paramslog.h"
#include "zelaescipher.h"
#include "zelparams.h"

#include <QFile>
#include <QFileInfo>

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

QByteArray readAll(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return QByteArray();
    return f.readAll();
}

QByteArray padWithBlanks(QByteArray text)
{
    const int n = (BlockSize - text.size() % BlockSize) % BlockSize;
    text.append(QByteArray(n, ' '));
    return text;
}

ZelParamFileResult failed(const QString &message)
{
    ZelParamFileResult r;
    r.status = ZelParamFileResult::Failed;
    r.title = ZelParamFile::BoxTitle;
    r.message = message;
    return r;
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
    const QByteArray bytes = readAll(path);
    store.Clear();

    const QString suffix = QFileInfo(path).suffix();
    bool parsed = false;
    if (suffix == QLatin1String("zel")) {
        parsed = admin && store.fromJson(bytes, false);
    } else if (suffix == QLatin1String("zfs")) {
        if (bytes.size() % BlockSize != 0)
            qCDebug(lcParams) << "ZEL: Parameter file is not whole blocks:" << bytes.size();
        parsed = store.fromJson(decryptText(bytes, key), !admin);
    }
    if (!parsed)
        return failed(CorruptedMessage);

    ZelParamFileResult r;
    r.status = ZelParamFileResult::Ok;
    return r;
}

ZelParamFileResult ZelParamFile::encrypt(ZelParams &store, const QString &path, bool admin,
                                         const QByteArray &key)
{
    ZelParamFileResult r;
    if (!QFileInfo::exists(path)) {
        r.status = ZelParamFileResult::NoFile;
        return r;
    }
    const QByteArray padded = padWithBlanks(readAll(path));
    if (!store.fromJson(padded, !admin))
        return failed(NotJsonMessage);

    r.data = encryptText(padded, key);
    r.status = ZelParamFileResult::Ok;
    return r;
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
