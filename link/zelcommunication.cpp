#include "zelcommunication.h"

#include "canadapters.h"
#include "cantrace.h"
#include "linklog.h"
#include "precisepause.h"

#include <QCanBus>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QScopeGuard>
#include <QTimer>

#include <atomic>

Q_LOGGING_CATEGORY(lcLink, "zel.link")

namespace {
const char DefaultPlugin[] = "peakcan";
const char DefaultInterface[] = "usb0";

// Set from a signal handler: only a lock-free atomic may be touched there.
std::atomic<bool> g_sendingStopped{false};
static_assert(std::atomic<bool>::is_always_lock_free, "the crash path needs a lock-free flag");
} // namespace

void ZelCommunication::stopAllSending() noexcept
{
    g_sendingStopped.store(true, std::memory_order_relaxed);
}

bool ZelCommunication::sendingStopped() noexcept
{
    return g_sendingStopped.load(std::memory_order_relaxed);
}

ZelCommunication::ZelCommunication() = default;

ZelCommunication::~ZelCommunication()
{
    closeDevice();
}

namespace {
// The window's choice; the GUI thread sets it before it opens anything.
QString g_chosenPlugin;
QString g_chosenInterface;
} // namespace

QString ZelCommunication::canPlugin()
{
    const QString plugin = qEnvironmentVariable("ZEL_CAN_PLUGIN");
    if (!plugin.isEmpty())
        return plugin;
    return g_chosenPlugin.isEmpty() ? QString::fromLatin1(DefaultPlugin) : g_chosenPlugin;
}

QString ZelCommunication::canInterface()
{
    const QString iface = qEnvironmentVariable("ZEL_CAN_INTERFACE");
    if (!iface.isEmpty())
        return iface;
    // A chosen interface belongs to the chosen plugin, not to one the environment names.
    if (!g_chosenInterface.isEmpty() && qEnvironmentVariableIsEmpty("ZEL_CAN_PLUGIN"))
        return g_chosenInterface;
    return QString::fromLatin1(DefaultInterface);
}

void ZelCommunication::setChosenAdapter(const QString &plugin, const QString &iface)
{
    g_chosenPlugin = plugin;
    g_chosenInterface = iface;
}

bool ZelCommunication::adapterFromEnvironment()
{
    return !qEnvironmentVariableIsEmpty("ZEL_CAN_PLUGIN") ||
           !qEnvironmentVariableIsEmpty("ZEL_CAN_INTERFACE");
}

void ZelCommunication::setAdapter(const QString &plugin, const QString &iface)
{
    m_plugin = plugin;
    m_interface = iface;
}

QString ZelCommunication::adapterPlugin() const
{
    return m_plugin.isEmpty() ? canPlugin() : m_plugin;
}

QString ZelCommunication::adapterInterface() const
{
    return m_interface.isEmpty() ? canInterface() : m_interface;
}

bool ZelCommunication::OpenZelMotor(uint32_t can_baudrate)
{
    if (refused("OpenZelMotor"))
        return false;
    if (device)
        return true;

    m_openError.clear();
    if (!createDevice())
        return false;
    connect(device, &QCanBusDevice::framesReceived, this, &ZelCommunication::can_framesReceived);
    device->setConfigurationParameter(QCanBusDevice::BitRateKey, QString::number(can_baudrate));
    m_bitRate = can_baudrate;
    m_adapterProblem.clear();
    if (!device->connectDevice()) {
        m_openError = device->errorString();
        closeDevice();
        return false;
    }
    if (!waitUntilConnected()) {
        m_openError =
            m_cancelled ? QStringLiteral("cancelled")
            : device->state() == QCanBusDevice::ConnectingState
                ? QStringLiteral("the adapter did not connect within %1 ms").arg(m_timing.connectMs)
                : device->errorString();
        closeDevice();
        return false;
    }

    // Mask 0: every data frame of either format passes; the list only names what we listen for.
    const QList<QCanBusDevice::Filter> filters{
        dataFilter(BootloaderTxId, QCanBusDevice::Filter::MatchBaseFormat),
        dataFilter(0x1FFFFFFF, QCanBusDevice::Filter::MatchExtendedFormat)};
    device->setConfigurationParameter(QCanBusDevice::RawFilterKey, QVariant::fromValue(filters));
    // From here on, an adapter that goes away ends what waits for it and is named.
    connect(device, &QCanBusDevice::errorOccurred, this, &ZelCommunication::onDeviceError);
    connect(device, &QCanBusDevice::stateChanged, this, &ZelCommunication::onDeviceState);
    if (m_trace)
        m_trace->begin(adapterInterface(), int(can_baudrate));
    return true;
}

