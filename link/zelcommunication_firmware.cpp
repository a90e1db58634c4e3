// Firmware files and their download: loading and checking an image, the program-flash run and
// the upgrade command.
#include "zelcommunication.h"

#include "linklog.h"

#include <QFile>
#include <QFileInfo>
#include <QtEndian>

using namespace FirmwareFile;

namespace {
// Read the whole file, or nothing when it cannot be opened (logged).
bool readFile(QFile &file, QByteArray &bytes)
{
    if (!file.open(QIODevice::ReadOnly)) {
        qCDebug(lcLink) << "ZEL: "
                        << "Failed to open file";
        return false;
    }
    if (file.size() > ZelCommunication::MaxImageSize) {
        qCDebug(lcLink) << "ZEL: "
                        << "File too large:" << file.size();
        file.close();
        return false;
    }
    bytes = file.readAll();
    file.close();
    return true;
}
} // namespace

bool ZelCommunication::InitDownload(QFile &fwFile)
{
    const QString suffix = QFileInfo(fwFile.fileName()).suffix().toLower();
    if (suffix == QLatin1String("bin"))
        return loadBinFile(fwFile);
    if (suffix == QLatin1String("zff"))
        return loadZftFile(fwFile);
    return false;
}

bool ZelCommunication::takeApplication(const QByteArray &image, bool fromEncryptedFile)
{
    fw_application.clear();
    if (image.size() <= int(ApplicationOffset - 1)) {
        qCDebug(lcLink) << "ZEL: "
                        << "File too small!";
        return false;
    }
    fw_application = image.mid(int(ApplicationOffset));
    if (!fromEncryptedFile) {
        // Bootloaders that decrypt what they receive are sent a plain image's application as an
        // encrypted file of the same image would carry it; in plain they would refuse it.
        double version = 0;
        if (bootloaderVersionNumber(boot_version, &version) && version >= EncryptedDownloadVersion)
            fw_application = cryptImage(fw_application, ApplicationOffset);
    }
    data_crc = qChecksum(fw_application.constData(), uint(fw_application.size()));
    qCDebug(lcLink) << "ZEL: "
                    << "fw size = " << fw_application.size();
    return true;
}

bool ZelCommunication::loadBinFile(QFile &fwFile)
{
    QByteArray image;
    if (!readFile(fwFile, image))
        return false;
    if (!takeApplication(image, false))
        return false;
    // The upgrade carries the size and byte sum that the image's encrypted file would carry.
    m_imageSize = uint32_t(image.size());
    m_imageChecksum = byteSum(image);
    return true;
}

bool ZelCommunication::loadZftFile(QFile &fwFile)
{
    QByteArray file;
    if (!readFile(fwFile, file))
        return false;
    // Nothing is sized from a header that is not there, nor from one that disagrees with the file.
    if (file.size() < ZFT_File_Header_t::Size) {
        qCDebug(lcLink) << "ZEL: "
                        << "File shorter than its header:" << file.size();
        return false;
    }
    memcpy(hdr.data, file.constData(), ZFT_File_Header_t::Size);
    QByteArray image = file.mid(ZFT_File_Header_t::Size);
    if (quint64(image.size()) != hdr.fw_size())
        return false;

    double version = 0;
    if (!bootloaderVersionNumber(boot_version, &version)) {
        QString text = QStringLiteral("Failed to parse bootloader version!");
        emit on_Debug(text);
        return false;
    }
    if (version < EncryptedDownloadVersion) {
        image = cryptImage(image);
        if (byteSum(image) != hdr.fw_checksum())
            return false;
    }
    // From 0.4 on the bootloader decrypts and checks the image itself.
    if (!takeApplication(image, true))
        return false;
    m_imageSize = hdr.fw_size();
    m_imageChecksum = hdr.fw_checksum();
    return true;
}

QByteArray ZelCommunication::programPayload(const QByteArray &application, int offset)
{
    QByteArray payload(4, '\0');
    qToLittleEndian<quint32>(ApplicationAddress + quint32(offset), payload.data());
    const QByteArray chunk = application.mid(offset, ChunkSize);
    payload += chunk;
    // Erased flash, where the application ends inside its last chunk.
    payload.append(QByteArray(ChunkSize - chunk.size(), char(0xFF)));
    return payload;
}

QByteArray ZelCommunication::upgradePayload(uint16_t crc, uint32_t imageSize,
                                            uint32_t imageChecksum)
{
    QByteArray payload(10, '\0');
    qToLittleEndian<quint16>(crc, payload.data());
    qToLittleEndian<quint32>(imageSize, payload.data() + 2);
    qToLittleEndian<quint32>(imageChecksum, payload.data() + 6);
    return payload;
}

bool ZelCommunication::DownloadApplication(const fw_download_cb_t &cb, int timeout_ms)
{
    QByteArray payload;
    prepareAndSendFrame(CMD_TYPE_CLEAR_FLASH, payload, false);
    if (!waitForResponse(CMD_TYPE_ACK, timeout_ms))
        return false;

    const int total = fw_application.size();
    for (int offset = 0; offset < total; offset += ChunkSize) {
        payload = programPayload(fw_application, offset);
        // Every program-flash block carries the chaining bit, the last one too.
        prepareAndSendFrame(CMD_TYPE_PROGRAM_FLASH, payload, true);
        if (!waitForResponse(CMD_TYPE_ACK, timeout_ms))
            return false;
        if (cb)
            cb(offset, total);
        qCDebug(lcLink).noquote()
            << QStringLiteral("ZEL: Download App: Sent frame %1/%2").arg(offset).arg(total);
    }
    return true;
}

bool ZelCommunication::UpgradeApplication(int timeout_ms)
{
    QByteArray payload = upgradePayload(data_crc, m_imageSize, m_imageChecksum);
    prepareAndSendFrame(CMD_TYPE_UPGRADE_APPLICATION, payload, false);
    return waitForResponse(CMD_TYPE_UPGRADE_APPLICATION, timeout_ms);
}
