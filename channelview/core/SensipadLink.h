#pragma once
// Sensipad's links to the machine: its serial port settings and, over an FTDI bridge, its
// set-up and reader thread.
#include "link/Comm_Port.h"
#include "link/Comm_USB_FTDI.h"

#include <chrono>

namespace sensipad {

// Blocks of up to 4096 bytes, handed straight to the main frame (no receive queue).
machinelink::CommPortConfig PortConfig();
// The bridge is purged once on open.
machinelink::FtdiSetup UsbSetup();

constexpr std::chrono::milliseconds kUsbReadInterval{100};
// Every 100 ms reads what the receive queue holds and posts the block to the main frame.
void ftdi_read_thread(machinelink::CComm_USB_FTDI& link);

} // namespace sensipad
