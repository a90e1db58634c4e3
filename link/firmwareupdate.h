#pragma once

#include <QString>

#include <cstdint>

class QFile;
class ZelCommunication;

// A firmware update as the flashing page and zel-cli run it: load, download with progress,
// upgrade, and the wait while the motor restarts into its new application.
namespace FirmwareUpdate {

constexpr int DownloadAckTimeoutMs = 15000;
constexpr int UpgradeTimeoutMs = 1000;

// The progress in per cent for the chunk at `offset` of an application of `total` bytes: the
// offset over the last byte's offset, truncated. Below two bytes there is no such ratio: 0, and
// the success that follows fills the bar.
int progressPercent(int offset, int total);
// Seconds a motor takes to restart after an upgrade: longer for applications beyond 128 KiB.
uint32_t rebootWaitSeconds(uint32_t applicationSize);

struct UpgradeResult
{
    bool acknowledged = false;
    QString reason; // why not, when not
};
// Sends the upgrade; an answer that does not come is no proof that it failed (the bootloader may
// restart before it answers).
UpgradeResult upgrade(ZelCommunication &link);

} // namespace FirmwareUpdate
