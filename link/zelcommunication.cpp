#include "zelcommunication.h"

#include "linklog.h"
#include "precisepause.h"

#include <QCanBus>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

Q_LOGGING_CATEGORY(lcLink, "zel.link")

namespace {
const char DefaultPlugin[] = "peakcan";
const char DefaultInterface[] = "usb0";
} // namespace

ZelCommunication::ZelCommunication() = default;

ZelCommunication::~ZelCommunication()
{
    CloseZelMotor();
}

QString ZelCommunication::canPlugin()
{
    const QString plugin = qEnvironmentVariable("ZEL_CAN_PLUGIN");
    return plugin.isEmpty() ? QString::fromLatin1(DefaultPlugin) : plugin;
}

QString ZelCommunication::canInterface()
{
    const QString iface = qEnvironmentVariable("ZEL_CAN_INTERFACE");
    return iface.isEmpty() ? QString::fromLatin1(DefaultInterface) : iface;
}

bool ZelCommunication::OpenZelMotor(uint32_t can_baudrate)
{
    if (device)
        return true;

    if (!createDevice())
        return false;
    connect(device, &QCanBusDevice::framesReceived, this, &ZelCommunication::can_framesReceived);
    device->setConfigurationParameter(QCanBusDevice::BitRateKey, QString::number(can_baudrate));
    if (!device->connectDevice() || !waitUntilConnected()) {
        delete device;
        device = nullptr;
        return false;
    }

    // Mask 0: every data frame of either format passes; the list only names what we listen for.
    const QList<QCanBusDevice::Filter> filters{
        dataFilter(BootloaderTxId, QCanBusDevice::Filter::MatchBaseFormat),
        dataFilter(0x1FFFFFFF, QCanBusDevice::Filter::MatchExtendedFormat)};
    device->setConfigurationParameter(QCanBusDevice::RawFilterKey, QVariant::fromValue(filters));
    return true;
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
    device = QCanBus::instance()->createDevice(canPlugin(), canInterface(), &error);
    if (!device)
        qCDebug(lcLink) << "ZEL: "
                        << "Error conneting: " << error;
    return device != nullptr;
}

bool ZelCommunication::waitUntilConnected()
{
    // PEAK adapters connect at once; network backends (virtualcan) finish connecting later, and a
    // frame written before then is lost.
    if (device->state() == QCanBusDevice::ConnectingState) {
        QEventLoop loop;
        QTimer timeout;
        timeout.setSingleShot(true);
        connect(&timeout, &QTimer::timeout, &loop, &QEventLoop::quit);
        connect(device, &QCanBusDevice::stateChanged, &loop,
                [&loop](QCanBusDevice::CanBusDeviceState s) {
                    if (s != QCanBusDevice::ConnectingState)
                        loop.quit();
                });
        timeout.start(ConnectTimeoutMs);
        loop.exec();
    }
    return device->state() == QCanBusDevice::ConnectedState;
}

void ZelCommunication::CloseZelMotor()
{
    if (!device)
        return;
    delete device;
    device = nullptr;
}

void ZelCommunication::dispatchFrame(const QCanBusFrame &frame)
{
    if (frame.frameId() == BootloaderTxId) {
        rx_data.append(frame.payload());
        return;
    }
    QByteArray payload = frame.payload();
    emit on_canResponse(uint16_t(frame.frameId() & 0xFFFF), payload);
}