void ZelCommunication::onDeviceError(QCanBusDevice::CanBusError error)
{
    // Write errors belong to the write under way, which retries. A read error alone may be a
    // passing status of the driver: ending a download on it would leave a motor without firmware
    // for nothing. The wait goes on; an adapter that is really gone says so with a connection
    // error or by leaving the connected state.
    if (error == QCanBusDevice::ReadError) {
        qCDebug(lcLink) << "ZEL: "
                        << "adapter read error:" << (device ? device->errorString() : QString());
        return;
    }
    if (error == QCanBusDevice::ConnectionError)
        noteAdapterLost(device ? device->errorString() : QString());
}

void ZelCommunication::onDeviceState(QCanBusDevice::CanBusDeviceState state)
{
    if (state == QCanBusDevice::UnconnectedState)
        noteAdapterLost(device && !device->errorString().isEmpty()
                            ? device->errorString()
                            : QStringLiteral("the adapter disconnected"));
}

void ZelCommunication::noteAdapterLost(const QString &problem)
{
    if (!m_adapterProblem.isEmpty())
        return;
    m_adapterProblem = problem.isEmpty() ? QStringLiteral("the adapter reported an error") : problem;
    qCDebug(lcLink) << "ZEL: "
                    << "adapter lost:" << m_adapterProblem;
    // The wait under way wakes on the same signal and finds the problem.
    emit adapterLost(m_adapterProblem);
}

QString ZelCommunication::refusal() const
{
    switch (m_outcome) {
    case Outcome::ErrorReply:
        return Frame::errorText(m_errorCode);
    case Outcome::OtherReply:
        return QStringLiteral("a reply to another command");
    case Outcome::Answered:
        return QStringLiteral("a reply that could not be used");
    default:
        return QString();
    }
}

QString ZelCommunication::adapterProblem() const
{
    if (!m_adapterProblem.isEmpty())
        return m_adapterProblem;
    if (device && device->state() != QCanBusDevice::ConnectedState &&
        device->state() != QCanBusDevice::ConnectingState)
        return QStringLiteral("the adapter is not connected");
    return QString();
}

QCanBusDevice::Filter ZelCommunication::dataFilter(quint32 frameId,
                                                   QCanBusDevice::Filter::FormatFilter format)
{
    QCanBusDevice::Filter filter;
    filter.frameId = frameId;
    filter.frameIdMask = 0;
    filter.type = QCanBusFrame::DataFrame;
    filter.format = format;
    return filter;
}

bool ZelCommunication::createDevice()
{
    QString error;
    device = CanAdapters::createDevice(adapterPlugin(), adapterInterface(), &error);
    if (!device) {
        qCDebug(lcLink) << "ZEL: "
                        << "Error conneting: " << error;
        m_openError = error.isEmpty() ? QStringLiteral("the %1 plugin could not create %2")
                                            .arg(adapterPlugin(), adapterInterface())
                                      : error;
    }
    return device != nullptr;
}

bool ZelCommunication::waitUntilConnected()
{
    // PEAK adapters connect at once; network backends (virtualcan) later.
    if (device->state() == QCanBusDevice::ConnectingState) {
        waitFor([this] { return device->state() != QCanBusDevice::ConnectingState; },
                m_timing.connectMs, "connect");
    }
    return device->state() == QCanBusDevice::ConnectedState;
}

