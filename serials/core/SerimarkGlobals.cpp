#include "serials/core/SerimarkGlobals.h"
#include "serials/core/SerimarkLink.h"

CComm_Port& g_ComPort()
{
    static CComm_Port port(serials::PortConfig());
    return port;
}

serials::CRecordQueue& g_RecordQueue()
{
    static serials::CRecordQueue queue;
    return queue;
}