void ZelCommunication::can_framesReceived()
{
    // The sender may close the link from a slot of on_canResponse: re-check on every frame.
    while (device && device->framesAvailable() > 0) {
        const QCanBusFrame frame = device->readFrame();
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

bool ZelCommunication::writeCanFrame(const QCanBusFrame &frame)
{
    for (int attempt = 1; attempt <= MaxWriteAttempts; ++attempt) {
        if (!device || device->state() != QCanBusDevice::ConnectedState) {
            qCDebug(lcLink) << "ZEL: "
                            << "Tx aborted: device not connected";
            return false;
        }
        const bool written = device->writeFrame(frame);
        device->waitForFramesWritten(WriteWaitMs);
        precisePause(std::chrono::microseconds(InterFramePauseUs));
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
    if (data.isEmpty())
        data.append('\0');

    m_frame.setCommand(Command(type, data));
    m_frame.setChaining(chaining);
    m_frame.setSequence(m_frameTxSequence);

    const QByteArray bytes = m_frame.getFrame();
    rx_data.clear();
    m_sendFailed = false;
    if (!device) {
        qCDebug(lcLink) << "ZEL: "
                        << "Tx: no open device";
        m_sendFailed = true;
        return;
    }

    QByteArray line = "ZEL: Tx: ";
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
    if (device)
        device->waitForFramesWritten(WriteWaitMs);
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
    if (m_sendFailed || !device) {
        qCDebug(lcLink) << "ZEL: "
                        << "waitForResponse: nothing was sent";
        return false;
    }

    QElapsedTimer clock;
    clock.start();
    // Wakes the event wait below when the deadline passes, so the wait sleeps instead of spinning.
    QTimer deadline;
    deadline.setSingleShot(true);
    // A coarse timer may fire up to 5 % early; it is re-armed below for the rest if it did.
    deadline.setTimerType(Qt::PreciseTimer);
    deadline.start(timeout_ms);

    // Block for events only when the buffer has been fully looked at.
    bool idle = false;
    for (;;) {
        if (clock.elapsed() >= timeout_ms) {
            qCDebug(lcLink) << "ZEL: "
                            << "waitForResponse END";
            return false;
        }
        if (idle && !deadline.isActive())
            deadline.start(int(qMax<qint64>(1, timeout_ms - clock.elapsed())));
        QCoreApplication::processEvents(idle ? QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents
                                             : QEventLoop::AllEvents);
        idle = true;

        if (device && device->framesAvailable() > 0) {
            idle = false;
            const QCanBusFrame frame = device->readFrame();
            if (frame.frameType() == QCanBusFrame::ErrorFrame) {
                qCDebug(lcLink) << "ZEL: " << device->interpretErrorFrame(frame);
                continue;
            }
            if (frame.isValid() && !frame.payload().isEmpty()) {
                qCDebug(lcLink) << "ZEL: "
                                << "Rx-can(" << frame.payload().size() << ")"
                                << frame.payload().toHex(' ');
                dispatchFrame(frame);
            }
        }

        Frame reply(rx_data);
        if (!reply.isComplete())
            continue;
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
            idle = false;
            continue;
        }

        ++m_frameTxSequence;
        if (reply.getCommandType() == CMD_TYPE_ERROR) {
            const QByteArray &field = reply.getDataCmdData();
            // Without a code byte the reply stays an invalid one: CMD_ERROR_NONE would read as
            // success to a caller that looks at the code.
            const uint8_t code =
                field.size() > 1 ? uint8_t(field[1]) : uint8_t(Frame::CMD_ERROR_INVALID_FRAME);
            error = Frame::zm_cmd_error_code(code);
            qCDebug(lcLink) << "ZEL: "
                            << "Rx Frame Error Code = " << Frame::errorName(code);
            return false;
        }
        if (reply.getCommandType() == type) {
            rx_data = reply.getDataCmdData();
            qCDebug(lcLink) << "ZEL: "
                            << "waitForResponse OK";
            error = Frame::CMD_ERROR_NONE;
            return true;
        }
        qCDebug(lcLink) << "ZEL: "
                        << "Rx Frame Error: Unknown response";
        return false;
    }
}

bool ZelCommunication::isFrameValid(Frame &frame)
{
    const uint8_t expected = uint8_t(m_frameTxSequence + 1);
    if (frame.getType() != Frame::R_block) {
        qCDebug(lcLink) << "ZEL: "
                        << "Frame check Error: Not an R_block frame";
        return false;
    }
    if (frame.getSequence() == m_frameTxSequence) {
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
