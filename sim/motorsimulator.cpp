// The simulated motor as a whole: its adapter, its modes, what it receives and sends.
#include "motorsimulator.h"

#include "canadapters.h"
#include "simlog.h"

#include <QCanBus>
#include <QCanBusDevice>

Q_LOGGING_CATEGORY(lcSim, "zel.sim")

namespace {
// Default periods of the announcement and telemetry; setAnnouncementPeriod and setTelemetryPeriod
// replace them, and 0 or less switches them off.
constexpr int DefaultAnnouncementMs = 150;
constexpr int DefaultTelemetryMs = 100;
// Full load: how often the bus is topped up.
constexpr int FullLoadTickMs = 1;
} // namespace

MotorSimulator::MotorSimulator(QObject *parent)
    : QObject(parent)
    , m_bootVersion(bootloaderVersionText(QStringLiteral("0.5")))
    , m_appVersion("ZelDriveA7 2.4.1")
    , m_bootAreaSum(FirmwareFile::byteSum(defaultBootArea()))
{
    m_announceTimer.setInterval(DefaultAnnouncementMs);
    m_telemetryTimer.setInterval(DefaultTelemetryMs);
    // A precise timer, because the default coarse timer may fire a 1 ms tick noticeably late.
    m_loadTimer.setTimerType(Qt::PreciseTimer);
    m_loadTimer.setInterval(FullLoadTickMs);
    m_coilTimer.setTimerType(Qt::PreciseTimer);
    // The coil timer gets its interval through the public setter, from the default 2000 µs period.
    setCoilSamplePeriodUs(m_coilPeriodUs);
    connect(&m_announceTimer, &QTimer::timeout, this, &MotorSimulator::announce);
    connect(&m_telemetryTimer, &QTimer::timeout, this, &MotorSimulator::sendTelemetry);
    connect(&m_loadTimer, &QTimer::timeout, this, &MotorSimulator::fillBus);
    connect(&m_coilTimer, &QTimer::timeout, this, &MotorSimulator::sendCoilSamples);

    setDefaultParameters();
}

MotorSimulator::~MotorSimulator()
{
    stop();
}

bool MotorSimulator::start()
{
    // Already running: no second device is opened and the generation stays the same.
    if (m_device)
        return true;
    // A reply delayed from before this start now carries an older generation and is recognised as
    // stale.
    ++m_generation;
    QString error;
    m_device = CanAdapters::createDevice(m_plugin, m_interface, &error);
    if (!m_device) {
        m_error = error.isEmpty() ? QStringLiteral("cannot create %1 device").arg(m_plugin) : error;
        qCWarning(lcSim) << "start failed:" << m_error;
        return false;
    }
    // Parented so it is deleted with the simulator if stop() never runs.
    m_device->setParent(this);
    // Set before connectDevice, so the rate applies when the device connects.
    m_device->setConfigurationParameter(QCanBusDevice::BitRateKey, QString::number(m_bitRate));
    connect(m_device, &QCanBusDevice::framesReceived, this, &MotorSimulator::framesReceived);
    if (!m_device->connectDevice()) {
        m_error = m_device->errorString();
        qCWarning(lcSim) << "connect failed:" << m_error;
        // Left null, so isRunning() is false and a later start() tries again.
        delete m_device;
        m_device = nullptr;
        return false;
    }
    qCDebug(lcSim) << "motor on" << m_plugin << m_interface << "at" << m_bitRate << "bit/s, id"
                   << Qt::hex << m_canId << "tx" << m_txId;
    if (m_startInBootloader || !m_hasApplication)
        enterBootloader();
    else
        enterApplication();
    return true;
}

void MotorSimulator::stop()
{
    // Bumped even when nothing runs, so replies pending from before stop are never sent.
    ++m_generation;
    m_announceTimer.stop();
    m_telemetryTimer.stop();
    m_loadTimer.stop();
    m_coilTimer.stop();
    if (m_device) {
        // Drops the framesReceived connection before the device goes away.
        m_device->disconnect(this);
        delete m_device;
        m_device = nullptr;
    }
    setMode(Mode::Off);
}

void MotorSimulator::setMode(Mode mode)
{
    // A repeated mode emits no modeChanged.
    if (m_mode == mode)
        return;
    m_mode = mode;
    qCDebug(lcSim) << "mode" << mode;
    emit modeChanged(mode);
}

void MotorSimulator::enterBootloader()
{
    m_announceTimer.stop();
    m_telemetryTimer.stop();
    m_loadTimer.stop();
    // Drops any partly reassembled block.
    m_rxBlock.clear();
    // A freshly started bootloader takes the host's numbering from its first block.
    m_haveSeq = false;
    // Forgets the last block and reply, so nothing from before the switch counts as a repeat.
    m_lastBlock.clear();
    m_lastReplyBlock.clear();
    setMode(Mode::Bootloader);
}

void MotorSimulator::enterApplication()
{
    m_rxBlock.clear();
    setMode(Mode::Application);
    // An interval of 0 means announcements are off; otherwise the first goes out at once, not one
    // period later.
    if (m_announceTimer.interval() > 0) {
        m_announceTimer.start();
        announce();
    }
    // Called after setMode, because startTelemetry does nothing outside the application.
    startTelemetry();
}

void MotorSimulator::setFault(Fault fault, CmdType onlyFor, int skip)
{
    m_fault = fault;
    m_faultCommand = onlyFor;
    m_faultSkip = qMax(skip, 0);
}

void MotorSimulator::setCommandError(CmdType command, uint8_t code, int times, int skip)
{
    // Keyed by command byte: a second call for the same command replaces the first.
    m_commandErrors.insert(uint8_t(command), {code, times, qMax(skip, 0)});
}

void MotorSimulator::framesReceived()
{
    // The device may be deleted by a slot reached from here (stop from a test): re-check.
    while (m_device && m_device->framesAvailable() > 0) {
        const QCanBusFrame frame = m_device->readFrame();
        // Remote, error and invalid frames are dropped.
        if (frame.frameType() != QCanBusFrame::DataFrame || !frame.isValid())
            continue;
        handleFrame(frame);
    }
}

void MotorSimulator::handleFrame(const QCanBusFrame &frame)
{
    const uint32_t id = frame.frameId();
    // A base-format 0x100 frame always stops here; outside the bootloader, unless the firmware is
    // legacy, it is dropped. So with m_canId 0x100, control messages never arrive.
    if (id == 0x100 && !frame.hasExtendedFrameFormat()) {
        if (m_mode == Mode::Bootloader || m_legacy)
            receiveBlockPiece(frame.payload());
        return;
    }
    if (m_mode == Mode::Application && id == m_canId)
        handleControlMessage(frame.payload());
}

void MotorSimulator::sendFrame(uint32_t id, const QByteArray &payload, bool extended)
{
    QCanBusFrame frame(id, payload);
    // Identifiers above 0x7FF do not fit 11 bits, e.g. AnnouncementId 0x1FFFFFFF.
    frame.setExtendedFrameFormat(extended || id > 0x7FF);
    sendFrame(frame);
}

void MotorSimulator::sendFrame(const QCanBusFrame &frame)
{
    // Without a connected device the frame is dropped and not counted.
    if (!m_device || m_device->state() != QCanBusDevice::ConnectedState)
        return;
    if (!m_device->writeFrame(frame)) {
        qCDebug(lcSim) << "write failed:" << m_device->errorString();
        return;
    }
    ++m_framesSent;
}
