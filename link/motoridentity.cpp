#include "motoridentity.h"

#include "zelcommunication.h"

namespace MotorIdentity {

bool enterBootloader(ZelCommunication &link, uint16_t canId, bool extended)
{
    link.setExtendedFrame(extended);
    if (!link.BootModeCtrlPck(canId))
        return false;
    // Older bootloaders ignore the request and want the switch command instead; it also
    // restarts the numbering, which a bootloader that refused the probe may need (a bootloader
    // just started counts from 0). Only a bootloader that says it holds no application took the
    // probe in step and needs nothing more.
    QString probe;
    if (!link.ReadApplicationVersion(probe, link.timing().readMs) && !link.cancelled() &&
        !(link.lastOutcome() == ZelCommunication::Outcome::ErrorReply &&
          link.lastErrorCode() == Frame::CMD_ERROR_APPLICATION_NOT_FOUND))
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
    const Read read = outcome(link, link.ReadApplicationVersion(text, link.timing().readMs));
    // An answer, not silence: a download cut short, or an image the bootloader refused, left
    // the motor without an application.
    if (read == Read::Failed && link.lastOutcome() == ZelCommunication::Outcome::ErrorReply &&
        link.lastErrorCode() == Frame::CMD_ERROR_APPLICATION_NOT_FOUND)
        return Read::NoApplication;
    return read;
}

Read readBootloaderVersion(ZelCommunication &link, QString &text)
{
    return outcome(link, link.ReadBootloaderVersion(text, link.timing().readMs));
}

Read readProductionInfo(ZelCommunication &link, QString &text)
{
    return outcome(link, link.ReadProductionInfo(text, link.timing().readMs));
}

} // namespace MotorIdentity
