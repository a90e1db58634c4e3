#pragma once

#include <QDate>
#include <QLocale>
#include <QString>

// The production line's texts, kept free of widgets: the window and zel-cli compose them alike.
namespace ProductionInfo {

// The production-information string: "<name> (<dd MMM yyyy>) S<serial, eight digits at least>",
// the month's name in the given locale (the application passes the system's).
QString compose(const QString &applicationName, const QDate &date, int serial,
                const QLocale &locale = QLocale::system());
// A nonce as the operator reads it: eight lower-case hexadecimal digits.
QString nonceText(quint32 nonce);
// The operator's unlock key: a hexadecimal number (0x allowed) of at most 32 bits.
bool parseUnlockKey(const QString &text, quint32 *key);

} // namespace ProductionInfo