void ZelCommunication::CloseZelMotor()
{
    // Opening or closing is not an exchange: a cancelled workflow may still close the link.
    if (refused("CloseZelMotor", false))
        return;
    closeDevice();
}

void ZelCommunication::closeDevice()
{
    m_adapterProblem.clear();
    if (!device)
        return;
    // Deleted at once: a new device opens next, so there is nothing to wait for.
    disconnectOnPurpose(false);
    device->disconnect(this);
    delete device;
    device = nullptr;
}

bool ZelCommunication::disconnectOnPurpose(bool wait)
{
    if (!device)
        return true;
    // Closing is not losing: the watch goes before the backend hears of it.
    disconnect(device, &QCanBusDevice::errorOccurred, this, &ZelCommunication::onDeviceError);
    disconnect(device, &QCanBusDevice::stateChanged, this, &ZelCommunication::onDeviceState);
    const QCanBusDevice::CanBusDeviceState state = device->state();
    if (state == QCanBusDevice::ConnectedState || state == QCanBusDevice::ConnectingState)
        device->disconnectDevice();
    if (wait && device->state() != QCanBusDevice::UnconnectedState) {
        waitFor([this] { return device->state() == QCanBusDevice::UnconnectedState; },
                m_timing.connectMs, "disconnect");
    }
    return device->state() == QCanBusDevice::UnconnectedState;
}

void ZelCommunication::cancel()
{
    if (!m_cancelled)
        qCDebug(lcLink) << "ZEL: "
                        << "cancel" << (m_wait ? m_waitWhat : "(nothing waits)");
    m_cancelled = true;
    if (m_wait)
        m_wait->quit();
}

bool ZelCommunication::refused(const char *what, bool exchange)
{
    if (m_wait) {
        qCDebug(lcLink) << "ZEL: " << what << "refused: the link waits for" << m_waitWhat;
        return true;
    }
    if (exchange && m_cancelled) {
        qCDebug(lcLink) << "ZEL: " << what << "refused: cancelled";
        return true;
    }
    return false;
}

ZelCommunication::WaitEnd ZelCommunication::waitFor(const std::function<bool()> &done,
                                                    int timeout_ms, const char *what,
                                                    bool cancellable)
{
    QElapsedTimer clock;
    clock.start();
    QEventLoop loop;
    QTimer deadline;
    deadline.setSingleShot(true);
    // A coarse timer may fire up to 5 % early; the loop below re-arms it for the rest if it did.
    deadline.setTimerType(Qt::PreciseTimer);
    connect(&deadline, &QTimer::timeout, &loop, &QEventLoop::quit);
    if (device) {
        // Everything that can make done() true, or end the wait early, wakes the loop.
        connect(device, &QCanBusDevice::framesReceived, &loop, &QEventLoop::quit);
        connect(device, &QCanBusDevice::framesWritten, &loop, &QEventLoop::quit);
        connect(device, &QCanBusDevice::errorOccurred, &loop, &QEventLoop::quit);
        connect(device, &QCanBusDevice::stateChanged, &loop, &QEventLoop::quit);
    }
    m_wait = &loop;
    m_waitWhat = what;
    const auto restore = qScopeGuard([this] {
        m_wait = nullptr;
        m_waitWhat = nullptr;
    });

    // The limit is for the motor, not for this PC: when the thread wakes later than it asked to,
    // it did not run for a while, and neither did anything it drives (a reply read from the
    // adapter, an in-process peer). The wait then goes on from the late wake for as long again
    // as the wake was late, so a busy machine never turns a reply that came in time into "no
    // reply"; in all, the limit moves on by at most twice its own length.
    qint64 limit = timeout_ms;
    bool lookedAgain = false;
    for (;;) {
        if (done())
            return WaitEnd::Done;
        if (m_cancelled && cancellable) {
            qCDebug(lcLink) << "ZEL: " << what << "cancelled";
            return WaitEnd::Cancelled;
        }
        const qint64 armedAt = clock.elapsed();
        const qint64 left = limit - armedAt;
        if (left <= 0) {
            // Read once more what reached the process before the limit: it was there in time.
            if (!lookedAgain) {
                lookedAgain = true;
                loop.processEvents(QEventLoop::ExcludeUserInputEvents);
                continue;
            }
            return WaitEnd::TimedOut;
        }
        deadline.start(int(left));
        // Once the application is asked to quit, every nested event loop returns at once without
        // processing anything; waiting on would spin for ever.
        if (loop.exec() < 0) {
            qCDebug(lcLink) << "ZEL: " << what << "abandoned: the application is quitting";
            m_cancelled = true;
            return WaitEnd::Quitting;
        }
        const qint64 woke = clock.elapsed();
        const qint64 late = woke - (armedAt + left);
        const qint64 room = 3 * qint64(timeout_ms) - woke;
        if (!deadline.isActive() && late > StallMs && room > 0) {
            const qint64 grace = qMin(late, room);
            qCDebug(lcLink) << "ZEL: " << what << "limit moved on by" << woke + grace - limit
                            << "ms: this thread woke" << late << "ms late";
            limit = woke + grace;
        }
    }
}

