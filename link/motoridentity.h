#pragma once

#include <QString>

#include <cstdint>

class ZelCommunication;

// Bringing the motor into its bootloader and reading what it tells of itself, as the action
// page's refresh and zel-cli do it.
namespace MotorIdentity {

// Sends the boot-mode request on the motor's identifier, then asks for the application version;
// when that fails (a motor whose application ignores the request, or a bootloader that refuses
// the number) the old switch command follows, except after the bootloader's word that it holds
// no application. False when the request could not be written. Once it returns true the motor
// may be in its bootloader, whatever follows.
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
