#include "firmwareupdate.h"

#include "zelcommunication.h"

#include <QFileInfo>
#include <QtGlobal>

namespace FirmwareUpdate {

int progressPercent(int offset, int total)
{
    if (total <= 1 || offset <= 0)
        return 0;
    // 64 bits: offset * 100 passes 2^31 for applications beyond 21 MB.
    return int(qBound<qint64>(0, qint64(offset) * 100 / (qint64(total) - 1), 100));
}

uint32_t rebootWaitSeconds(uint32_t applicationSize)
{
    return applicationSize > 0x20000 ? 20 : 15;
}

int secondsLeft(qint64 elapsedMs, int done, int total)
{
    if (done <= 0 || elapsedMs <= 0 || total <= done)
        return done >= total && total > 0 ? 0 : -1;
    // Rounded up: "0 s left" only once it is done.
    const qint64 leftMs = elapsedMs * (qint64(total) - done) / done;
    return int((leftMs + 999) / 1000);
}

QString fileRefusal(const QString &path, bool admin)
{
    if (!admin && QFileInfo(path).suffix().compare(QLatin1String("bin"), Qt::CaseInsensitive) == 0)
        return QStringLiteral("plain firmware images (.bin) are for admins; use the encrypted "
                              "firmware file (.zff)");
    return QString();
}

UpgradeResult upgrade(ZelCommunication &link)
{
    UpgradeResult r;
    if (link.UpgradeApplication(link.timing().upgradeMs)) {
        r.outcome = UpgradeResult::Outcome::Acknowledged;
        return r;
    }
    r.reason = link.failureReason();
    switch (link.lastOutcome()) {
    case ZelCommunication::Outcome::ErrorReply:
        r.outcome = UpgradeResult::Outcome::Refused;
        r.code = link.lastErrorCode();
        break;
    case ZelCommunication::Outcome::Cancelled:
        r.outcome = UpgradeResult::Outcome::Interrupted;
        break;
    case ZelCommunication::Outcome::NotSent:
    case ZelCommunication::Outcome::AdapterLost:
        r.outcome = UpgradeResult::Outcome::NotSent;
        break;
    case ZelCommunication::Outcome::Answered:
    case ZelCommunication::Outcome::OtherReply:
    case ZelCommunication::Outcome::NoReply:
        // A bootloader may restart into the new image before its reply is out. Whether it took
        // the image shows when the motor comes back.
        r.outcome = UpgradeResult::Outcome::Unconfirmed;
        break;
    }
    return r;
}

QString refusalText(Frame::zm_cmd_error_code code, bool keepsApplication)
{
    // Nothing to apply: the upgrade itself changed nothing. Whether the motor has an application
    // depends on what came before it.
    if (code == Frame::CMD_ERROR_APPLICATION_NOT_FOUND)
        return QStringLiteral("The motor refused the upgrade: %1: the motor holds no downloaded "
                              "image to apply; nothing was changed. %2")
            .arg(Frame::errorText(code),
                 keepsApplication ? QStringLiteral("It keeps its application.")
                                  : QStringLiteral("It waits in its bootloader without an "
                                                   "application; flash the firmware."));
    QString why;
    switch (code) {
    case Frame::CMD_ERROR_VERIFY_FAILED:
        why = QStringLiteral(" (the image does not check out: the firmware file may be damaged "
                             "or not meant for this motor)");
        break;
    case Frame::CMD_ERROR_CRC:
        why = QStringLiteral(" (what the motor received differs from what was sent)");
        break;
    default:
        break;
    }
    // The download before the upgrade erased the motor's application.
    return QStringLiteral("The motor refused the upgrade: %1%2. It keeps waiting in its "
                          "bootloader without an application; flash the firmware again.")
        .arg(Frame::errorText(code), why);
}

bool waitForRestart(ZelCommunication &link, uint16_t canId, uint32_t seconds)
{
    return link.waitForAnnouncement(canId, int(qMin<uint32_t>(seconds, 3600) * 1000));
}

} // namespace FirmwareUpdate