void ZelCommunication::dispatchFrame(const QCanBusFrame &frame)
{
    if (frame.frameId() == BootloaderTxId) {
        rx_data.append(frame.payload());
        return;
    }
    QByteArray payload = frame.payload();
    if (frame.frameId() == AnnouncementId && frame.hasExtendedFrameFormat()) {
        ++m_announcements;
        m_lastAnnouncement = payload;
    }
    // A slot may run an event loop that hands on further frames: each restores the one before.
    const QCanBusFrame *outer = m_handedOn;
    m_handedOn = &frame;
    emit on_canResponse(uint16_t(frame.frameId() & 0xFFFF), payload);
    m_handedOn = outer;
}

void ZelCommunication::can_framesReceived()
{
    // The sender may close the link from a slot of on_canResponse: re-check on every frame.
    while (device && device->framesAvailable() > 0) {
        const QCanBusFrame frame = readTraced();
        if (frame.frameType() == QCanBusFrame::ErrorFrame) {
            qCDebug(lcLink) << "ZEL: " << device->interpretErrorFrame(frame);
            continue;
        }
        if (!frame.isValid())
            continue;
        qCDebug(lcLink) << "->Rx(" << frame.payload().size() << ")" << frame.payload().toHex(' ');
        dispatchFrame(frame);
    }
}

bool ZelCommunication::writeTraced(const QCanBusFrame &frame)
{
    // Noted when the adapter takes the frame: a queueing adapter puts it on the bus a moment later.
    const bool written = device->writeFrame(frame);
    if (written && m_trace)
        m_trace->record(frame, true);
    return written;
}

QCanBusFrame ZelCommunication::readTraced()
{
    const QCanBusFrame frame = device->readFrame();
    if (m_trace && frame.frameType() != QCanBusFrame::InvalidFrame)
        m_trace->record(frame, false);
    return frame;
}

