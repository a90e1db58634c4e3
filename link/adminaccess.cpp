#include "adminaccess.h"

namespace {
// Unlocks the admin features when given as the admin argument.
const char AdminPassword[] = "Zel#Pro";
static_assert(sizeof(AdminPassword) - 1 == 7, "the admin password has 7 characters");
} // namespace

namespace AdminAccess {

QString password()
{
    return QString::fromLatin1(AdminPassword);
}

bool granted(const QString &argument)
{
    return !argument.isEmpty() && argument == password();
}

} // namespace AdminAccess
