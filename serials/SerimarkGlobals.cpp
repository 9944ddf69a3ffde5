/*
 * Builds the port and the record queue on first call; both are destroyed at exit.
 */
#include "serials/SerimarkGlobals.h"

CComm_Port& g_ComPort()
{
    static CComm_Port port(CommPortConfig::Serimark());
    return port;
}

serials::CRecordQueue& g_RecordQueue()
{
    static serials::CRecordQueue queue;
    return queue;
}

std::atomic<int> g_nClientCount{0};
