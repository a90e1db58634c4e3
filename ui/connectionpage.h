#pragma once

#include "windowpage.h"

#include <cstdint>

// The connection page: the bit rate, the motor's identifier and the frame format, the link
// opened for configuration, motor control or the coil test, and auto-detect.
class ConnectionPage : public WindowPage
{
    Q_OBJECT
public:
    explicit ConnectionPage(FlashLoader &window);

    void openConfigurationClicked();
    void openControlClicked();
    void openCoilTestClicked();
    void autoDetectClicked();

private:
    // The plugin check of the open handlers.
    bool canPluginAvailable();
    // Closes and reopens the link at bitRate; a motor left in its bootloader at another rate (or
    // always, with releaseFirst) is released first.
    bool reopenLink(uint32_t bitRate, bool releaseFirst = false);
    // The last connection opened, for the next start of the tool.
    void rememberSettings();
    void restoreSettings();
};
