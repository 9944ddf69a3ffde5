/*
 * Function-local statics: each object is built once on first call, thread-safely, and destroyed at
 * process exit.
 */
#include "serials/core/SerimarkGlobals.h"
#include "serials/core/SerimarkLink.h"
namespace serials {

machinelink::CComm_Port& g_ComPort()
{
    static machinelink::CComm_Port port(PortConfig());
    return port;
}

CRecordQueue& g_RecordQueue()
{
    static CRecordQueue queue;
    return queue;
}

} // namespace serials
