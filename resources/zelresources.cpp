#include "zelresources.h"

#include <QtGlobal>

// Q_INIT_RESOURCE must be used outside any namespace.
void zelInitResources()
{
    Q_INIT_RESOURCE(zel);
}
