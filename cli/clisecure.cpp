// zel-cli secure: the production page's secure commands, unlocked by the key to the motor's nonce.
#include "clicommands.h"

#include "clirecords.h"
#include "productioninfo.h"
#include "unitjob.h"

#include <QProcess>

namespace {

// A key server on the line answers in moments; a program that hangs must not hold the motor in
// its bootloader for ever.
constexpr int KeyCommandWaitMs = 30000;

// Runs the key program with the nonce and takes the key from the first line of its output;
// UsageError with a message when it does not give one.
int keyFromProgram(CliSession &session, const QString &command, quint32 nonce, quint32 *key,
                   QTextStream &err)
{
    QStringList args = QProcess::splitCommand(command);
    if (args.isEmpty()) {
        err << "zel-cli: --key-command names no program" << Qt::endl;
        return UsageError;
    }
    const QString program = args.takeFirst();
    args << ProductionInfo::nonceText(nonce);
    QProcess process;
    // Its messages are the operator's to read.
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.start(program, args);
    if (!session.waitForProcess(process, KeyCommandWaitMs)) {
        process.kill();
        process.waitForFinished();
        return Interrupted;
    }
    if (process.state() != QProcess::NotRunning) {
        process.kill();
        process.waitForFinished();
        err << "zel-cli: the key program gave no key within " << KeyCommandWaitMs / 1000
            << " s: " << command << Qt::endl;
        return UsageError;
    }
    if (process.error() == QProcess::FailedToStart) {
        err << "zel-cli: the key program could not be started: " << command << " ("
            << process.errorString() << ")" << Qt::endl;
        return UsageError;
    }
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        err << "zel-cli: the key program failed (exit " << process.exitCode() << "): " << command
            << Qt::endl;
        return UsageError;
    }
    const QString text = QString::fromLocal8Bit(process.readAllStandardOutput())
                             .section(QLatin1Char('\n'), 0, 0)
                             .trimmed();
    if (!ProductionInfo::parseUnlockKey(text, key)) {
        err << "zel-cli: the key program's output is not a hexadecimal key of at most 8 digits: \""
            << text << "\"" << Qt::endl;
        return UsageError;
    }
    return Done;
}

} // namespace

namespace CliCommands {

const SecureCommand SecureCommands[4] = {
    {"check-disable", "Check and temporarily disable flash protection"},
    {"install", "Install flash protection"},
    {"resume", "Resume flash protection"},
    {"erase-ucb", "Erase UCB"},
};

static int secureJob(const CliOptions &options, int index, const UnlockKey &unlock,
                     QTextStream &out, QTextStream &err)
{
    const QString title = QString::fromLatin1(SecureCommands[index].title);
    if (options.record)
        options.record->record().detail = title;
    quint32 key = 0;
    if (unlock.command.isEmpty())
        ProductionInfo::parseUnlockKey(unlock.text, &key);
    CliSession session(options, err);
    if (const int code = session.connect())
        return code;
    ZelCommunication &link = session.link();
    quint32 nonce = 0;
    if (!link.GetNonce(nonce, link.timing().readMs)) {
        err << "zel-cli: no nonce: " << link.failureReason() << Qt::endl;
        return session.failureCode();
    }
    err << "nonce: " << ProductionInfo::nonceText(nonce) << Qt::endl;
    if (!unlock.command.isEmpty()) {
        if (const int code = keyFromProgram(session, unlock.command, nonce, &key, err))
            return code;
    }
    if (!link.ExecuteSecureCmd(key, uint8_t(index + 1), link.timing().readMs)) {
        if (session.interrupted())
            return Interrupted;
        err << "zel-cli: the secure command was not executed: " << link.failureReason() << Qt::endl;
        return session.failureCode();
    }
    out << "secure command executed: " << title << Qt::endl;
    return Done;
}

int secure(const CliOptions &options, int index, const UnlockKey &key, QTextStream &out,
           QTextStream &err)
{
    // A key typed wrong is a mistake of the command line: nothing is recorded or sent.
    if (key.command.isEmpty() && !ProductionInfo::parseUnlockKey(key.text, nullptr)) {
        err << "zel-cli: not a hexadecimal unlock key of at most 8 digits: " << key.text
            << Qt::endl;
        return UsageError;
    }
    return CliRecords::recorded(options, UnitRecord::Job::SecureCommand, QString(), out, err,
                                [&](const CliOptions &o, QTextStream &jobOut, QTextStream &jobErr) {
                                    return secureJob(o, index, key, jobOut, jobErr);
                                });
}

} // namespace CliCommands
