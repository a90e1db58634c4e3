// zel-fw-encrypt <image.bin> <out.zff>: writes the encrypted firmware file of a plain image.
#include "boundedread.h"
#include "firmwarefile.h"

#include <QCoreApplication>
#include <QTextStream>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QTextStream err(stderr);
    const QStringList args = app.arguments();
    if (args.size() != 3) {
        err << "usage: zel-fw-encrypt <image.bin> <out.zff>\n";
        return 2;
    }

    // Through the bound the tool's loader keeps to: a device or a pipe that does not end is
    // refused, not read until the memory runs out.
    BoundedRead::Failure failure;
    const std::optional<QByteArray> read =
        BoundedRead::file(args.at(1), FirmwareFile::MaxImageSize, &failure);
    if (!read) {
        err << args.at(1) << ": cannot read: " << failure.text << "\n";
        return 1;
    }
    const QByteArray &image = *read;
    // The tool's loader refuses such a file, so handing one out helps nobody.
    if (image.size() < int(FirmwareFile::ApplicationOffset)) {
        err << args.at(1) << ": too small for a firmware image: " << image.size()
            << " bytes, the bootloader's area alone takes " << FirmwareFile::ApplicationOffset
            << "\n";
        return 1;
    }
    QString error;
    if (!FirmwareFile::save(args.at(2), FirmwareFile::encryptImage(image), &error)) {
        err << args.at(2) << ": cannot write: " << error << "\n";
        return 1;
    }
    return 0;
}
