#include "clisession.h"

#include "adapteradvice.h"

#include "motoridentity.h"
#include "motorsimulator.h"
#include "unitjob.h"

#include <QCanBus>
#include <QEventLoop>
#include <QProcess>
#include <QTimer>

#ifdef Q_OS_UNIX
#include <QSocketNotifier>

#include <csignal>
#include <unistd.h>

namespace {
// Ctrl-C reaches the event loop through a pipe: nothing else is safe in a signal handler.
int g_interruptPipe[2] = {-1, -1};

void onSigint(int)
{
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = ::write(g_interruptPipe[1], &byte, 1);
}
} // namespace
#endif

namespace {
const char DemoInterface[] = "zel-cli-demo";
} // namespace

bool isCanBitRate(uint32_t bitRate)
{
    for (const uint32_t rate : CanBitRates) {
        if (rate == bitRate)
            return true;
    }
    return false;
}

QString canBitRatesText()
{
    QStringList rates;
    for (const uint32_t rate : CanBitRates)
        rates.append(QString::number(rate));
    const QString last = rates.takeLast();
    return rates.join(QStringLiteral(", ")) + QStringLiteral(" or ") + last;
}

CliSession::CliSession(const CliOptions &options, QTextStream &err)
    : m_options(options)
    , m_err(err)
{
    if (options.demo) {
        // An in-process motor on the stand-in bus, as the window's demo mode has.
        qputenv("ZEL_CAN_PLUGIN", "simcan");
        qputenv("ZEL_CAN_INTERFACE", DemoInterface);
        m_demoMotor = std::make_unique<MotorSimulator>();
        m_demoMotor->setPlugin(QStringLiteral("simcan"));
        m_demoMotor->setInterface(QString::fromLatin1(DemoInterface));
        m_demoMotor->setBitRate(int(options.bitRate));
        m_demoMotor->setCanId(options.canId);
        m_demoMotor->setExtendedFrames(options.extended);
        if (!m_demoMotor->start())
            m_err << "zel-cli: the simulated motor did not start: " << m_demoMotor->errorString()
                  << Qt::endl;
    } else {
        if (!options.plugin.isEmpty())
            qputenv("ZEL_CAN_PLUGIN", options.plugin.toUtf8());
        if (!options.interface.isEmpty())
            qputenv("ZEL_CAN_INTERFACE", options.interface.toUtf8());
    }
    m_link.setTiming(options.timing);
    m_link.setTrace(options.trace);
#ifdef Q_OS_UNIX
    if (g_interruptPipe[0] < 0 && ::pipe(g_interruptPipe) == 0)
        std::signal(SIGINT, onSigint);
    if (g_interruptPipe[0] >= 0) {
        m_interruptNotifier =
            std::make_unique<QSocketNotifier>(g_interruptPipe[0], QSocketNotifier::Read);
        QObject::connect(m_interruptNotifier.get(), &QSocketNotifier::activated,
                         [this] { onInterrupt(); });
    }
#endif
}

CliSession::~CliSession()
{
    release();
    m_link.CloseZelMotor();
}

void CliSession::onInterrupt()
{
#ifdef Q_OS_UNIX
    char byte = 0;
    [[maybe_unused]] const ssize_t n = ::read(g_interruptPipe[0], &byte, 1);
#endif
    if (!m_interrupted)
        m_err << "zel-cli: interrupted; "
              << (m_motorState.isEmpty() ? QStringLiteral("leaving the motor as it was found")
                                         : m_motorState)
              << Qt::endl;
    m_interrupted = true;
    m_link.cancel();
}

int CliSession::open()
{
    const QString plugin = ZelCommunication::canPlugin();
    if (!QCanBus::instance()->plugins().contains(plugin)) {
        m_err << "zel-cli: the CAN plugin \"" << plugin
              << "\" is not installed; installed: " << QCanBus::instance()->plugins().join(", ")
              << Qt::endl;
        return NoAdapter;
    }
    if (m_link.OpenZelMotor(m_options.bitRate))
        return Done;
    m_err << "zel-cli: cannot open " << plugin << " " << ZelCommunication::canInterface() << " at "
          << m_options.bitRate << " bit/s: " << m_link.openError() << Qt::endl
          << "  "
          << AdapterAdvice::remedy(plugin, ZelCommunication::canInterface(), m_link.openError(),
                                   m_options.bitRate)
          << Qt::endl;
    return m_interrupted ? Interrupted : NoAdapter;
}

