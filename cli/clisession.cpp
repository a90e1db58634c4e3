#include "clisession.h"

#include "adapteradvice.h"

#include "canadapters.h"
#include "cligang.h"
#include "cliinterrupt.h"
#include "motoridentity.h"
#include "motorsimulator.h"
#include "unitjob.h"

#include <QEventLoop>
#include <QProcess>
#include <QTimer>

namespace {
// An in-process motor on the stand-in bus, as the window's demo mode has; one bus per interface
// when several motors run at once.
QString demoInterface()
{
    const CliGangJob *job = CliGangJob::current();
    return job ? job->interface() : QStringLiteral("zel-cli-demo");
}
} // namespace

std::unique_ptr<MotorSimulator> CliSession::startDemoMotor(const CliOptions &options,
                                                           QTextStream &err)
{
    auto motor = std::make_unique<MotorSimulator>();
    motor->setPlugin(QStringLiteral("simcan"));
    motor->setInterface(demoInterface());
    motor->setBitRate(int(options.bitRate));
    motor->setCanId(options.canId);
    motor->setExtendedFrames(options.extended);
    if (motor->start())
        return motor;
    err << "zel-cli: the simulated motor did not start: " << motor->errorString() << Qt::endl;
    return nullptr;
}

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
    // The adapter is this link's own: several sessions on several threads (zel-cli on several
    // interfaces) each open their own.
    const CliGangJob *job = CliGangJob::current();
    if (options.demo) {
        m_link.setAdapter(QStringLiteral("simcan"), demoInterface());
        if (!options.demoMotorShared)
            m_demoMotor = startDemoMotor(options, err);
    } else {
        m_link.setAdapter(options.plugin, options.interface);
    }
    m_link.setTiming(options.timing);
    m_link.setTrace(options.trace);
    // Queued to this thread when the hub is on another; the link lives here.
    QObject::connect(CliInterrupt::instance(), &CliInterrupt::interrupted, &m_link,
                     [this] { onInterrupt(); });
    // Ctrl-C that came before this session of a gang's job started stops it too.
    if (job && job->interrupted())
        onInterrupt();
}

CliSession::~CliSession()
{
    release();
    m_link.CloseZelMotor();
}

void CliSession::onInterrupt()
{
    if (!m_interrupted)
        m_err << "zel-cli: interrupted; "
              << (m_motorState.isEmpty() ? QStringLiteral("leaving the motor as it was found")
                                         : m_motorState)
              << Qt::endl;
    m_interrupted = true;
    m_link.cancel();
    if (m_wait)
        m_wait->quit();
}

int CliSession::open()
{
    const QString plugin = m_link.adapterPlugin();
    const QString iface = m_link.adapterInterface();
    const QStringList installed = CanAdapters::installedPlugins();
    if (!installed.contains(plugin)) {
        m_err << "zel-cli: the CAN plugin \"" << plugin
              << "\" is not installed; installed: " << installed.join(", ") << Qt::endl;
        return NoAdapter;
    }
    if (m_link.OpenZelMotor(m_options.bitRate))
        return Done;
    m_err << "zel-cli: cannot open " << plugin << " " << iface << " at " << m_options.bitRate
          << " bit/s: " << m_link.openError() << Qt::endl
          << "  " << AdapterAdvice::remedy(plugin, iface, m_link.openError(), m_options.bitRate)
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
    const bool identified =
        read == MotorIdentity::Read::Ok || read == MotorIdentity::Read::NoApplication;
    CliGangJob *job = CliGangJob::current();
    if (m_options.record && identified) {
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
        if (job)
            job->setSerial(UnitRecords::serialFromProductionInfo(identity.productionInfo));
    } else if (job && identified) {
        // The gang's summary names each motor by its serial.
        QString production;
        if (MotorIdentity::readProductionInfo(m_link, production) == MotorIdentity::Read::Ok)
            job->setSerial(UnitRecords::serialFromProductionInfo(production));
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
    runWait(loop);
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
    runWait(loop);
    return !m_interrupted;
}

void CliSession::runWait(QEventLoop &loop)
{
    m_wait = &loop;
    loop.exec();
    m_wait = nullptr;
}
