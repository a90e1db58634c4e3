#pragma once

#include "clicommands.h"

#include <QDate>
#include <QString>
#include <QStringList>
#include <QTextStream>
#include <QVector>

#include <optional>

class QSettings;

// zel-cli run: a unit's whole recipe (firmware, parameters, production info, secure commands) in
// the recipe's order, stopping at the first step that fails, with a report of every step.
namespace CliRecipe {

struct Step
{
    enum class Kind { Flash, ParamsWrite, ProductionWrite, Secure };
    Kind kind = Kind::Flash;
    QString title; // "flash sample-firmware.zff", as the report and the PASS/FAIL line name it
    QString file;  // absolute: a recipe's paths are relative to the recipe's folder
    // flash
    int rebootWaitS = -1;
    // params write
    QStringList sets;
    bool reset = false;
    // production write
    CliCommands::ProductionWrite production;
    // secure
    int secureIndex = -1;
    CliCommands::UnlockKey key;
};

struct Recipe
{
    QString path;
    QString name;
    QVector<Step> steps;
};

// Reads the recipe at `path` and checks it whole before anything is sent: its shape, every step's
// settings, and every file a step uses (present, loadable, allowed to this user). FileNotLoadable
// (or UsageError for what the command line got wrong) with a message naming the step.
int load(const QString &path, const CliOptions &options, Recipe *recipe, QTextStream &err);

enum class Format { Line, Json };
// Runs the steps. stdout: one PASS/FAIL line (Format::Line) or the JSON report (Format::Json,
// the line then on stderr); the steps' own messages and progress go to `err` as they come.
// reportPath, when not empty, also gets the JSON report; it is checked before the first step.
// The exit code is the first failed step's, or OutputLost when the report could not be written
// after a recipe that passed.
int run(const CliOptions &options, const Recipe &recipe, QSettings &station, Format format,
        const QString &reportPath, QTextStream &out, QTextStream &err);

} // namespace CliRecipe
