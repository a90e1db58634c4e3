#include "canwire.h"

#include <vector>

namespace {
// Classic CAN frame layout, in bits.
constexpr int BaseIdBits = 11;
constexpr int ExtensionIdBits = 18; // identifier bits after SRR and IDE in the extended format
constexpr int DlcBits = 4;
constexpr int CrcBits = 15;
constexpr quint16 CrcPolynomial = 0x4599; // x^15 + x^14 + x^10 + x^8 + x^7 + x^4 + x^3 + 1
// CRC delimiter, ACK slot, ACK delimiter, end of frame (7) and intermission (3): never stuffed.
constexpr int UnstuffedTailBits = 1 + 1 + 1 + 7 + 3;
constexpr int StuffRun = 5; // equal bits after which a complementary one is inserted
constexpr qint64 NsPerSecond = 1000000000;

void appendBits(std::vector<bool> &bits, quint32 value, int count)
{
    for (int i = count - 1; i >= 0; --i)
        bits.push_back((value >> i) & 1u);
}

// The CRC field of a CAN frame, computed over its unstuffed bits from start of frame on.
quint16 canCrc15(const std::vector<bool> &bits)
{
    quint16 crc = 0;
    for (const bool bit : bits) {
        const bool feedback = bit != bool(crc & 0x4000);
        crc = quint16((crc << 1) & 0x7FFF);
        if (feedback)
            crc ^= CrcPolynomial;
    }
    return crc;
}

// Stuff bits a transmitter inserts into `bits`; an inserted bit starts the next run.
int stuffBitCount(const std::vector<bool> &bits)
{
    int stuffed = 0;
    int run = 0;
    bool last = false;
    for (const bool bit : bits) {
        if (run > 0 && bit == last) {
            ++run;
        } else {
            last = bit;
            run = 1;
        }
        if (run == StuffRun) {
            ++stuffed;
            last = !bit;
            run = 1;
        }
    }
    return stuffed;
}

// The data length code of a payload size; CAN FD sizes above 8 bytes have codes 9 to 15.
quint32 dataLengthCode(int size)
{
    static const int fdSizes[] = {12, 16, 20, 24, 32, 48};
    if (size <= 8)
        return quint32(size);
    quint32 code = 9;
    for (const int fdSize : fdSizes) {
        if (size <= fdSize)
            return code;
        ++code;
    }
    return 15;
}
} // namespace

namespace CanWire {

int frameBits(const QCanBusFrame &frame)
{
    const QCanBusFrame::FrameType type = frame.frameType();
    if (!frame.isValid() ||
        (type != QCanBusFrame::DataFrame && type != QCanBusFrame::RemoteRequestFrame))
        return 0;
    const bool remote = type == QCanBusFrame::RemoteRequestFrame;
    const quint32 id = frame.frameId();
    const QByteArray payload = frame.payload();

    // The stuffed part: start of frame up to the end of the CRC sequence. CAN FD frames are
    // counted in this classic layout at one rate; nothing here sends them on a timed bus.
    std::vector<bool> bits;
    bits.reserve(64 + 8 * size_t(payload.size()));
    appendBits(bits, 0, 1); // start of frame, dominant
    if (frame.hasExtendedFrameFormat()) {
        appendBits(bits, id >> ExtensionIdBits, BaseIdBits);
        appendBits(bits, 1, 1); // SRR, recessive
        appendBits(bits, 1, 1); // IDE, recessive: the identifier extension follows
        appendBits(bits, id, ExtensionIdBits);
        appendBits(bits, remote ? 1 : 0, 1);
        appendBits(bits, 0, 2); // r1, r0
    } else {
        appendBits(bits, id, BaseIdBits);
        appendBits(bits, remote ? 1 : 0, 1);
        appendBits(bits, 0, 2); // IDE (dominant: base format), r0
    }
    appendBits(bits, dataLengthCode(payload.size()), DlcBits);
    if (!remote) {
        for (const char byte : payload)
            appendBits(bits, quint8(byte), 8);
    }
    appendBits(bits, canCrc15(bits), CrcBits);
    return int(bits.size()) + stuffBitCount(bits) + UnstuffedTailBits;
}

qint64 frameDurationNs(const QCanBusFrame &frame, int bitRate)
{
    if (bitRate <= 0)
        return 0;
    return (qint64(frameBits(frame)) * NsPerSecond + bitRate - 1) / bitRate;
}

} // namespace CanWire
