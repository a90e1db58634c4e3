#pragma once

#include <QString>

#include <cstdint>

// What the flashing page computes, kept free of widgets.
namespace FlashingSteps {

// The file dialog's filter: encrypted firmware files, and plain images for admins.
QString fileFilter(const QString &encryptedFilter, bool admin);

} // namespace FlashingSteps
