#pragma once

#include <QString>

#include <cstdint>

class ZelCommunication;

// Bringing the motor into its bootloader and reading what it tells of itself, as the action
// page's refresh and zel-cli do it.
namespace MotorIdentity {

// Sends the boot-mode request on the motor's identifier; a motor whose application ignores it
// (older bootloaders) gets the old switch command once its version does not answer at all (an
// error reply comes from a bootloader: it is there already). False when the request could not
// be written. Once it returns true the motor may be in its bootloader, whatever follows.
bool enterBootloader(ZelCommunication &link, uint16_t canId, bool extended);

enum class Read {
    Ok,
    Failed,        // no answer, or the motor refused
    Interrupted,   // cancelled, or the application is quitting
    NoApplication, // the bootloader answered: it holds no application, and waits for firmware
};
Read readApplicationVersion(ZelCommunication &link, QString &text);
Read readBootloaderVersion(ZelCommunication &link, QString &text);
Read readProductionInfo(ZelCommunication &link, QString &text);

} // namespace MotorIdentity
