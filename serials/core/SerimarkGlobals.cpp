#include "serials/core/SerimarkGlobals.h"
#include "serials/core/SerimarkLink.h"

#include <mutex>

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

std::atomic<int> g_nClientCount{0};

namespace {
std::mutex g_realTimeCountLock;
int g_nRealTimeStartCount = 0;
int g_nRealTimeEndCount = 0;
} // namespace

void RealTimeStreamStarted()
{
    std::lock_guard<std::mutex> lock(g_realTimeCountLock);
    ++g_nRealTimeStartCount;
}

bool RealTimeStreamEnded()
{
    std::lock_guard<std::mutex> lock(g_realTimeCountLock);
    if (++g_nRealTimeEndCount != g_nRealTimeStartCount)
        return false;
    g_nRealTimeStartCount = 0;
    g_nRealTimeEndCount = 0;
    return true;
}

bool RealTimeStreamsReleased(int openStarts)
{
    std::lock_guard<std::mutex> lock(g_realTimeCountLock);
    if (openStarts <= 0 || g_nRealTimeStartCount == 0)
        return false;
    g_nRealTimeEndCount += openStarts;
    if (g_nRealTimeEndCount != g_nRealTimeStartCount)
        return false;
    g_nRealTimeStartCount = 0;
    g_nRealTimeEndCount = 0;
    return true;
}

void ResetRealTimeStreams()
{
    std::lock_guard<std::mutex> lock(g_realTimeCountLock);
    g_nRealTimeStartCount = 0;
    g_nRealTimeEndCount = 0;
}
