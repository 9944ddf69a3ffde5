#pragma once
// Lumicap's links to the machine: its serial port settings and, over an FTDI bridge, its
// set-up and reader thread.
#include "link/Comm_Port.h"
#include "link/Comm_USB_FTDI.h"

namespace lumicap {

// Blocks of up to 8193 bytes, handed straight to the view (no receive queue).
machinelink::CommPortConfig PortConfig();
// The bridge is purged twice on open.
machinelink::FtdiSetup UsbSetup();

// Registers the reader's event for received characters and sleeps on it; on each wake, reads
// what the status reports (when bit 0 of the event status is set) and posts the block to
// the terminal view.
void ftdi_read_thread(machinelink::CComm_USB_FTDI& link);

} // namespace lumicap
