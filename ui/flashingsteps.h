#pragma once

#include <QString>

#include <cstdint>

// What the flashing page computes, kept free of widgets.
namespace FlashingSteps {

// The bar's per cent for the chunk at `offset` of an application of `total` bytes: the offset
// over the last byte's offset, truncated. Below two bytes there is no such ratio: 0, and the
// success that follows fills the bar.
int progressPercent(int offset, int total);
// Seconds a motor takes to restart after an upgrade: longer for applications beyond 128 KiB.
uint32_t rebootWaitSeconds(uint32_t applicationSize);
// The file dialog's filter: encrypted firmware files, and plain images for admins.
QString fileFilter(const QString &encryptedFilter, bool admin);

} // namespace FlashingSteps
