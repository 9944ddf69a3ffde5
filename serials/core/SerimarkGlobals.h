#pragma once
// The objects that the serial port, the receivers and the writer thread share. Each is made
// on first use (after the application object exists) and lives until the process ends.
#include "link/Comm_Port.h"
#include "serials/core/RealTimeItem.h"

#include <atomic>

// The serial port: reads blocks of up to 5000 bytes and hands each to CSendToApp as a copy
// (the receiver parses the blocks directly, so no byte queue sits between them).
CComm_Port& g_ComPort();
// Real-time records of the serial path and of every TCP connection, with g_csRecordQueue.
serials::CRecordQueue& g_RecordQueue();
// Accepted TCP connections.
extern std::atomic<int> g_nClientCount;

// Recording starts and ends received over TCP (g_nRealTimeStartCount, g_nRealTimeEndCount),
// shared by every connection and changed as one step under their own lock.
void RealTimeStreamStarted();
// Counts an end; true (and both counters back to 0) when every started stream has ended.
bool RealTimeStreamEnded();
// A released connection had `openStarts` starts without their ends: they count as ended, in
// the same step; true (and both counters back to 0) when every started stream has now ended.
bool RealTimeStreamsReleased(int openStarts);
// Both counters back to 0 (a new main window).
void ResetRealTimeStreams();
