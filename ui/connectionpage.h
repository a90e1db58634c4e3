#pragma once

#include "windowpage.h"

class QComboBox;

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

    // The adapter list on the page (built in code: the form predates it).
    QComboBox *adapterBox() const { return m_adapterBox; }
    // Fills the list with what the plugins report now; done when it is first opened.
    void listAdapters();

signals:
    // The operator chose another adapter: a demo motor belongs on it, or no longer.
    void adapterChanged();

private:
    void buildAdapterBox();
    void showAdapterHint();
    void adapterChosen(int index);
    // The plugin check of the open handlers.
    bool canPluginAvailable();
    // Closes and reopens the link at bitRate; a motor left in its bootloader at another rate (or
    // always, with releaseFirst) is released first.
    bool reopenLink(uint32_t bitRate, bool releaseFirst = false);
    // The last connection opened, for the next start of the tool.
    void rememberSettings();
    void restoreSettings();

    QComboBox *m_adapterBox = nullptr;
    bool m_adaptersListed = false;
};
