#pragma once

#include <QByteArray>

// The sample firmware image of examples/: a simulated motor's bootloader area and a small
// application that names its version, made the same way every time so that the checked-in file
// can be checked against it.
namespace SampleFirmware {

// Differs from the simulated motor's own application, so a flash shows in the version it reads.
constexpr char Version[] = "ZelDriveA7 2.5.0";
// Not a whole number of chunks, so the last one goes out padded.
constexpr int ApplicationSize = 3000;

QByteArray application();
// The bootloader area the simulator assumes by default, then application().
QByteArray image();

} // namespace SampleFirmware
