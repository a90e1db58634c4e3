#pragma once

#include <cstdint>

// The command byte of a bootloader block.
enum CmdType : uint8_t {
    CMD_TYPE_NONE = 0,
    CMD_TYPE_CLEAR_FLASH = 128,             // erase the application area; ACK
    CMD_TYPE_PROGRAM_FLASH = 129,           // write one chunk of the application; ACK
    CMD_TYPE_SWITCH_TO_BOOTLOADER = 130,    // old boot-mode command; echo
    CMD_TYPE_UPGRADE_APPLICATION = 131,     // apply the downloaded application; echo
    CMD_TYPE_ACK = 132,                     // bootloader: command accepted
    CMD_TYPE_ERROR = 133,                   // bootloader: first payload byte is the error code
    CMD_TYPE_GET_APPLICATION_VERSION = 134, // echo with text
    CMD_TYPE_GET_BOOTLOADER_VERSION = 135,  // echo with text
    CMD_TYPE_PARAMETER_WRITE = 136,         // whole parameter image; ACK
    CMD_TYPE_PARAMETER_READ = 137,          // one parameter by index; echo
    CMD_TYPE_BOOT = 138,                    // reset the device; ACK
    CMD_TYPE_GET_PRODUCTION_INFO = 139,     // echo with text
    CMD_TYPE_SET_PRODUCTION_INFO = 140,     // echo with text
    CMD_TYPE_GET_NONCE = 141,               // echo with a 32-bit nonce
    CMD_TYPE_SECURE_PERFORM = 142,          // secure command with unlock key; ACK
    CMD_TYPE_COIL_ENABLE = 143,             // coil-test firmware: enable coils; ACK
    CMD_TYPE_COIL_TEST = 144,               // coil-test firmware: start a test; ACK
};
