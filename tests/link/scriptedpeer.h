#pragma once

// The bootloader's side of the wire as a test scripts it: reply blocks built by hand, cut into
// CAN frames of any size, sent on the stand-in bus.

#include "frame.h"
#include "zelcommunication.h"

#include <QByteArray>
#include <QCanBus>
#include <QCanBusDevice>
#include <QVariant>
#include <QList>
#include <QObject>

#include <functional>
#include <memory>

inline QByteArray rBlock(uint8_t sequence, CmdType type, const QByteArray &payload)
{
    Frame frame(Frame::R_block, true);
    frame.setCommand(Command(type, payload));
    frame.setSequence(sequence);
    return frame.getFrame();
}

// Cuts bytes into CAN payloads of the given sizes (the last size repeats).
inline QList<QByteArray> cut(const QByteArray &bytes, QList<int> sizes = {8})
{
    QList<QByteArray> pieces;
    for (int offset = 0, i = 0; offset < bytes.size(); ++i) {
        const int n = sizes.at(qMin(i, sizes.size() - 1));
        pieces.append(bytes.mid(offset, n));
        offset += n;
    }
    return pieces;
}

// The bootloader's side of the wire, scripted by the test: collects the host's I-block from 0x100
// and answers with whatever the script returns.
class ScriptedPeer : public QObject
{
public:
    using Script = std::function<QList<QByteArray>(const Frame &request)>;

    ScriptedPeer(const QString &iface, int bitRate)
        : device(QCanBus::instance()->createDevice(QStringLiteral("simcan"), iface))
    {
        device->setConfigurationParameter(QCanBusDevice::BitRateKey, bitRate);
        device->connectDevice();
        connect(device.get(), &QCanBusDevice::framesReceived, this, [this] {
            while (device->framesAvailable()) {
                const QCanBusFrame f = device->readFrame();
                if (f.frameId() != ZelCommunication::BootloaderRxId)
                    continue;
                buffer += f.payload();
                Frame request(buffer);
                if (!request.isComplete())
                    continue;
                requests.append(buffer);
                buffer.clear();
                if (script)
                    send(script(request));
            }
        });
    }

    void send(const QList<QByteArray> &payloads, quint32 id = ZelCommunication::BootloaderTxId)
    {
        for (const QByteArray &p : payloads) {
            QCanBusFrame frame(id, p);
            frame.setExtendedFrameFormat(id > 0x7FF);
            device->writeFrame(frame);
        }
    }

    std::unique_ptr<QCanBusDevice> device;
    Script script;
    QByteArray buffer;
    QList<QByteArray> requests;
};
