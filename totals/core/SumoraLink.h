#pragma once
// Sumora's serial port: a receive queue of 8193 slots; blocks stay one byte below the
// queue's slot count, so a block always fits a drained queue.
#include "link/Comm_Port.h"

namespace totals {

constexpr int kQueueSlots = 8193;

inline CommPortConfig PortConfig()
{
    return {8193,
            8193,
            8192,
            true,
            QStringLiteral("Error while creating ThreadWatchComm,"),
            kHandOverLimit,
            kHandOverSliceMs};
}

} // namespace totals
