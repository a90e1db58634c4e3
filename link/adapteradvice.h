#pragma once

#include <QString>

#include <cstdint>

// What an operator can do about a CAN adapter that would not open, told from the plugin, the
// interface and the driver's own error text. Shared by the window and zel-cli, so that both name
// the same cause and the same next step.
namespace AdapterAdvice {

// One or two sentences: the likely cause and its remedy. Never empty.
QString remedy(const QString &plugin, const QString &iface, const QString &error, uint32_t bitRate);

} // namespace AdapterAdvice
