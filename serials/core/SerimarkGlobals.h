#pragma once
// The objects that the serial port, the receivers and the writer thread share. Each is made
// on first use (after the application object exists) and lives until the process ends.
#include "link/Comm_Port.h"
#include "serials/core/RealTimeItem.h"
namespace serials {

// The serial port: reads blocks of up to 5000 bytes and hands each to CSendToApp as a copy
// (the receiver parses the blocks directly, so no byte queue sits between them).
machinelink::CComm_Port& g_ComPort();
// Real-time records of the serial path and of every TCP connection, with g_csRecordQueue.
CRecordQueue& g_RecordQueue();

} // namespace serials
