#include "serials/core/SerimarkGlobals.h"
#include "serials/core/SerimarkLink.h"
namespace serials {

CComm_Port& g_ComPort()
{
    static CComm_Port port(PortConfig());
    return port;
}

CRecordQueue& g_RecordQueue()
{
    static CRecordQueue queue;
    return queue;
}

} // namespace serials
