#include "upgrade/core/FlashmondLink.h"

#include <algorithm>
#include <vector>

using platform::D2xxHandle;
using platform::D2xxStatus;
using platform::kNoD2xxHandle;
namespace d2xx = platform::d2xx;

namespace flashmond {

machinelink::CommPortConfig PortConfig()
{
    machinelink::CommPortConfig config = machinelink::BlockPortConfig(16384);
    config.readBlock = 16383;
    // The board answers each block or header byte before the next goes out, so each answer
    // is handed over at once rather than on the hand-over's next timer tick.
    config.promptWake = true;
    return config;
}

machinelink::FtdiSetup UsbSetup()
{
    machinelink::FtdiSetup setup;
    setup.tuned = true;
    setup.inTransferSize = 32768;
    setup.outTransferSize = 0;
    setup.timeoutMs = kOpenTimeoutMs;
    setup.latencyMs = 2;
    return setup;
}

namespace {

// The bridge failed with `error`: close the device and open it again, keeping this reader.
void Recover(machinelink::CComm_USB_FTDI& link, std::uint32_t error)
{
    if (error == d2xx::kErrorDeviceNotFunctioning) {
        link.CloseUsb(false);
        while (link.ReaderShouldRun() && !link.ReopenUsb())
            link.ReaderEvent()->Wait(kUsbReopenInterval);
    } else if (error == d2xx::kErrorInvalidHandle) {
        link.CloseUsb(false);
        link.ReopenUsb();
    }
}

} // namespace

void ftdi_read_thread(machinelink::CComm_USB_FTDI& link, const UsbBytes& consume)
{
    platform::D2xx& usb = link.Backend();
    const std::shared_ptr<platform::D2xxEvent>& event = link.ReaderEvent();
    // Registered for received characters and modem status; the reader does not wait for it,
    // it only makes a pause end early.
    usb.SetEventNotification(link.Handle(), d2xx::kEventRxChar | d2xx::kEventModemStatus, event);
    link.ReaderStarted(true);

    std::vector<std::uint8_t> buffer(kUsbReadBufferSize);
    while (link.ReaderShouldRun()) {
        const D2xxHandle handle = link.Handle();
        std::uint32_t rx = 0;
        std::uint32_t tx = 0;
        std::uint32_t events = 0;
        const D2xxStatus status = usb.GetStatus(handle, &rx, &tx, &events);
        if (status == d2xx::kOk && rx > 0) {
            std::uint32_t got = 0;
            if (usb.Read(handle, buffer.data(), std::min(rx, kUsbReadBufferSize), &got) != d2xx::kOk)
                Recover(link, platform::D2xxLastError());
            else if (got > 0 && consume)
                consume(link, buffer.data(), got);
        } else if (status != d2xx::kOk && handle != kNoD2xxHandle &&
                   platform::D2xxLastError() == d2xx::kErrorDeviceNotFunctioning) {
            // A bridge that went away while nothing was waiting shows up in the status call.
            Recover(link, d2xx::kErrorDeviceNotFunctioning);
        }
        event->Wait(kUsbPollInterval);
    }
}

machinelink::CComm_USB_FTDI::ReaderProc FtdiReader(UsbBytes consume)
{
    return [consume = std::move(consume)](machinelink::CComm_USB_FTDI& link) {
        ftdi_read_thread(link, consume);
    };
}

} // namespace flashmond
