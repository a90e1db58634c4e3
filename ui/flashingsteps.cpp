/*
 * Builds the firmware file dialog's filter, offering plain .bin images only to admins.
 */
#include "flashingsteps.h"

namespace FlashingSteps {

QString fileFilter(const QString &encryptedFilter, bool admin)
{
    if (!admin)
        return encryptedFilter;
    // Qt's ";;" separator makes the image filter a second choice after the encrypted one.
    return encryptedFilter + QStringLiteral(";;Firmware image (*.bin)");
}

} // namespace FlashingSteps