int CliSession::connect(QString *applicationVersion)
{
    if (const int code = open())
        return code;
    return enterBootloader(applicationVersion);
}

int CliSession::enterBootloader(QString *applicationVersion)
{
    MotorIdentity::enterBootloader(m_link, m_options.canId, m_options.extended);
    // From here on the motor may be in its bootloader: it is released at the end whatever comes.
    m_inBootloader = true;
    QString version;
    m_noApplication = false;
    const MotorIdentity::Read read = MotorIdentity::readApplicationVersion(m_link, version);
    if (m_options.record &&
        (read == MotorIdentity::Read::Ok || read == MotorIdentity::Read::NoApplication)) {
        // The record holds the motor as found and, once it is identified again (after an
        // upgrade), as left.
        UnitIdentity identity;
        identity.application = version;
        MotorIdentity::readBootloaderVersion(m_link, identity.bootloader);
        MotorIdentity::readProductionInfo(m_link, identity.productionInfo);
        UnitRecord &record = m_options.record->record();
        (m_identifications++ == 0 ? record.before : record.after) = identity;
        if (!record.serial)
            record.serial = UnitRecords::serialFromProductionInfo(identity.productionInfo);
    }
    if (read == MotorIdentity::Read::Ok) {
        if (applicationVersion)
            *applicationVersion = version;
        return Done;
    }
    if (read == MotorIdentity::Read::NoApplication) {
        m_noApplication = true;
        if (applicationVersion)
            applicationVersion->clear();
        return Done;
    }
    if (read == MotorIdentity::Read::Interrupted)
        return Interrupted;
    if (m_link.lastOutcome() == ZelCommunication::Outcome::ErrorReply)
        m_err << "zel-cli: the motor refused to tell its application version ("
              << Frame::errorText(m_link.lastErrorCode()) << ")" << Qt::endl;
    else
        m_err << "zel-cli: the motor does not answer at " << m_options.bitRate
              << " bit/s on CAN id 0x" << QString::number(m_options.canId, 16) << " ("
              << m_link.failureReason()
              << "); check the bit rate and the CAN id, or run zel-cli detect" << Qt::endl;
    // Not known to be in its bootloader unless it answered: nothing to release then.
    m_inBootloader = m_link.lastExchangeAnswered();
    return failureCode();
}

bool CliSession::release()
{
    if (!m_inBootloader)
        return true;
    m_inBootloader = false;
    // Leaving is not cut short by the interrupt that caused it.
    m_link.clearCancel();
    if (m_link.ResetDevice())
        return true;
    if (m_link.lastOutcome() == ZelCommunication::Outcome::ErrorReply &&
        m_link.lastErrorCode() == Frame::CMD_ERROR_APPLICATION_NOT_FOUND)
        m_err << "zel-cli: the motor has no application: it stays in its bootloader and waits for "
                 "firmware (zel-cli flash FILE)"
              << Qt::endl;
    else
        m_err << "zel-cli: the motor did not acknowledge its reset (" << m_link.failureReason()
              << "); it may still wait in its bootloader" << Qt::endl;
    return false;
}

int CliSession::failureCode() const
{
    if (m_interrupted)
        return Interrupted;
    switch (m_link.lastOutcome()) {
    case ZelCommunication::Outcome::ErrorReply:
    case ZelCommunication::Outcome::OtherReply:
        return MotorRefused;
    case ZelCommunication::Outcome::AdapterLost:
        return NoAdapter;
    default:
        return MotorSilent;
    }
}

bool CliSession::wait(int ms)
{
    if (m_interrupted)
        return false;
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    if (m_interruptNotifier)
        QObject::connect(m_interruptNotifier.get(), &QSocketNotifier::activated, &loop,
                         &QEventLoop::quit);
    loop.exec();
    return !m_interrupted;
}

bool CliSession::waitForProcess(QProcess &process, int ms)
{
    if (m_interrupted)
        return false;
    if (process.state() == QProcess::NotRunning)
        return true;
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    QObject::connect(&process, qOverload<int, QProcess::ExitStatus>(&QProcess::finished), &loop,
                     &QEventLoop::quit);
    QObject::connect(&process, &QProcess::errorOccurred, &loop, &QEventLoop::quit);
    if (m_interruptNotifier)
        QObject::connect(m_interruptNotifier.get(), &QSocketNotifier::activated, &loop,
                         &QEventLoop::quit);
    loop.exec();
    return !m_interrupted;
}
