#pragma once

#include "unitrecord.h"
#include "windowpage.h"

#include <Qt>

// The action page: the motor put into its bootloader and identified (its versions and production
// information), and the actions that this allows offered.
class ActionPage : public WindowPage
{
    Q_OBJECT
public:
    explicit ActionPage(FlashLoader &window);
    // The window has built the page's widgets.
    void formBuilt();

    void refresh();
    // The last refresh was stopped before its end (Abort, leaving): page entry runs no second
    // one after it.
    bool refreshCutShort() const { return m_refreshCutShort; }
    // The motor's application version as last actually read; empty when the motor was found
    // without one, or did not answer.
    QString applicationVersionRead() const { return m_applicationVersion; }
    // The motor as last read: what a job's record starts from.
    UnitIdentity identityRead() const
    {
        return {m_applicationVersion, m_bootloaderVersion, m_productionInfo};
    }
    // A firmware update was applied to a motor that reported `before` (empty: none): the next
    // refresh that reads the new version says what changed.
    void expectUpdatedFirmware(const QString &before)
    {
        m_updateFrom = before;
        m_updatePending = true;
    }
    // The single re-reads no widget of the form reaches.
    void readApplicationVersion();
    void readBootloaderVersion();

private:
    // The form's alignment of the application version, restored when the offline banner goes.
    Qt::Alignment m_appVersionAlignment = {};
    bool m_refreshCutShort = false;
    QString m_applicationVersion;
    QString m_bootloaderVersion;
    QString m_productionInfo;
    bool m_updatePending = false;
    QString m_updateFrom;
};
