#pragma once

#include <QString>

#include <cstdint>

// What an operator can do about a CAN adapter that would not open, told from the plugin, the
// interface and the driver's own error text. Shared by the window and zel-cli, so that both name
// the same cause and the same next step.
namespace AdapterAdvice {

// Where the operator chooses the adapter: the window takes it from the environment it starts in,
// zel-cli from its options (and has --demo for a first try without hardware).
enum class Front { Window, CommandLine };

// One or two sentences: the likely cause and its remedy. Never empty.
QString remedy(const QString &plugin, const QString &iface, const QString &error, uint32_t bitRate,
               Front front = Front::Window);

} // namespace AdapterAdvice
