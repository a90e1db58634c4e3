/*
 * Converts between the connection page's bit-rate index, detected bit rates and CAN identifier
 * text, without touching widgets.
 */
#include "connectionsettings.h"

namespace ConnectionSettings {

uint32_t bitRateForIndex(int index)
{
    switch (index) {
    case 0:
        return 125000;
    case 1:
        return 250000;
    case 2:
        return 500000;
    // Any other index, -1 included, opens at 1 Mbit/s.
    default:
        return 1000000;
    }
}

int indexForDetectedBitRate(quint32 bitRate)
{
    switch (bitRate) {
    case 125000:
        return 0;
    case 250000:
        return 1;
    case 500000:
        return 2;
    default:
        // 1 Mbit/s also lands here, so a detected rate never selects it.
        return -1;
    }
}

bool parseCanId(const QString &text, int *id)
{
    bool ok = false;
    const int value = text.toInt(&ok, 16);
    if (ok && id)
        *id = value;
    return ok;
}

QString detectedIdText(quint32 id)
{
    // Eight lowercase hex digits, zero-padded: 0x1A gives "0x0000001a".
    return QStringLiteral("0x%1").arg(id, 8, 16, QLatin1Char('0'));
}

} // namespace ConnectionSettings
