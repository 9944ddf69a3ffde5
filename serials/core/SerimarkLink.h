#pragma once
// Serimark's serial port: a receive queue of 500,000 slots, blocks of at most 5000 bytes
// (or what is waiting), handed over without a queue put.
#include "link/Comm_Port.h"

namespace serials {

constexpr int kQueueSlots = 500000;

inline machinelink::CommPortConfig PortConfig()
{
    return machinelink::CommPortConfig{.rxQueueSize = 500000,
                                       .txQueueSize = 500000,
                                       .readBlock = 5000,
                                       .writeTimeout = false,
                                       .watchErrorPrefix =
                                           QStringLiteral("Error while creating ThreadWatchComm, "),
                                       .maxWaitingBytes = machinelink::kHandOverLimit,
                                       .sliceMs = machinelink::kHandOverSliceMs};
}

} // namespace serials