bool ZelCommunication::writeCanFrame(const QCanBusFrame &frame)
{
    if (sendingStopped()) {
        qCDebug(lcLink) << "ZEL: "
                        << "Tx refused: sending is stopped";
        return false;
    }
    for (int attempt = 1; attempt <= MaxWriteAttempts; ++attempt) {
        if (!device || device->state() != QCanBusDevice::ConnectedState) {
            qCDebug(lcLink) << "ZEL: "
                            << "Tx aborted: device not connected";
            return false;
        }
        bool written = writeTraced(frame);
        if (written && device->framesToWrite() > 0) {
            // A queueing adapter (PEAK) takes the frame on a later event-loop turn and reports a
            // failed transmission only then.
            bool failed = false;
            const QMetaObject::Connection onError =
                connect(device, &QCanBusDevice::errorOccurred, this,
                        [&failed](QCanBusDevice::CanBusError e) {
                            failed |= e == QCanBusDevice::WriteError;
                        });
            // A cancel does not cut a block short: the bootloader would take the half it got
            // and the next block's start as one, and refuse the next command too. A block is
            // sent in well under a second; the wait for its reply ends at once.
            const WaitEnd end = waitFor(
                [this, &failed] {
                    return failed || !device || device->framesToWrite() == 0 ||
                           !adapterProblem().isEmpty();
                },
                m_timing.writeWaitMs, "write", false);
            disconnect(onError);
            if (!adapterProblem().isEmpty()) {
                qCDebug(lcLink) << "ZEL: "
                                << "Tx aborted: the adapter is gone";
                return false;
            }
            if (end != WaitEnd::Done) {
                if (end == WaitEnd::TimedOut)
                    qCDebug(lcLink) << "ZEL: "
                                    << "Tx aborted: the adapter did not take the frame within"
                                    << m_timing.writeWaitMs << "ms";
                return false;
            }
            written = !failed;
        }
        precisePause(std::chrono::microseconds(m_timing.interFramePauseUs));
        if (written)
            return true;
    }
    qCDebug(lcLink) << "ZEL: "
                    << "Tx aborted after" << MaxWriteAttempts
                    << "failed writes:" << (device ? device->errorString() : QString());
    return false;
}

void ZelCommunication::prepareAndSendFrame(CmdType type, QByteArray &data, bool chaining)
{
    // Refused before anything is touched: the frame, the buffer and the numbering belong to the
    // exchange that waits.
    if (refused("send"))
        return;
    if (data.isEmpty())
        data.append('\0');

    m_sendFailed = false;
    m_restartFailed = false;
    m_lateReplyPossible = false;
    const auto build = [&] {
        m_frame.setCommand(Command(type, data));
        m_frame.setChaining(chaining);
        m_frame.setSequence(m_numbering.sequence());
    };
    build();
    if (device && m_numbering.needsRestart(m_frame.getFrame(), type)) {
        qCDebug(lcLink) << "ZEL: "
                        << "numbering restarted: the block before was not answered";
        if (!restartNumbering()) {
            m_restartFailed = true;
            return;
        }
        build();
    } else if (m_numbering.unsure()) {
        m_lateReplyPossible = true;
    }

    const QByteArray bytes = m_frame.getFrame();
    rx_data.clear();
    if (!device) {
        qCDebug(lcLink) << "ZEL: "
                        << "Tx: no open device";
        m_sendFailed = true;
        return;
    }

    QByteArray line = "ZEL: Tx: ";
    m_sendingBlock = true;
    for (int offset = 0; offset < bytes.size();) {
        const int n = qMin(CanPayloadMax, bytes.size() - offset);
        QCanBusFrame piece(BootloaderRxId, bytes.mid(offset, n));
        piece.setExtendedFrameFormat(false);
        piece.setFlexibleDataRateFormat(false);
        piece.setBitrateSwitch(false);
        line += '[' + piece.payload().toHex(' ') + ']';
        if (!writeCanFrame(piece)) {
            m_sendFailed = true;
            break;
        }
        offset += n;
    }
    qCDebug(lcLink).noquote() << line + "\r\n";
    // Even a block cut short may have reached the motor in part: it is unanswered all the same.
    m_numbering.sent(bytes);
    m_sendingBlock = false;
    emit blockSent();
}

bool ZelCommunication::restartNumbering()
{
    for (int attempt = 1;; ++attempt) {
        QByteArray payload;
        payload.append(char(OldSwitchVn));
        payload.append(char(OldSwitchPr));
        m_numbering.restart();
        prepareAndSendFrame(CMD_TYPE_SWITCH_TO_BOOTLOADER, payload, false);
        if (waitForResponse(CMD_TYPE_SWITCH_TO_BOOTLOADER, m_timing.oldSwitchMs))
            return true;
        // Silence, a cancel or a lost adapter are not helped by sending again.
        if (!lastExchangeAnswered())
            return false;
        // Another reply in the echo's place: the late one of the block before (numbered 0), or
        // the motor's refusal of the switch. Either way the motor answered a block numbered 0
        // with 1 and counts on from there, as the link now does; sent once more, an echo of the
        // first that is still on its way is then dropped as a repeat.
        if (attempt == 2)
            return true;
        qCDebug(lcLink) << "ZEL: "
                        << "numbering restart answered by another reply; sending it again";
    }
}

