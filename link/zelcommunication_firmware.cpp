// Firmware files and their download: loading and checking an image, the program-flash run and
// the upgrade command.
#include "zelcommunication.h"

#include "linklog.h"

#include <QFile>
#include <QFileInfo>
#include <QtEndian>

using namespace FirmwareFile;

namespace {
// The whole file through the bound, or nothing (logged); `error` says why not.
bool readFile(QFile &file, QByteArray &bytes, QString &error)
{
    bool cannotOpen = false;
    const std::optional<QByteArray> read =
        FirmwareFile::readFile(file.fileName(), &error, &cannotOpen);
    if (!read) {
        qCDebug(lcLink) << "ZEL: " << (cannotOpen ? "Failed to open file" : "File not read:")
                        << error;
        return false;
    }
    bytes = *read;
    return true;
}
} // namespace

void ZelCommunication::dropImage()
{
    // Nothing of an earlier file survives a load that fails: flashing must never send an image
    // other than the one the operator chose last.
    fw_application.clear();
    data_crc = 0;
    m_imageSize = 0;
    m_imageChecksum = 0;
    m_imageLoaded = false;
    m_loadError.clear();
}

bool ZelCommunication::InitDownload(QFile &fwFile)
{
    const QString suffix = QFileInfo(fwFile.fileName()).suffix().toLower();
    if (suffix == QLatin1String("bin"))
        return loadBinFile(fwFile);
    if (suffix == QLatin1String("zff"))
        return loadZftFile(fwFile);
    dropImage();
    m_loadError = QStringLiteral("not a firmware file (.zff, or .bin for admins)");
    return false;
}

bool ZelCommunication::takeApplication(const QByteArray &image, bool fromEncryptedFile)
{
    fw_application.clear();
    if (image.size() <= int(ApplicationOffset - 1)) {
        qCDebug(lcLink) << "ZEL: "
                        << "File too small!";
        m_loadError = QStringLiteral("too small: %1 bytes, where the application starts after "
                                     "the first %2")
                          .arg(image.size())
                          .arg(ApplicationOffset);
        return false;
    }
    if (image.size() == int(ApplicationOffset)) {
        // Flashing it would erase the motor's application and write nothing in its place.
        qCDebug(lcLink) << "ZEL: "
                        << "File holds no application";
        m_loadError = QStringLiteral("holds no application: nothing follows the bootloader's "
                                     "first %1 bytes")
                          .arg(ApplicationOffset);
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
    dropImage();
    QByteArray image;
    if (!readFile(fwFile, image, m_loadError))
        return false;
    if (!takeApplication(image, false))
        return false;
    // The upgrade carries the size and byte sum that the image's encrypted file would carry.
    m_imageSize = uint32_t(image.size());
    m_imageChecksum = byteSum(image);
    m_imageLoaded = true;
    return true;
}

bool ZelCommunication::loadZftFile(QFile &fwFile)
{
    dropImage();
    QByteArray file;
    if (!readFile(fwFile, file, m_loadError))
        return false;
    // Nothing is sized from a header that is not there, nor from one that disagrees with the file.
    if (file.size() < ZFT_File_Header_t::Size) {
        qCDebug(lcLink) << "ZEL: "
                        << "File shorter than its header:" << file.size();
        m_loadError = QStringLiteral("too small: %1 bytes, shorter than a firmware file's header")
                          .arg(file.size());
        return false;
    }
    memcpy(hdr.data, file.constData(), ZFT_File_Header_t::Size);
    QByteArray image = file.mid(ZFT_File_Header_t::Size);
    if (quint64(image.size()) != hdr.fw_size()) {
        m_loadError = QStringLiteral("damaged or cut short: its header names %1 bytes of image, "
                                     "the file holds %2")
                          .arg(hdr.fw_size())
                          .arg(image.size());
        return false;
    }

    double version = 0;
    if (!bootloaderVersionNumber(boot_version, &version)) {
        QString text = QStringLiteral("Failed to parse bootloader version!");
        emit on_Debug(text);
        m_loadError = QStringLiteral("the motor's bootloader version is not known, and it decides "
                                     "how the image is sent");
        return false;
    }
    if (version < EncryptedDownloadVersion) {
        image = cryptImage(image);
        if (byteSum(image) != hdr.fw_checksum()) {
            m_loadError = QStringLiteral("damaged: its image does not match its checksum");
            return false;
        }
    }
    // From 0.4 on the bootloader decrypts and checks the image itself.
    if (!takeApplication(image, true))
        return false;
    m_imageSize = hdr.fw_size();
    m_imageChecksum = hdr.fw_checksum();
    m_imageLoaded = true;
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
    // The clear erases the motor's application: never without an image to put in its place.
    if (!m_imageLoaded || fw_application.isEmpty()) {
        qCDebug(lcLink) << "ZEL: "
                        << "Download refused: no firmware file loaded";
        m_failure = QStringLiteral("no firmware file loaded");
        m_outcome = Outcome::NotSent;
        return false;
    }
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
    if (!m_imageLoaded) {
        qCDebug(lcLink) << "ZEL: "
                        << "Upgrade refused: no firmware file loaded";
        m_failure = QStringLiteral("no firmware file loaded");
        m_outcome = Outcome::NotSent;
        return false;
    }
    QByteArray payload = upgradePayload(data_crc, m_imageSize, m_imageChecksum);
    prepareAndSendFrame(CMD_TYPE_UPGRADE_APPLICATION, payload, false);
    return waitForResponse(CMD_TYPE_UPGRADE_APPLICATION, timeout_ms);
}
