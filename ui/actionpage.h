#pragma once

#include "windowpage.h"

#include <Qt>

// The action page: the motor put into its bootloader and identified (its versions and production
// information), and the actions that this allows offered.
class ActionPage : public WindowPage
{
    Q_OBJECT
public:
    explicit ActionPage(FlashLoader &window);

    void refresh();
    // The single re-reads no widget of the form reaches.
    void readApplicationVersion();
    void readBootloaderVersion();

private:
    // The form's alignment of the application version, restored when the offline banner goes.
    Qt::Alignment m_appVersionAlignment;
};
