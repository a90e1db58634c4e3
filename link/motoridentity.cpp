#include "motoridentity.h"

#include "zelcommunication.h"

namespace MotorIdentity {

bool enterBootloader(ZelCommunication &link, uint16_t canId, bool extended)
{
    link.setExtendedFrame(extended);
    if (!link.BootModeCtrlPck(canId))
        return false;
    // Older bootloaders ignore the request and want the switch command instead.
    QString probe;
    if (!link.ReadApplicationVersion(probe, ReadTimeoutMs) && !link.cancelled())
        link.BootModeCommandOld();
    return true;
}

namespace {
Read outcome(ZelCommunication &link, bool ok)
{
    if (ok)
        return Read::Ok;
    return link.cancelled() ? Read::Interrupted : Read::Failed;
}
} // namespace

Read readApplicationVersion(ZelCommunication &link, QString &text)
{
    return outcome(link, link.ReadApplicationVersion(text, ReadTimeoutMs));
}

Read readBootloaderVersion(ZelCommunication &link, QString &text)
{
    return outcome(link, link.ReadBootloaderVersion(text, ReadTimeoutMs));
}

Read readProductionInfo(ZelCommunication &link, QString &text)
{
    return outcome(link, link.ReadProductionInfo(text, ReadTimeoutMs));
}

} // namespace MotorIdentity
