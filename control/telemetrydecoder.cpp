/*
 * Turns a telemetry payload into the table cells, summary labels and plot values that its message
 * fills, and gives the blank texts for a message that went quiet. Bytes reads the payload by index
 * and gives zero past its end, so decode() never reads outside a short payload. add() and
 * addRows() append cells to the Texts that decode() and stale() return. Each message writes a
 * fixed set of rows in the three value columns, and stale() clears exactly the cells that decode()
 * fills for the same message.
 */
#include "telemetrydecoder.h"

namespace TelemetryDecoder {
namespace {

// The three table columns that decode() and stale() write values into.
constexpr int ValueColumn1 = 1;
constexpr int ValueColumn2 = 3;
constexpr int ValueColumn3 = 5;
// bitList() looks at the first eight bytes, 64 bits, whatever the payload's length.
constexpr int BitListBytes = 8;

// A payload read as the motor lays it out: little-endian, missing bytes 0.
class Bytes
{
public:
    explicit Bytes(const QByteArray &payload)
        : m_payload(payload)
    {}
    // An index past the payload's end reads 0: on an eight-byte payload, u16(7) is byte 7 alone,
    // because byte 8 reads 0.
    int u8(int i) const { return i < m_payload.size() ? quint8(m_payload[i]) : 0; }
    // Reinterprets the byte as signed, so 0xFF gives -1.
    int s8(int i) const { return qint8(quint8(u8(i))); }
    // Little-endian: bytes 0x34 then 0x12 give 0x1234.
    int u16(int i) const { return u8(i) | (u8(i + 1) << 8); }
    // The same two bytes read as a signed value: 0xFF, 0xFF gives -1.
    int s16(int i) const { return qint16(quint16(u16(i))); }

private:
    // Holds a reference, so a Bytes must not outlive its payload; each use here keeps it within
    // one call.
    const QByteArray &m_payload;
};

QString number(int value)
{
    return QString::number(value);
}

void add(Texts &t, int row, int column, const QString &text)
{
    t.cells.append({row, column, text});
}

// Rows `first` ... `last` of one value column.
void addRows(Texts &t, int column, int first, int last, const QString &text)
{
    for (int row = first; row <= last; ++row)
        add(t, row, column, text);
}

} // namespace

// Base 16 also accepts a 0x prefix, and the value is masked to 16 bits, so "10041" gives 0x0041.
uint16_t baseId(const QString &text)
{
    bool ok = false;
    const qlonglong value = text.toLongLong(&ok, 16);
    return ok ? uint16_t(value & 0xFFFF) : 0;
}

int messageIndex(uint16_t canId, uint16_t baseId)
{
    // Computed in int, so an identifier below the base goes negative instead of wrapping: base
    // 0x100 with 0x103 gives 3, and with 0x0FF or 0x109 gives -1.
    const int k = int(canId) - int(baseId);
    return k >= 0 && k < MessageCount ? k : -1;
}

QString bitList(const QByteArray &payload)
{
    const Bytes b(payload);
    QString list;
    // Bit 0 of byte 0 is number 0 and bit 7 of byte 7 is 63: bytes 0x05, 0x80 give "0,2,15,", and
    // a payload with no set bit gives an empty string.
    for (int byte = 0; byte < BitListBytes; ++byte) {
        for (int bit = 0; bit < 8; ++bit) {
            if (b.u8(byte) & (1 << bit))
                list += number(8 * byte + bit) + QLatin1Char(',');
        }
    }
    return list;
}

Texts decode(int message, const QByteArray &payload)
{
    // Each table is indexed by a masked bit field as wide as the table, one bit for two entries
    // and two bits for four, so no index can pass its end.
    static const QString controlModes[] = {QStringLiteral("Torque"), QStringLiteral("Speed")};
    static const QString motorModes[] = {QStringLiteral("Normal"), QStringLiteral("Boost"),
                                         QStringLiteral("Reverse"), QStringLiteral("Regen")};
    static const QString enables[] = {QStringLiteral("Not Enabeled"), QStringLiteral("Enabeled")};
    static const QString states[] = {QStringLiteral("Init"), QStringLiteral("Idle"),
                                     QStringLiteral("Run"), QStringLiteral("Error")};
    const Bytes b(payload);
    Texts t;
    switch (message) {
    case 0: {
        // Bit 0 of the flags is the control mode, bits 2–3 the motor mode, bit 5 the enable and
        // bits 6–7 the state: 0x65 gives Speed, Boost, the second enable text and Idle.
        const int flags = b.u8(2);
        const int torque = b.s16(3);
        // Tenths of a revolution per minute; integer division truncates toward zero.
        const int rpm = b.s16(5) / 10;
        add(t, 0, ValueColumn1, number(b.s16(0)));
        add(t, 1, ValueColumn1, controlModes[flags & 0x01]);
        add(t, 2, ValueColumn1, motorModes[(flags >> 2) & 0x03]);
        add(t, 3, ValueColumn1, enables[(flags >> 5) & 0x01]);
        add(t, 4, ValueColumn1, states[(flags >> 6) & 0x03]);
        add(t, 5, ValueColumn1, number(torque));
        add(t, 6, ValueColumn1, number(rpm));
        // On an eight-byte payload this reads byte 7 with byte 8 as 0, so the row shows 0 to 255.
        add(t, 7, ValueColumn1, number(b.s16(7)));
        // Torque and speed go to the labels as text with a unit and to the plot as numbers, so the
        // plot gets the truncated speed.
        t.labels.append({Label::Torque, number(torque) + QStringLiteral(" Nm")});
        t.labels.append({Label::RPM, number(rpm) + QStringLiteral(" RPM")});
        t.values.append({Label::Torque, double(torque)});
        t.values.append({Label::RPM, double(rpm)});
        break;
    }
    case 1: {
        const int power = b.s16(2);
        add(t, 8, ValueColumn1, number(b.s16(0)));
        add(t, 9, ValueColumn1, number(power));
        // Row 14 of the third column is message 1's; row 14 of the first and second columns
        // belongs to messages 4 and 6.
        add(t, 14, ValueColumn3, number(b.s16(4)));
        t.labels.append({Label::Power, number(power) + QStringLiteral(" W")});
        t.values.append({Label::Power, double(power)});
        break;
    }
    case 2:
    case 3: {
        // Messages 2 and 3 share one layout: the numbers of the set bits, in row 10 or 11 and in
        // the W: or E: label.
        const QString list = bitList(payload);
        add(t, message == 2 ? 10 : 11, ValueColumn1, list);
        t.labels.append(message == 2 ? LabelText{Label::Warning, QStringLiteral("W: ") + list}
                                     : LabelText{Label::Error, QStringLiteral("E: ") + list});
        break;
    }
    case 4:
        add(t, 12, ValueColumn1, number(b.u16(0)));
        add(t, 13, ValueColumn1, number(b.u16(2)));
        add(t, 14, ValueColumn1, number(b.u16(4)));
        // Bytes 6 and 7 are shown unsigned in the first two rows of the second column.
        add(t, 0, ValueColumn2, number(b.u8(6)));
        add(t, 1, ValueColumn2, number(b.u8(7)));
        break;
    case 5:
        // Messages 5, 7 and 8 show signed single bytes down consecutive rows: here byte i goes to
        // row 2 + i.
        for (int i = 0; i < 8; ++i)
            add(t, 2 + i, ValueColumn2, number(b.s8(i)));
        break;
    case 6:
        for (int i = 0; i < 4; ++i)
            add(t, 10 + i, ValueColumn2, number(b.s8(i)));
        // After four signed bytes, bytes 4–5 and 6–7 follow as signed 16-bit values.
        add(t, 14, ValueColumn2, number(b.s16(4)));
        add(t, 0, ValueColumn3, number(b.s16(6)));
        break;
    case 7:
        for (int i = 0; i < 8; ++i)
            add(t, 1 + i, ValueColumn3, number(b.s8(i)));
        break;
    case 8:
        for (int i = 0; i < 5; ++i)
            add(t, 9 + i, ValueColumn3, number(b.s8(i)));
        break;
    // Any other index, such as -1 for a foreign identifier, yields empty Texts.
    default:
        break;
    }
    return t;
}

// Cells get an empty string and labels "--". No plot values are added, so the plot gets no new
// point for the message.
Texts stale(int message)
{
    const QString none;
    const QString dashes = QStringLiteral("--");
    Texts t;
    switch (message) {
    case 0:
        addRows(t, ValueColumn1, 0, 7, none);
        t.labels.append({Label::Torque, dashes});
        t.labels.append({Label::RPM, dashes});
        break;
    case 1:
        add(t, 8, ValueColumn1, none);
        add(t, 9, ValueColumn1, none);
        add(t, 14, ValueColumn3, none);
        t.labels.append({Label::Power, dashes});
        break;
    case 2:
        add(t, 10, ValueColumn1, none);
        t.labels.append({Label::Warning, QStringLiteral("W: --")});
        break;
    case 3:
        add(t, 11, ValueColumn1, none);
        t.labels.append({Label::Error, QStringLiteral("E: --")});
        break;
    case 4:
        addRows(t, ValueColumn1, 12, 14, none);
        addRows(t, ValueColumn2, 0, 1, none);
        break;
    case 5:
        addRows(t, ValueColumn2, 2, 9, none);
        break;
    case 6:
        addRows(t, ValueColumn2, 10, 14, none);
        add(t, 0, ValueColumn3, none);
        break;
    case 7:
        addRows(t, ValueColumn3, 1, 8, none);
        break;
    case 8:
        addRows(t, ValueColumn3, 9, 13, none);
        break;
    default:
        break;
    }
    return t;
}

} // namespace TelemetryDecoder
