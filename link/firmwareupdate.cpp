#include "firmwareupdate.h"

#include "zelcommunication.h"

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

UpgradeResult upgrade(ZelCommunication &link)
{
    UpgradeResult r;
    r.acknowledged = link.UpgradeApplication(UpgradeTimeoutMs);
    if (!r.acknowledged)
        r.reason = link.failureReason();
    return r;
}

} // namespace FirmwareUpdate
