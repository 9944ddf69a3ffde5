#include "link/FtdiReaders.h"

#include <algorithm>
#include <vector>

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

void ftdi_read_thread(CComm_USB_FTDI& link)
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

namespace sensipad {

void ftdi_read_thread(CComm_USB_FTDI& link)
{
    platform::D2xx& usb = link.Backend();
    link.ReaderStarted(true);
    while (link.ReaderShouldRun()) {
        const D2xxHandle handle = link.Handle();
        std::uint32_t rx = 0;
        if (handle != kNoD2xxHandle && usb.GetQueueStatus(handle, &rx) == d2xx::kOk && rx > 0) {
            QByteArray block(qsizetype(rx), Qt::Uninitialized);
            std::uint32_t got = 0;
            if (usb.Read(handle, reinterpret_cast<std::uint8_t*>(block.data()), rx, &got) == d2xx::kOk &&
                got > 0) {
                block.truncate(qsizetype(got));
                link.PostBlock(std::move(block));
            }
        }
        // close_usb sets the event, so the pause ends at once when the link closes.
        link.ReaderEvent()->Wait(kUsbReadInterval);
    }
}

} // namespace sensipad

namespace flashmond {
namespace {

// The bridge failed with `error`: close the device and open it again, keeping this reader.
void Recover(CComm_USB_FTDI& link, std::uint32_t error)
{
    if (error == d2xx::kErrorDeviceNotFunctioning) {
        link.close_usb(false);
        while (link.ReaderShouldRun() && !link.reopen_usb())
            link.ReaderEvent()->Wait(kUsbReopenInterval);
    } else if (error == d2xx::kErrorInvalidHandle) {
        link.close_usb(false);
        link.reopen_usb();
    }
}

} // namespace

void ftdi_read_thread(CComm_USB_FTDI& link, const UsbBytes& consume)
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

CComm_USB_FTDI::ReaderProc FtdiReader(UsbBytes consume)
{
    return [consume = std::move(consume)](CComm_USB_FTDI& link) { ftdi_read_thread(link, consume); };
}

} // namespace flashmond
