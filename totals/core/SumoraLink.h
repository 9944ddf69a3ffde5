#pragma once
// Sumora's serial port: a receive queue of 8193 slots; blocks stay one byte below the
// queue's slot count, so a block always fits a drained queue.
#include "link/Comm_Port.h"

namespace totals {

constexpr int kQueueSlots = 8193;

inline machinelink::CommPortConfig PortConfig()
{
    return machinelink::CommPortConfig{.rxQueueSize = 8193,
                                       .txQueueSize = 8193,
                                       .readBlock = 8192,
                                       .writeTimeout = true,
                                       .watchErrorPrefix =
                                           QStringLiteral("Error while creating ThreadWatchComm,"),
                                       .maxWaitingBytes = machinelink::kHandOverLimit,
                                       .sliceMs = machinelink::kHandOverSliceMs};
}

} // namespace totals
