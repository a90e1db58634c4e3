// Fuzz target: firmware files through InitDownload, as plain images (".bin") and encrypted files
// (".zff"), with bootloader version texts below, at and above 0.4, or taken from the input.
//
// A loadable image is over 128 KiB, most of it the bootloader's area, which the host never sends.
// So that the fuzzer need not carry that area in every input, a flag puts it in front of the
// input's image: 0xFF bytes for a plain image, and for an encrypted file the same bytes encrypted,
// which is what every image built for the application alone holds there.
//
// Input: flags, then (when the flags ask for it) 25 bytes of version text, then the file.
#include "firmwarefile.h"
#include "fuzzsupport.h"
#include "zelcommunication.h"

#include <QFile>

#include <cstdio>
#include <cstdlib>

using FuzzSupport::Input;

namespace {
enum Flags : uint8_t {
    SuffixMask = 0x07,  // which file name
    VersionMask = 0x38, // which bootloader version text
    VersionShift = 3,
    WithBootArea = 0x40, // the bootloader's area goes in front of the image
};
constexpr int VersionTextSize = 25;

const char *const Suffixes[] = {"bin", "zff", "BIN", "Zff", "hex", "zff.bin", "bin.zff", ""};

// Version texts whose characters 22 to 24 read on both sides of 0.4, and some that do not read.
QString versionText(int choice, Input &in)
{
    const QString prefix = QStringLiteral("ZEL Motor Bootloader v");
    switch (choice) {
    case 0:
        return prefix + QStringLiteral("0.3 sim");
    case 1:
        return prefix + QStringLiteral("0.4 sim");
    case 2:
        return prefix + QStringLiteral("0.5 sim");
    case 3:
        return prefix + QStringLiteral("0.39");
    case 4:
        return QString();
    case 5:
        return prefix + QStringLiteral("x.y");
    default:
        return QString::fromUtf8(in.bytes(VersionTextSize));
    }
}

const QByteArray &bootArea(bool encrypted)
{
    static const QByteArray plain(int(FirmwareFile::ApplicationOffset), char(0xFF));
    static const QByteArray cipher = FirmwareFile::cryptImage(plain);
    return encrypted ? cipher : plain;
}
} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    FuzzSupport::startApplication();
    FuzzSupport::silenceDebugOutput();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    Input in(data, size);
    const uint8_t flags = in.byte();
    const QString suffix = QString::fromLatin1(Suffixes[flags & SuffixMask]);
    ZelCommunication link;
    link.boot_version = versionText((flags & VersionMask) >> VersionShift, in);
    QByteArray file = in.rest();
    const bool encrypted = suffix.endsWith(QLatin1String("zff"), Qt::CaseInsensitive);
    if (flags & WithBootArea)
        file.insert(encrypted ? qMin(file.size(), ZFT_File_Header_t::Size) : 0,
                    bootArea(encrypted));

    // Something loaded before: a refused file must leave nothing of it, nor of itself, behind.
    link.fw_application = QByteArray("previous");
    link.data_crc = 0x1234;

    QFile fw(FuzzSupport::writeTempFile(QStringLiteral("fw.") + suffix, file));
    const bool loaded = link.InitDownload(fw);
    if (fw.isOpen()) {
        fprintf(stderr, "the loader left the file open\n");
        abort();
    }
    if (loaded) {
        // The application is what follows the bootloader's area, and its CRC is of those bytes.
        const QByteArray &app = link.fw_application;
        const int imageSize = encrypted ? file.size() - ZFT_File_Header_t::Size : file.size();
        if (app.size() != imageSize - int(FirmwareFile::ApplicationOffset) ||
            link.data_crc != qChecksum(app.constData(), uint(app.size()))) {
            fprintf(stderr, "loaded an application that is not the image's\n");
            abort();
        }
        // The payloads of its download and upgrade.
        for (int offset = 0; offset < app.size(); offset += FirmwareFile::ChunkSize) {
            if (ZelCommunication::programPayload(app, offset).size() != 4 + FirmwareFile::ChunkSize)
                abort();
        }
        // Flashing erases the motor's application: an image must have one to put in its place.
        if (!link.imageLoaded() || app.isEmpty()) {
            fprintf(stderr, "loaded an image without an application\n");
            abort();
        }
    } else if (!link.fw_application.isEmpty() || link.imageLoaded()) {
        // Nothing of the file before survives either: Flash would send it in this one's name.
        fprintf(stderr, "a refused file left an application to download\n");
        abort();
    }
    return 0;
}