bool ZelCommunication::waitForResponse(CmdType type, int timeout_ms)
{
    Frame::zm_cmd_error_code error;
    return waitForResponseError(type, error, timeout_ms);
}

bool ZelCommunication::waitForResponseError(CmdType type, Frame::zm_cmd_error_code &error,
                                            int timeout_ms)
{
    error = Frame::CMD_ERROR_INVALID_FRAME;
    // A refused send is followed by a refused wait: both happen while another exchange waits, or
    // after a cancel, so the wait cannot take the reply of the exchange under way.
    if (refused("waitForResponse")) {
        if (!m_wait) {
            m_failure = QStringLiteral("cancelled");
            m_outcome = Outcome::Cancelled;
        }
        return false;
    }
    if (m_restartFailed) {
        // The block was never sent: the restart before it says why.
        qCDebug(lcLink) << "ZEL: "
                        << "waitForResponse: nothing was sent, the numbering restart failed";
        return false;
    }
    if (m_sendFailed || !device) {
        qCDebug(lcLink) << "ZEL: "
                        << "waitForResponse: nothing was sent";
        const QString problem = adapterProblem();
        if (device && !problem.isEmpty()) {
            m_failure = lostText(problem);
            m_outcome = Outcome::AdapterLost;
        } else {
            m_failure = QStringLiteral("the command could not be sent");
            m_outcome = Outcome::NotSent;
        }
        return false;
    }
    m_failure.clear();
    m_errorCode = Frame::CMD_ERROR_NONE;

    bool answered = false;
    bool ok = false;
    QString lost;
    // Looks at what has arrived: true once the wait has its answer.
    const auto examine = [&]() -> bool {
        // Frames still queued in the adapter (a backend that did not signal them yet).
        can_framesReceived();
        for (;;) {
            Frame reply(rx_data);
            if (!reply.isComplete()) {
                // Nothing more will come through an adapter that is gone.
                lost = adapterProblem();
                return !lost.isEmpty();
            }
            qCDebug(lcLink) << "ZEL: "
                            << "Rx: " << rx_data.toHex(' ');

            if (!isFrameValid(reply)) {
                qCDebug(lcLink) << "ZEL: "
                                << "waitForResponse !isFrameValid";
                qCDebug(lcLink) << "ZEL: "
                                << "before: " << rx_data.toHex(' ');
                rx_data.remove(0, reply.getLength() + Frame::HeaderSize + Frame::CrcSize);
                qCDebug(lcLink) << "ZEL: "
                                << "after: " << rx_data.toHex(' ');
                continue;
            }

            if (m_lateReplyPossible && reply.getCommandType() != type &&
                reply.getCommandType() != CMD_TYPE_ERROR) {
                // The late reply to the block before, in this one's place: not its answer.
                qCDebug(lcLink) << "ZEL: "
                                << "late reply dropped:" << rx_data.toHex(' ');
                rx_data.remove(0, reply.getLength() + Frame::HeaderSize + Frame::CrcSize);
                continue;
            }
            answered = true;
            m_numbering.answered();
            if (reply.getCommandType() == CMD_TYPE_ERROR) {
                const QByteArray &field = reply.getDataCmdData();
                // Without a code byte the reply stays an invalid one: CMD_ERROR_NONE would read
                // as success to a caller that looks at the code.
                const uint8_t code =
                    field.size() > 1 ? uint8_t(field[1]) : uint8_t(Frame::CMD_ERROR_INVALID_FRAME);
                error = Frame::zm_cmd_error_code(code);
                m_errorCode = error;
                if (code == Frame::CMD_ERROR_SEQUENCE_FAILED)
                    m_numbering.outOfStep();
                m_outcome = Outcome::ErrorReply;
                qCDebug(lcLink) << "ZEL: "
                                << "Rx Frame Error Code = " << Frame::errorName(code);
                // Words, not the enum's name: this reaches the operator.
                m_failure = QStringLiteral("the motor refused: %1").arg(Frame::errorText(code));
                return true;
            }
            if (reply.getCommandType() == type) {
                rx_data = reply.getDataCmdData();
                qCDebug(lcLink) << "ZEL: "
                                << "waitForResponse OK";
                error = Frame::CMD_ERROR_NONE;
                m_outcome = Outcome::Answered;
                ok = true;
                return true;
            }
            qCDebug(lcLink) << "ZEL: "
                            << "Rx Frame Error: Unknown response";
            m_failure = QStringLiteral("the motor answered another command (0x%1)")
                            .arg(int(reply.getCommandType()), 2, 16, QLatin1Char('0'));
            m_outcome = Outcome::OtherReply;
            return true;
        }
    };

    m_awaitingReply = true;
    const WaitEnd end = waitFor(examine, timeout_ms, "reply");
    m_awaitingReply = false;
    if (end == WaitEnd::Done && !answered) {
        qCDebug(lcLink) << "ZEL: "
                        << "waitForResponse: the adapter is gone:" << lost;
        m_failure = lostText(lost);
        m_outcome = Outcome::AdapterLost;
    } else if (end == WaitEnd::TimedOut) {
        qCDebug(lcLink) << "ZEL: "
                        << "waitForResponse END";
        m_failure = QStringLiteral("no reply within %1 ms").arg(timeout_ms);
        m_outcome = Outcome::NoReply;
    } else if (end == WaitEnd::Cancelled) {
        m_failure = QStringLiteral("cancelled");
        m_outcome = Outcome::Cancelled;
    } else if (end == WaitEnd::Quitting) {
        m_failure = QStringLiteral("the application is quitting");
        m_outcome = Outcome::Cancelled;
    }
    return answered && ok;
}

