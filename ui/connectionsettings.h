#pragma once

#include <QString>

#include <cstdint>

// What the connection page reads from and writes into its fields, kept free of widgets.
namespace ConnectionSettings {

// Bit rate of a `comboBox_baud` index; every index past the table opens at 1 Mbit/s.
uint32_t bitRateForIndex(int index);
// The combo index of a detected bit rate, or -1 for a rate the page does not offer for detection.
int indexForDetectedBitRate(quint32 bitRate);
// The motor's CAN identifier typed as hexadecimal, with or without 0x.
bool parseCanId(const QString &text, int *id);
// How an auto-detected identifier is written back into the identifier field.
QString detectedIdText(quint32 id);

} // namespace ConnectionSettings
