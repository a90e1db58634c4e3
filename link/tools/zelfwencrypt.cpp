// zel-fw-encrypt <image.bin> <out.zff>: writes the encrypted firmware file of a plain image.
#include "firmwarefile.h"

#include <QCoreApplication>
#include <QFile>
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

    QFile in(args.at(1));
    if (!in.open(QIODevice::ReadOnly)) {
        err << args.at(1) << ": cannot read: " << in.errorString() << "\n";
        return 1;
    }
    const QByteArray image = in.readAll();
    if (in.error() != QFileDevice::NoError) {
        err << args.at(1) << ": cannot read: " << in.errorString() << "\n";
        return 1;
    }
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
