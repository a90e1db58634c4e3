#pragma once

#include <QDate>
#include <QLocale>
#include <QString>

// The production line's texts, kept free of widgets: the window and zel-cli compose them alike.
namespace ProductionInfo {

// The most digits a serial may have in the production string: the records find a unit's serial
// again at the end of its production info (UnitRecords::serialFromProductionInfo) and take one
// typed by an operator (UnitRecords::parseSerial) with at most 18 digits, which every qint64
// holds. A longer one would be written but never found again.
constexpr int SerialDigits = 18;
constexpr qint64 MaxSerial = 999999999999999999LL;
// The production string travels as one bootloader command, whose field (the command byte and
// the text in UTF-8) holds at most 65535 bytes (Frame::MaxLength).
constexpr int MaxTextBytes = 65535 - 1;

// The production-information string: "<name> (<dd MMM yyyy>) S<serial, eight digits at least>",
// the month's name in the given locale (the application passes the system's).
QString compose(const QString &applicationName, const QDate &date, qint64 serial,
                const QLocale &locale = QLocale::system());
// Why `serial` cannot go into the production string ("serial 1000000000000000000 does not fit
// the production info (at most 18 digits)"); empty when it fits.
QString serialProblem(qint64 serial);
// Why `text` cannot be sent as production info (too long); empty when it can.
QString textProblem(const QString &text);
// A nonce as the operator reads it: eight lower-case hexadecimal digits.
QString nonceText(quint32 nonce);
// The operator's unlock key: a hexadecimal number (0x allowed) of at most 32 bits.
bool parseUnlockKey(const QString &text, quint32 *key);

} // namespace ProductionInfo
