#pragma once

#include <QString>

// Who may use the locked (admin) features: the window and zel-cli take the same argument.
namespace AdminAccess {

QString password();
bool granted(const QString &argument);

} // namespace AdminAccess
