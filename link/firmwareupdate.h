#pragma once

#include "frame.h"

#include <QString>

#include <cstdint>

class QFile;
class ZelCommunication;

// A firmware update as the flashing page and zel-cli run it: load, download with progress,
// upgrade, and the wait while the motor restarts into its new application.
namespace FirmwareUpdate {

// The progress in per cent for the chunk at `offset` of an application of `total` bytes: the
// offset over the last byte's offset, truncated. Below two bytes there is no such ratio: 0, and
// the success that follows fills the bar.
int progressPercent(int offset, int total);
// Seconds a motor takes to restart after an upgrade: longer for applications beyond 128 KiB.
uint32_t rebootWaitSeconds(uint32_t applicationSize);
// Seconds the rest of a download takes at the pace so far: `elapsedMs` for `done` of `total`
// bytes. -1 while there is no pace to go by yet.
int secondsLeft(qint64 elapsedMs, int done, int total);

// Why this user may not load the firmware file at `path`, in words; empty when allowed. Plain
// images (.bin) are for admins: users flash the encrypted files they are handed.
QString fileRefusal(const QString &path, bool admin);

struct UpgradeResult
{
    enum class Outcome {
        Acknowledged, // the bootloader took the image and restarts into it
        Refused,      // the bootloader answered with an error: it keeps waiting for firmware
        Unconfirmed,  // no answer: the bootloader may have restarted before it could reply
        Interrupted,  // cancelled, or the application is quitting
        NotSent,      // the command did not reach the motor (adapter gone, nothing loaded)
    };
    Outcome outcome = Outcome::NotSent;
    Frame::zm_cmd_error_code code = Frame::CMD_ERROR_NONE; // for Refused
    QString reason;                                        // the link's, when not acknowledged

    bool acknowledged() const { return outcome == Outcome::Acknowledged; }
    // The motor may be restarting into the new image: worth waiting for.
    bool mayRestart() const
    {
        return outcome == Outcome::Acknowledged || outcome == Outcome::Unconfirmed;
    }
};
// Sends the upgrade with the link's limit for it.
UpgradeResult upgrade(ZelCommunication &link);
// What a refused upgrade means and what to do next, for the operator. keepsApplication: the motor
// held its application when the upgrade was sent (nothing downloaded since erased it).
QString refusalText(Frame::zm_cmd_error_code code, bool keepsApplication = false);

// After an upgrade: waits until the motor announces itself again, at most `seconds`. True when
// it did; false when the bound passed (a motor that does not announce itself), or the wait was
// cancelled or the adapter lost.
bool waitForRestart(ZelCommunication &link, uint16_t canId, uint32_t seconds);

} // namespace FirmwareUpdate
