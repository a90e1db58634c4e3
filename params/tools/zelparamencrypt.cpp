// zel-param-encrypt <in.zel> <out.zfs>: checks a parameter file and writes its encrypted form.
#include "zelparamfile.h"

#include <QCoreApplication>
#include <QTextStream>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QTextStream err(stderr);
    const QStringList args = app.arguments();
    if (args.size() != 3) {
        err << "usage: zel-param-encrypt <in.zel> <out.zfs>\n";
        return 2;
    }

    // As an admin does: the file's plain min/max are the ones checked.
    const ZelParamFileResult r = ZelParamFile::encrypt(args.at(1), true);
    if (r.status == ZelParamFileResult::NoFile) {
        err << args.at(1) << ": no such file\n";
        return 1;
    }
    if (!r.ok()) {
        err << args.at(1) << ": " << r.message << "\n";
        return 1;
    }
    if (!ZelParamFile::save(args.at(2), r.data)) {
        err << args.at(2) << ": cannot write\n";
        return 1;
    }
    return 0;
}
