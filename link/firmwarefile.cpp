/*
 * Reads, checks, encrypts and writes firmware images. An encrypted file is a 128-byte header
 * followed by the image XORed with a ChaCha20 keystream under fixed parameters. cryptImage can
 * begin at any byte of that stream, and encryptImage and fileProblem both use it from offset 0.
 * fileProblem reads through readFile's size bound. For ".zff" it then checks the header's length
 * and the byte sum of the decrypted image, and both suffixes then face the application-offset
 * checks.
 */
#include "firmwarefile.h"

#include "boundedread.h"
#include "chacha20.h"

#include <QFile>
#include <QFileInfo>
#include <QtEndian>

namespace {

// Key and nonce of every firmware file handed out. Changing either makes every ".zff" file
// unreadable to this tool and to the motors' bootloaders.
const uint8_t FirmwareImageKey[32] = {
    0x3b, 0x91, 0xd4, 0x07, 0x6e, 0xa2, 0x58, 0xc9, 0x15, 0xf0, 0x8d, 0x4a, 0xb7, 0x2e, 0x63, 0x9c,
    0xe1, 0x40, 0x7f, 0x26, 0x9a, 0xd8, 0x0b, 0x55, 0xc3, 0x6d, 0x12, 0xaf, 0x84, 0x39, 0xfe, 0x70,
};
const uint8_t FirmwareImageNonce[12] = {
    0x5a, 0x45, 0x4c, 0x2d, 0x46, 0x57, 0x8e, 0x13, 0xc6, 0x27, 0x9d, 0x01,
};

// The version digits' position and width within the bootloader's version text, as read by
// bootloaderVersionNumber.
constexpr int BootVersionAt = 22;
constexpr int BootVersionLength = 3;

} // namespace

uint32_t ZFT_File_Header_t::field(int offset) const
{
    // Only the public accessors call this, with offsets 0, 4, 8 and 12, all within the 128 bytes.
    return qFromLittleEndian<quint32>(data + offset);
}

void ZFT_File_Header_t::setField(int offset, uint32_t v)
{
    qToLittleEndian<quint32>(v, data + offset);
}

namespace FirmwareFile {

QByteArray cryptImage(const QByteArray &bytes, quint64 streamOffset)
{
    chacha20_context ctx;
    // streamOffset 200 starts at block 3 (200 / 64) and throws away that block's first 8 bytes
    // (200 % 64), so out[0] meets keystream byte 200.
    chacha20_init_context(&ctx, FirmwareImageKey, FirmwareImageNonce, streamOffset / 64);
    QByteArray out = bytes;
    // Skip into the block where the stream position lies.
    uint8_t skip[64] = {};
    // XORing zeros only moves the stream position; at most 63 bytes, all within the first block.
    chacha20_xor(&ctx, skip, size_t(streamOffset % 64));
    chacha20_xor(&ctx, reinterpret_cast<uint8_t *>(out.data()), size_t(out.size()));
    return out;
}

uint32_t byteSum(const QByteArray &bytes)
{
    uint32_t sum = 0;
    for (const char c : bytes)
        sum += uint8_t(c);
    return sum;
}

QByteArray encryptImage(const QByteArray &image, uint32_t hdrType, uint32_t fwType)
{
    ZFT_File_Header_t hdr;
    hdr.set_hdr_type(hdrType);
    hdr.set_fw_size(uint32_t(image.size()));
    // The checksum covers the plain image, not the encrypted bytes, which is why fileProblem
    // decrypts before it compares.
    hdr.set_fw_checksum(byteSum(image));
    hdr.set_fw_type(fwType);
    return QByteArray(reinterpret_cast<const char *>(hdr.data), ZFT_File_Header_t::Size) +
           cryptImage(image);
}

std::optional<QByteArray> readFile(const QString &path, QString *error, bool *cannotOpen)
{
    BoundedRead::Failure failure;
    const std::optional<QByteArray> bytes =
        BoundedRead::file(path, MaxImageSize + ZFT_File_Header_t::Size, &failure);
    if (cannotOpen)
        *cannotOpen = !bytes && failure.kind == BoundedRead::Failure::Kind::CannotOpen;
    if (!bytes && error)
        *error = failure.kind == BoundedRead::Failure::Kind::TooLarge
                     ? QStringLiteral("too large for a firmware file: %1").arg(failure.text)
                     : failure.text;
    return bytes;
}

QString fileProblem(const QString &path)
{
    const QString suffix = QFileInfo(path).suffix().toLower();
    if (suffix != QLatin1String("bin") && suffix != QLatin1String("zff"))
        return QStringLiteral("not a firmware file (.zff, or .bin for admins)");
    QString error;
    const std::optional<QByteArray> file = readFile(path, &error);
    if (!file)
        return error;
    QByteArray image = *file;
    if (suffix == QLatin1String("zff")) {
        // This check also keeps the memcpy below within the file's bytes.
        if (file->size() < ZFT_File_Header_t::Size)
            return QStringLiteral("too small: %1 bytes, shorter than a firmware file's header")
                .arg(file->size());
        ZFT_File_Header_t header;
        memcpy(header.data, file->constData(), ZFT_File_Header_t::Size);
        image = file->mid(ZFT_File_Header_t::Size);
        // An image longer or shorter than the header's fw_size is refused, so trailing bytes count
        // as damage too.
        if (quint64(image.size()) != header.fw_size())
            return QStringLiteral("damaged or cut short: its header names %1 bytes of image, the "
                                  "file holds %2")
                .arg(header.fw_size())
                .arg(image.size());
        // Newer bootloaders check this themselves, but only once the motor's application is
        // already erased.
        image = cryptImage(image);
        if (byteSum(image) != header.fw_checksum())
            return QStringLiteral("damaged: its image does not match its checksum");
    }
    // A .bin is checked here as the image itself. With ApplicationOffset 0x20000 (131072 bytes),
    // 131072 bytes hold only the bootloader area and a smaller image does not reach it.
    if (image.size() < qint64(ApplicationOffset))
        return QStringLiteral("too small: %1 bytes, where the application starts after the first "
                              "%2")
            .arg(image.size())
            .arg(ApplicationOffset);
    if (image.size() == qint64(ApplicationOffset))
        return QStringLiteral("holds no application: nothing follows the bootloader's first %1 "
                              "bytes")
            .arg(ApplicationOffset);
    return QString();
}

bool bootloaderVersionNumber(const QString &bootVersion, double *number)
{
    if (bootVersion.size() < BootVersionAt + BootVersionLength)
        return false;
    bool ok = false;
    // A text shorter than 25 characters returns false and leaves *number as it was; otherwise the
    // three characters from position 22 must convert.
    const double v = bootVersion.mid(BootVersionAt, BootVersionLength).toDouble(&ok);
    // "nan" and "inf" convert, but name no version: compared with 0.4 they would pick a side.
    ok = ok && qIsFinite(v);
    if (ok && number)
        *number = v;
    return ok;
}

bool save(const QString &path, const QByteArray &bytes, QString *error)
{
    QFile f(path);
    auto fail = [&] {
        if (error)
            *error = f.errorString();
        return false;
    };
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return fail();
    // A short write and a failed flush both report the file's errorString().
    if (f.write(bytes) != bytes.size() || !f.flush())
        return fail();
    // A failed flush at close() is reported nowhere but in error().
    f.close();
    if (f.error() != QFileDevice::NoError)
        return fail();
    return true;
}

} // namespace FirmwareFile
