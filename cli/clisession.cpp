#include "clisession.h"

#include "adapteradvice.h"

#include "canadapters.h"
#include "cligang.h"
#include "cliinterrupt.h"
#include "motoridentity.h"
#include "motorsimulator.h"
#include "unitjob.h"

#include <QElapsedTimer>
#include <QEventLoop>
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
    // An interrupt that came before this session started (an earlier step of a recipe, another
    // job of a gang, the record being written) stops it too: it is the process's, for good.
    if (CliInterrupt::isInterrupted())
        onInterrupt();
}

CliSession::~CliSession()
{
    // A signal whose byte the event loop has not read yet is still said, before the release.
    if (CliInterrupt::isInterrupted() && !m_interrupted)
        onInterrupt();
    release();
    m_link.CloseZelMotor();
}

void CliSession::onInterrupt()
{
    if (!m_interrupted) {
        const QString signal = CliInterrupt::signalName();
        m_err << "zel-cli: interrupted"
              << (signal == QLatin1String("Ctrl-C") ? QString()
                                                    : QStringLiteral(" (%1)").arg(signal))
              << "; "
              << (m_motorState.isEmpty() ? QStringLiteral("leaving the motor as it was found")
                                         : m_motorState)
              << Qt::endl;
    }
    m_interrupted = true;
    // Leaving is what the interrupt asks for: the release under way goes on.
    if (m_releasing)
        return;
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
          << "  "
          << AdapterAdvice::remedy(plugin, iface, m_link.openError(), m_options.bitRate,
                                   AdapterAdvice::Front::CommandLine)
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
    // Leaving is not cut short by the interrupt that caused it, nor by one that comes meanwhile.
    m_link.clearCancel();
    m_releasing = true;
    const bool reset = m_link.ResetDevice();
    m_releasing = false;
    if (reset)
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

bool CliSession::interrupted() const
{
    return m_interrupted || CliInterrupt::isInterrupted();
}

int CliSession::failureCode() const
{
    if (interrupted())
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
    if (interrupted())
        return false;
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    runWait(loop);
    return !interrupted();
}

bool CliSession::waitUntil(const std::function<bool()> &done, int ms,
                           const std::function<void(QEventLoop &)> &wakeOn)
{
    QElapsedTimer clock;
    clock.start();
    while (!interrupted()) {
        if (done())
            return true;
        const qint64 left = ms - clock.elapsed();
        if (left <= 0)
            return true;
        QEventLoop loop;
        QTimer::singleShot(int(left), &loop, &QEventLoop::quit);
        wakeOn(loop);
        runWait(loop);
    }
    return false;
}

void CliSession::runWait(QEventLoop &loop)
{
    m_wait = &loop;
    loop.exec();
    m_wait = nullptr;
}
