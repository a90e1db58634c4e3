#pragma once

// Shared by the link and simulator tests: a link with access to its sequence counter and raw
// sending, and the blocks that went out on the host's identifier.

#include "simcanbus.h"
#include "zelcommunication.h"

#include <QByteArray>
#include <QCanBusFrame>
#include <QVector>
#include <QtEndian>

class TestLink : public ZelCommunication
{
public:
    uint8_t sequence() const { return m_numbering.sequence(); }
    // A number set by hand starts the numbering afresh, as the old switch command does.
    void setSequence(uint8_t sequence) { m_numbering.startAt(sequence); }
    // As after a block that went out and got no reply: the next different block is preceded by
    // the restart of the numbering.
    void leaveUnanswered() { m_numbering.sent(QByteArrayLiteral("unanswered")); }
    // Network backends finish connecting after OpenZelMotor returns.
    bool connected() const { return device && device->state() == QCanBusDevice::ConnectedState; }

    // The adapter goes away under the link, as an unplugged USB adapter does.
    void unplugAdapter()
    {
        if (device)
            device->disconnectDevice();
    }

    // Puts `bytes` on 0x100 in 8-byte pieces, as the link would, without building a frame; like a
    // send it starts the receive buffer afresh.
    bool writeRaw(const QByteArray &bytes)
    {
        if (!device)
            return false;
        rx_data.clear();
        for (int offset = 0; offset < bytes.size(); offset += 8) {
            if (!device->writeFrame(QCanBusFrame(BootloaderRxId, bytes.mid(offset, 8))))
                return false;
        }
        return true;
    }
};

// The blocks on a bus identifier (0x100 from the host, 0x101 from the motor), reassembled.
inline QVector<QByteArray> blocksOnBus(SimCanBus *bus, quint32 id = 0x100)
{
    QByteArray stream;
    for (const SimCanBus::Record &r : bus->records()) {
        if (r.frame.frameId() == id && !r.frame.hasExtendedFrameFormat())
            stream += r.frame.payload();
    }
    QVector<QByteArray> blocks;
    while (stream.size() >= 4) {
        const int length = quint8(stream[2]) | (quint8(stream[3]) << 8);
        const int size = 4 + length + ((quint8(stream[0]) & 0x02) ? 2 : 0);
        if (stream.size() < size)
            break;
        blocks.append(stream.left(size));
        stream.remove(0, size);
    }
    return blocks;
}

// A 32-bit number as the protocol carries it.
inline QByteArray le32(quint32 v)
{
    QByteArray b(4, '\0');
    qToLittleEndian(v, b.data());
    return b;
}

// The command field (command byte and payload) of a block with CRC.
inline QByteArray commandField(const QByteArray &block)
{
    return block.mid(4, block.size() - 6);
}
