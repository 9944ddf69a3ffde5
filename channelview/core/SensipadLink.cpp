/*
 * Supplies the settings for both links and the body of the USB reader thread. The thread polls the
 * bridge's receive queue, reads whatever it holds into one block and hands the block to the link
 * for delivery elsewhere.
 */
#include "channelview/core/SensipadLink.h"

using platform::D2xxHandle;
using platform::D2xxStatus;
using platform::kNoD2xxHandle;
namespace d2xx = platform::d2xx;

namespace sensipad {

machinelink::CommPortConfig PortConfig()
{
    return machinelink::BlockPortConfig(4096);
}

machinelink::FtdiSetup UsbSetup()
{
    return machinelink::FtdiSetup{};
}

void ftdi_read_thread(machinelink::CComm_USB_FTDI& link)
{
    platform::D2xx& usb = link.Backend();
    link.ReaderStarted(true);
    while (link.ReaderShouldRun()) {
        const D2xxHandle handle = link.Handle();
        std::uint32_t rx = 0;
        // Reads only when a handle is open, the queue status call succeeds and bytes are waiting;
        // a closed handle or a failing call falls straight through to the pause.
        if (handle != kNoD2xxHandle && usb.GetQueueStatus(handle, &rx) == d2xx::kOk && rx > 0) {
            QByteArray block(qsizetype(rx), Qt::Uninitialized);
            std::uint32_t got = 0;
            if (usb.Read(handle, reinterpret_cast<std::uint8_t*>(block.data()), rx, &got) == d2xx::kOk &&
                got > 0) {
                // Read can deliver fewer bytes than were queued, so the block shrinks to what
                // arrived.
                block.truncate(qsizetype(got));
                link.PostBlock(std::move(block));
            }
        }
        // CloseUsb sets the event, so the pause ends at once when the link closes.
        link.ReaderEvent()->Wait(kUsbReadInterval);
    }
}

} // namespace sensipad
