// Fuzz target: zel-cli's recipes through CliRecipe::load, which must turn any file into either a
// recipe every step of which can run, or a refusal that says why; never a crash, never a step
// half read. The recipe's folder holds the sample firmware and parameter files, so that steps
// naming them reach the checks of their files and of the values they set.
//
// Input: flags (bit 0: admin), then the recipe's bytes.
#include "clirecipe.h"
#include "fuzzsupport.h"

#include <QFile>
#include <QFileInfo>

#include <cstdio>
#include <cstdlib>
#include <iterator>

using FuzzSupport::Input;

namespace {

void fail(const char *what)
{
    fprintf(stderr, "%s\n", what);
    abort();
}

void copyExample(const char *name)
{
    QFile f(QStringLiteral(ZEL_EXAMPLES_DIR "/") + QLatin1String(name));
    if (!f.open(QIODevice::ReadOnly))
        fail("an example file is missing");
    FuzzSupport::writeTempFile(QLatin1String(name), f.readAll());
}

void checkStep(const CliRecipe::Step &step)
{
    using Kind = CliRecipe::Step::Kind;
    if (step.title.isEmpty())
        fail("a step without a title");
    switch (step.kind) {
    case Kind::Flash:
    case Kind::ParamsWrite:
        // Checked before the run: the file is there.
        if (!QFileInfo(step.file).isAbsolute() || !QFileInfo::exists(step.file))
            fail("a file step whose file is not there");
        break;
    case Kind::ProductionWrite:
        // No line database here: exactly one of a serial and the station's next.
        if (step.production.serial.has_value() == step.production.next ||
            !step.production.date.isValid())
            fail("a production step without one serial or without a date");
        break;
    case Kind::Secure:
        if (step.secureIndex < 0 || step.secureIndex >= int(std::size(CliCommands::SecureCommands)))
            fail("a secure step without a command");
        if (step.key.text.isEmpty() == step.key.command.isEmpty())
            fail("a secure step without one way to its key");
        break;
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    FuzzSupport::startApplication();
    FuzzSupport::silenceDebugOutput();
    copyExample("sample-firmware.zff");
    copyExample("sample-firmware.bin");
    copyExample("motor-parameters.zfs");
    copyExample("motor-parameters.zel");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    Input in(data, size);
    CliOptions options;
    options.admin = (in.byte() & 1) != 0;
    const QString path = FuzzSupport::writeTempFile(QStringLiteral("recipe.json"), in.rest());

    CliRecipe::Recipe recipe;
    QString said;
    QTextStream err(&said);
    const int code = CliRecipe::load(path, options, &recipe, err);
    err.flush();
    if (code == Done) {
        if (recipe.steps.isEmpty())
            fail("a recipe without steps was taken");
        for (const CliRecipe::Step &step : recipe.steps)
            checkStep(step);
    } else if (!said.startsWith(QLatin1String("zel-cli: "))) {
        fail("a recipe was refused without a word");
    }
    return 0;
}
