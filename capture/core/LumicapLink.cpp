#include "capture/core/LumicapLink.h"

using platform::D2xxHandle;
using platform::D2xxStatus;
using platform::kNoD2xxHandle;
namespace d2xx = platform::d2xx;

namespace {
// Lumicap's set-up of the bridge from its reader.
constexpr std::uint8_t kLumicapLatencyMs = 1;
constexpr std::uint32_t kLumicapTransferSize = 8193;
} // namespace

namespace lumicap {

machinelink::CommPortConfig PortConfig()
{
    return machinelink::BlockPortConfig(8193);
}

machinelink::FtdiSetup UsbSetup()
{
    machinelink::FtdiSetup setup;
    setup.purges = 2;
    return setup;
}

void ftdi_read_thread(machinelink::CComm_USB_FTDI& link)
{
    platform::D2xx& usb = link.Backend();
    const std::shared_ptr<platform::D2xxEvent>& event = link.ReaderEvent();
    const D2xxHandle handle = link.Handle();
    // The results of these two are not looked at: the defaults work, only slower.
    usb.SetLatencyTimer(handle, kLumicapLatencyMs);
    usb.SetUSBParameters(handle, kLumicapTransferSize, kLumicapTransferSize);
    if (usb.SetEventNotification(handle, d2xx::kEventRxChar, event) != d2xx::kOk) {
        link.ReaderStarted(false);
        return;
    }
    link.ReaderStarted(true);

    for (;;) {
        event->Wait();
        if (!link.ReaderShouldRun())
            return;
        std::uint32_t rx = 0;
        std::uint32_t tx = 0;
        std::uint32_t events = 0;
        if (usb.GetStatus(handle, &rx, &tx, &events) != d2xx::kOk || rx == 0 ||
            !(events & d2xx::kEventRxChar))
            continue;
        // Bytes that arrive after the status call set the event again, so they are read on the
        // next pass; none stay behind.
        QByteArray block(qsizetype(rx), Qt::Uninitialized);
        std::uint32_t got = 0;
        if (usb.Read(handle, reinterpret_cast<std::uint8_t*>(block.data()), rx, &got) != d2xx::kOk ||
            got == 0)
            continue;
        block.truncate(qsizetype(got));
        link.PostBlock(std::move(block));
    }
}

} // namespace lumicap
