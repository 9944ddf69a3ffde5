#pragma once
// The reader thread procedures of the three programs that use the FTDI link. A program
// passes its own to CComm_USB_FTDI; each runs on the link's reader thread and ends when
// close_usb clears m_bReadThreadRun and sets the reader's event.
#include "link/Comm_USB_FTDI.h"

#include <chrono>
#include <cstdint>
#include <functional>

namespace lumicap {
// Registers the reader's event for received characters and sleeps on it; on each wake, reads
// what the status reports (when bit 0 of the event status is set) and posts the block to
// the terminal view.
void ftdi_read_thread(CComm_USB_FTDI& link);
} // namespace lumicap

namespace sensipad {
constexpr std::chrono::milliseconds kUsbReadInterval{100};
// Every 100 ms reads what the receive queue holds and posts the block to the main frame.
void ftdi_read_thread(CComm_USB_FTDI& link);
} // namespace sensipad

namespace flashmond {
constexpr std::chrono::milliseconds kUsbPollInterval{1};
// Pause between attempts to reopen a bridge that went away.
constexpr std::chrono::milliseconds kUsbReopenInterval{100};
// The reader's buffer: at most this many bytes per read.
constexpr std::uint32_t kUsbReadBufferSize = 32768;

// Receives what the reader read, on the reader thread (the upgrade packet parser).
using UsbBytes = std::function<void(CComm_USB_FTDI& link, const std::uint8_t* data, std::uint32_t count)>;

// Every 1 ms reads what the status reports and hands it to `consume`. When the bridge fails
// with the device error (31) it closes the device, keeping the reader, and reopens it as soon
// as it is back; on the invalid-handle error (6) it closes and reopens once.
void ftdi_read_thread(CComm_USB_FTDI& link, const UsbBytes& consume);

// The procedure to pass to CComm_USB_FTDI.
CComm_USB_FTDI::ReaderProc FtdiReader(UsbBytes consume);
} // namespace flashmond
