#pragma once
// Flashmond's links to the machine: its serial port settings and receive queue, and, over an
// FTDI bridge, its set-up and reader thread.
#include "link/Comm_Port.h"
#include "link/Comm_USB_FTDI.h"

#include <chrono>
#include <cstdint>
#include <functional>

namespace flashmond {

// Slot count of the receive queue; port blocks stay one byte below it.
constexpr int kQueueSlots = 16384;
machinelink::CommPortConfig PortConfig();
// Read and write time-outs set on open.
constexpr std::uint32_t kOpenTimeoutMs = 3000;
// Large inbound transfers, outbound size left as it is, the time-outs above, 2 ms latency.
machinelink::FtdiSetup UsbSetup();

constexpr std::chrono::milliseconds kUsbPollInterval{1};
// Pause between attempts to reopen a bridge that went away.
constexpr std::chrono::milliseconds kUsbReopenInterval{100};
// The reader's buffer: at most this many bytes per read.
constexpr std::uint32_t kUsbReadBufferSize = 32768;

// Receives what the reader read, on the reader thread (the upgrade packet parser).
using UsbBytes =
    std::function<void(machinelink::CComm_USB_FTDI& link, const std::uint8_t* data, std::uint32_t count)>;

// Every 1 ms reads what the status reports and hands it to `consume`. When the bridge fails
// with the device error (31) it closes the device, keeping the reader, and reopens it as soon
// as it is back; on the invalid-handle error (6) it closes and reopens once.
void ftdi_read_thread(machinelink::CComm_USB_FTDI& link, const UsbBytes& consume);

// The procedure to pass to CComm_USB_FTDI.
machinelink::CComm_USB_FTDI::ReaderProc FtdiReader(UsbBytes consume);

} // namespace flashmond
