// The parameter write of the link, defined beside the store whose image it sends, so that the
// link itself stays free of the store (and of its widget references).
#include "zelcommunication.h"
#include "zelparams.h"

bool ZelCommunication::WriteParameters(ZelParams *store, bool isAdmin, int timeout_ms)
{
    return WriteParameterImage(store ? store->GetParamsData(isAdmin) : QByteArray(), timeout_ms);
}