QString ZelCommunication::lostText(const QString &problem)
{
    return QStringLiteral("the CAN adapter is lost (%1)").arg(problem);
}

bool ZelCommunication::waitForAnnouncement(uint16_t canId, int timeout_ms)
{
    if (refused("waitForAnnouncement") || !device)
        return false;
    quint64 seen = m_announcements;
    bool heard = false;
    const auto done = [&]() -> bool {
        can_framesReceived();
        if (m_announcements != seen) {
            seen = m_announcements;
            // Bytes 0 and 1 name the motor, high byte first; another motor's does not count.
            const QByteArray &p = m_lastAnnouncement;
            heard = p.size() < 2 || ((quint8(p[0]) << 8) | quint8(p[1])) == canId;
        }
        return heard || !adapterProblem().isEmpty();
    };
    waitFor(done, timeout_ms, "announcement");
    return heard;
}

bool ZelCommunication::isFrameValid(Frame &frame)
{
    const uint8_t sent = m_numbering.sequence();
    const uint8_t expected = uint8_t(sent + 1);
    if (frame.getType() != Frame::R_block) {
        qCDebug(lcLink) << "ZEL: "
                        << "Frame check Error: Not an R_block frame";
        return false;
    }
    if (frame.getSequence() == sent) {
        qCDebug(lcLink) << "ZEL: "
                        << "Frame check Error: Same frame received!";
        return false;
    }
    if (frame.getSequence() == expected) {
        if (frame.checkCrc())
            return true;
        qCDebug(lcLink) << "ZEL: "
                        << "Frame check Error: Wrong crc!";
        return false;
    }
    qCDebug(lcLink) << "ZEL: "
                    << "Frame check Error: Wrong sequence!" << frame.getSequence() << " <> "
                    << expected;
    return false;
}
