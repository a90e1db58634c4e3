// zel-sample-firmware <out.bin>: writes the sample firmware image of examples/.
#include "firmwarefile.h"
#include "samplefirmware.h"

#include <QCoreApplication>
#include <QTextStream>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QTextStream err(stderr);
    const QStringList args = app.arguments();
    // The output path is the only argument, and arguments() counts the program name too, hence a
    // size of 2.
    if (args.size() != 2) {
        err << "usage: zel-sample-firmware <out.bin>\n";
        return 2;
    }
    QString error;
    // A failed write exits with 1, a usage error with 2.
    if (!FirmwareFile::save(args.at(1), SampleFirmware::image(), &error)) {
        err << args.at(1) << ": cannot write: " << error << "\n";
        return 1;
    }
    return 0;
}
