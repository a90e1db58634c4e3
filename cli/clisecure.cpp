// zel-cli secure: the production page's secure commands, unlocked by the key to the motor's nonce.
#include "clicommands.h"

#include "cliinterrupt.h"
#include "clirecords.h"
#include "keyprogram.h"
#include "productioninfo.h"
#include "unitjob.h"

#include <QEventLoop>
#include <QFileInfo>

namespace {

// The key is the first line; a key program that prints more than this before a line end prints
// something else, and is not read further.
constexpr int MaxKeyOutputBytes = 4096;

// Runs the key program with the nonce and takes the key from the first line of its output. A
// program that fails, or prints no key, is UsageError; one that gives none within the limit is
// MotorRefused (the unlock did not happen). Each with a message that names the program but not
// its arguments, which may hold a credential (--token=...): messages go into the report and the
// unit records.
int keyFromProgram(CliSession &session, const QString &command, int waitMs, quint32 nonce,
                   quint32 *key, QTextStream &err)
{
    QStringList args = QProcess::splitCommand(command);
    if (args.isEmpty()) {
        err << "zel-cli: --key-command names no program" << Qt::endl;
        return UsageError;
    }
    const QString program = args.takeFirst();
    const QString name = QFileInfo(program).fileName();
    args << ProductionInfo::nonceText(nonce);
    KeyProgram process;
    // Its messages are the operator's to read.
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.start(program, args);
    // Taken as it comes, and no more than the bound: a program that prints without end never
    // fills the memory.
    QByteArray output;
    const auto take = [&process, &output] {
        if (output.size() <= MaxKeyOutputBytes)
            output += process.read(MaxKeyOutputBytes + 1 - output.size());
        else
            process.readAll();
    };
    const auto ended = [&process] { return process.state() == QProcess::NotRunning; };
    const auto lineIn = [&output] {
        return output.contains('\n') || output.size() > MaxKeyOutputBytes;
    };
    const auto wakeOn = [&process](QEventLoop &loop) {
        QObject::connect(&process, &QProcess::readyReadStandardOutput, &loop, &QEventLoop::quit);
        QObject::connect(&process, qOverload<int, QProcess::ExitStatus>(&QProcess::finished), &loop,
                         &QEventLoop::quit);
        QObject::connect(&process, &QProcess::errorOccurred, &loop, &QEventLoop::quit);
    };
    const bool waited = session.waitUntil(
        [&] {
            take();
            return ended() || lineIn();
        },
        waitMs, wakeOn);
    take();
    // Its exit status counts when it ended by itself; once its line is in, what it does next is
    // not waited for.
    const bool ranToItsEnd = ended();
    // Nothing it started outlives this: a client that hangs, or one that prints on.
    process.stop();
    if (!waited)
        return Interrupted;
    if (process.error() == QProcess::FailedToStart) {
        err << "zel-cli: the key program " << name << " could not be started ("
            << process.errorString() << ")" << Qt::endl;
        return UsageError;
    }
    if (!lineIn() && !ranToItsEnd) {
        err << "zel-cli: the key program " << name << " gave no key within " << waitMs / 1000.0
            << " s; it was stopped, with everything it started" << Qt::endl;
        return MotorRefused;
    }
    if (!output.contains('\n') && output.size() > MaxKeyOutputBytes) {
        err << "zel-cli: the key program " << name << " printed more than " << MaxKeyOutputBytes
            << " bytes without a line end: not a key; it was stopped" << Qt::endl;
        return UsageError;
    }
    if (ranToItsEnd && (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)) {
        err << "zel-cli: the key program " << name << " failed ("
            << (process.exitStatus() == QProcess::NormalExit
                    ? QStringLiteral("exit %1").arg(process.exitCode())
                    : QStringLiteral("it crashed"))
            << ")" << Qt::endl;
        return UsageError;
    }
    const QString text = QString::fromLocal8Bit(output.left(output.indexOf('\n'))).trimmed();
    // Not repeated: a program that printed something else may have printed a secret.
    if (!ProductionInfo::parseUnlockKey(text, key)) {
        err << "zel-cli: the first line the key program " << name
            << " printed is not a hexadecimal key of at most 8 digits" << Qt::endl;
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
        if (const int code =
                keyFromProgram(session, unlock.command, options.keyCommandWaitMs, nonce, &key, err))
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
    const CliInterrupt::Job job;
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
