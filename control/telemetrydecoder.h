#pragma once

#include <QByteArray>
#include <QString>
#include <QVector>

#include <cstdint>

// The motor's nine telemetry messages as the motor-control page shows them: which cells of the
// telemetry table and which summary labels each message fills, and with what text.
namespace TelemetryDecoder {

constexpr int MessageCount = 9;

// The page's summary labels: lblRPM, lblTorque, lblPower, lblWarning, lblError.
enum class Label { RPM, Torque, Power, Warning, Error };

struct Cell
{
    int row;
    int column;
    QString text;
};

struct LabelText
{
    Label label;
    QString text;
};

// A summary value as a number, for the plot: speed (RPM), torque (Nm), power (W).
struct Value
{
    Label label;
    double value;
};

// What changes on the page.
struct Texts
{
    QVector<Cell> cells;
    QVector<LabelText> labels;
    QVector<Value> values;
};

// The telemetry base identifier typed in the page's "Motor TX" field: hexadecimal (with or
// without 0x), cut to 16 bits; 0 when the text is not a number.
uint16_t baseId(const QString &text);
// The message (0 ... 8) an identifier carries for that base, or -1.
int messageIndex(uint16_t canId, uint16_t baseId);
// The values of message `message` in `payload`; bytes past its end read as 0.
Texts decode(int message, const QByteArray &payload);
// What a message that went quiet shows: its cells empty, its labels "--".
Texts stale(int message);
// The numbers of the set bits, bytes 0 ... 7 and within each bits 0 ... 7, each followed by ",".
QString bitList(const QByteArray &payload);

} // namespace TelemetryDecoder
