// The D2xx backend over libftdi1.
//
// libftdi reads only when asked and has no receive queue, no queue status and no event
// notification, so each open device gets a pump thread of its own: it reads the chip with
// ftdi_read_data (short USB time-outs) into a bounded receive queue, and the D2xx calls
// (Read, GetQueueStatus, GetStatus, SetEventNotification) work on that queue. When the queue
// is full the pump waits for the program to read; nothing is dropped.
//
// One mutex per device serialises every libftdi call on its context, the pump's reads
// included. The pump steps aside whenever another call waits for the context, so a write or
// purge waits at most for the one read in flight (one latency period).
#include "platform/D2xxFtdi.h"

#include "platform/D2xxQueue.h"
#include "platform/Logging.h"

#include <ftdi.h>
#include <libusb.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <thread>
#include <vector>

namespace platform {
namespace {

// Bound on one USB read of the pump: the chip answers every latency period, so this only
// matters when it stops answering, and it keeps the context free for the other calls.
constexpr int kPumpUsbTimeoutMs = 100;
constexpr std::size_t kPumpReadSize = 16384;
// libftdi's "USB device unavailable".
constexpr int kFtdiDeviceUnavailable = -666;

bool IsDeviceFailure(int code)
{
    return code == LIBUSB_ERROR_NO_DEVICE || code == LIBUSB_ERROR_IO || code == LIBUSB_ERROR_PIPE ||
           code == kFtdiDeviceUnavailable;
}

D2xxStatus Fail(D2xxStatus status, std::uint32_t lastError)
{
    SetD2xxLastError(lastError);
    return status;
}

// A libftdi call on an open device failed: the USB side is not working.
D2xxStatus UsbFailure()
{
    return Fail(d2xx::kIoError, d2xx::kErrorDeviceNotFunctioning);
}

// SetUSBParameters on a context.
D2xxStatus ApplyTransferSizes(ftdi_context* ctx, std::uint32_t inSize, std::uint32_t outSize)
{
    if (inSize != 0) {
        const std::uint64_t rounded = (std::uint64_t(inSize) + 63) / 64 * 64;
        const auto chunk = unsigned(std::min<std::uint64_t>(rounded, 0xFFFFFFC0u));
        if (ftdi_read_data_set_chunksize(ctx, chunk) < 0)
            return Fail(d2xx::kFailed, d2xx::kErrorDeviceNotFunctioning);
    }
    if (outSize != 0 && ftdi_write_data_set_chunksize(ctx, outSize) < 0)
        return Fail(d2xx::kFailed, d2xx::kErrorDeviceNotFunctioning);
    return d2xx::kOk;
}

struct Device
{
    ftdi_context* ctx = nullptr;
    std::mutex usbMutex; // every libftdi call on ctx
    std::condition_variable usbCv;
    std::atomic<int> usbWaiters{0};
    bool closed = false;   // under usbMutex
    bool stopping = false; // under usbMutex
    D2xxReceiveQueue rx;
    std::thread pump;
};

// Holds a device's context for one call; the pump yields to holders.
class ContextLock
{
public:
    explicit ContextLock(Device& device) : m_device(device)
    {
        m_device.usbWaiters.fetch_add(1);
        m_lock = std::unique_lock(m_device.usbMutex);
        m_device.usbWaiters.fetch_sub(1);
    }
    ~ContextLock()
    {
        m_lock.unlock();
        m_device.usbCv.notify_all();
    }
    ContextLock(const ContextLock&) = delete;
    ContextLock& operator=(const ContextLock&) = delete;

private:
    Device& m_device;
    std::unique_lock<std::mutex> m_lock;
};

void Pump(Device& device)
{
    std::vector<std::uint8_t> buffer(kPumpReadSize);
    for (;;) {
        const std::size_t space = device.rx.WaitForSpace();
        if (space == 0)
            return; // the queue was shut
        int n = 0;
        {
            std::unique_lock lock(device.usbMutex);
            device.usbCv.wait(lock, [&] { return device.usbWaiters.load() == 0 || device.stopping; });
            if (device.stopping)
                return;
            n = ftdi_read_data(device.ctx, buffer.data(), int(std::min(space, buffer.size())));
        }
        if (n > 0) {
            // Only the pump appends, and it asked for no more than the free space.
            device.rx.Append(buffer.data(), std::size_t(n));
        } else if (n < 0 && n != LIBUSB_ERROR_TIMEOUT) {
            if (IsDeviceFailure(n)) {
                qCWarning(Log) << "FTDI bridge stopped answering:" << n;
                device.rx.Shut(D2xxReceiveQueue::Shutdown::DeviceGone);
                return;
            }
            qCWarning(Log) << "FTDI read failed:" << n;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        // n == 0: the chip had nothing within one latency period; ftdi_read_data waited for it.
    }
}

class FtdiD2xx final : public D2xx
{
public:
    ~FtdiD2xx() override
    {
        std::map<D2xxHandle, std::shared_ptr<Device>> devices;
        {
            std::lock_guard lock(m_mutex);
            devices.swap(m_devices);
        }
        for (auto& [handle, device] : devices)
            Shutdown(*device);
    }

    D2xxStatus ListDevices(std::uint32_t* count, std::uint32_t flags) override
    {
        *count = 0;
        if (flags != d2xx::kListNumberOnly)
            return Fail(d2xx::kInvalidArgument, 0);
        ftdi_context* ctx = ftdi_new();
        if (ctx == nullptr)
            return Fail(d2xx::kFailed, d2xx::kErrorDeviceNotFunctioning);
        ftdi_device_list* list = nullptr;
        const int found = ftdi_usb_find_all(ctx, &list, 0, 0);
        ftdi_list_free(&list);
        ftdi_free(ctx);
        if (found < 0)
            return UsbFailure();
        *count = std::uint32_t(found);
        return d2xx::kOk;
    }

    D2xxStatus Open(int index, D2xxHandle* handle) override
    {
        *handle = kNoD2xxHandle;
        if (index < 0)
            return Fail(d2xx::kInvalidArgument, 0);
        ftdi_context* ctx = ftdi_new();
        if (ctx == nullptr)
            return Fail(d2xx::kFailed, d2xx::kErrorDeviceNotFunctioning);
        // Give ftdi_sio (and /dev/ttyUSBn) back to the system when the device is closed.
        ctx->module_detach_mode = AUTO_DETACH_REATACH_SIO_MODULE;
        ftdi_device_list* list = nullptr;
        const int found = ftdi_usb_find_all(ctx, &list, 0, 0);
        ftdi_device_list* entry = list;
        for (int i = 0; entry != nullptr && i < index; ++i)
            entry = entry->next;
        const bool present = found > index && entry != nullptr;
        const int opened = present ? ftdi_usb_open_dev(ctx, entry->dev) : -1;
        ftdi_list_free(&list);
        if (opened < 0) {
            if (present)
                qCWarning(Log) << "FTDI open failed:" << ftdi_get_error_string(ctx);
            ftdi_free(ctx);
            return Fail(d2xx::kDeviceNotFound, d2xx::kErrorDeviceNotFunctioning);
        }
        ctx->usb_read_timeout = kPumpUsbTimeoutMs;

        auto device = std::make_shared<Device>();
        device->ctx = ctx;
        device->pump = std::thread(Pump, std::ref(*device));
        std::lock_guard lock(m_mutex);
        *handle = ++m_lastHandle;
        m_devices.emplace(*handle, std::move(device));
        return d2xx::kOk;
    }

    D2xxStatus Close(D2xxHandle handle) override
    {
        std::shared_ptr<Device> device;
        {
            std::lock_guard lock(m_mutex);
            const auto it = m_devices.find(handle);
            if (it == m_devices.end())
                return NoDevice();
            device = std::move(it->second);
            m_devices.erase(it);
        }
        Shutdown(*device);
        return d2xx::kOk;
    }

    D2xxStatus Read(D2xxHandle handle, std::uint8_t* buffer, std::uint32_t wanted,
                    std::uint32_t* got) override
    {
        *got = 0;
        const std::shared_ptr<Device> device = Find(handle);
        if (!device)
            return NoDevice();
        return device->rx.Read(buffer, wanted, got);
    }

    D2xxStatus Write(D2xxHandle handle, const std::uint8_t* buffer, std::uint32_t count,
                     std::uint32_t* written) override
    {
        *written = 0;
        const std::shared_ptr<Device> device = Find(handle);
        if (!device)
            return NoDevice();
        return WithContext(*device, [&](Device& open) -> D2xxStatus {
            const int n = ftdi_write_data(open.ctx, buffer, int(std::min<std::uint32_t>(count, 0x7FFFFFFF)));
            if (n < 0)
                return UsbFailure();
            *written = std::uint32_t(n);
            return d2xx::kOk;
        });
    }

    D2xxStatus Purge(D2xxHandle handle, std::uint32_t mask) override
    {
        const std::shared_ptr<Device> device = Find(handle);
        if (!device)
            return NoDevice();
        const bool rx = (mask & d2xx::kPurgeRx) != 0;
        const bool tx = (mask & d2xx::kPurgeTx) != 0;
        if (!rx && !tx)
            return Fail(d2xx::kInvalidArgument, 0);
        return WithContext(*device, [&](Device& open) -> D2xxStatus {
            const int result = rx && tx ? ftdi_tcioflush(open.ctx)
                               : rx     ? ftdi_tciflush(open.ctx)
                                        : ftdi_tcoflush(open.ctx);
            // The pump is not reading while we hold the context, so nothing read before the
            // chip's flush can land in the queue after it is cleared.
            if (rx)
                open.rx.Clear();
            return result < 0 ? UsbFailure() : d2xx::kOk;
        });
    }

    D2xxStatus SetTimeouts(D2xxHandle handle, std::uint32_t readMs, std::uint32_t writeMs) override
    {
        const std::shared_ptr<Device> device = Find(handle);
        if (!device)
            return NoDevice();
        // The read time-out governs Read's wait on the queue; the pump keeps its short USB
        // time-out. The write time-out is libusb's for each bulk write (0: no limit there too).
        device->rx.SetReadTimeout(readMs);
        return WithContext(*device, [&](Device& open) -> D2xxStatus {
            open.ctx->usb_write_timeout = int(std::min<std::uint32_t>(writeMs, 0x7FFFFFFF));
            return d2xx::kOk;
        });
    }

    D2xxStatus GetQueueStatus(D2xxHandle handle, std::uint32_t* rxBytes) override
    {
        *rxBytes = 0;
        const std::shared_ptr<Device> device = Find(handle);
        if (!device)
            return NoDevice();
        return device->rx.QueueStatus(rxBytes);
    }

    D2xxStatus SetEventNotification(D2xxHandle handle, std::uint32_t mask,
                                    std::shared_ptr<D2xxEvent> event) override
    {
        const std::shared_ptr<Device> device = Find(handle);
        if (!device)
            return NoDevice();
        return device->rx.SetNotification(mask, std::move(event));
    }

    D2xxStatus GetStatus(D2xxHandle handle, std::uint32_t* rxBytes, std::uint32_t* txBytes,
                         std::uint32_t* events) override
    {
        *rxBytes = 0;
        *txBytes = 0; // writes are synchronous: nothing is left waiting to be sent
        *events = 0;
        const std::shared_ptr<Device> device = Find(handle);
        if (!device)
            return NoDevice();
        return device->rx.Status(rxBytes, events);
    }

    D2xxStatus SetLatencyTimer(D2xxHandle handle, std::uint8_t milliseconds) override
    {
        const std::shared_ptr<Device> device = Find(handle);
        if (!device)
            return NoDevice();
        if (milliseconds == 0)
            return Fail(d2xx::kInvalidArgument, 0);
        return WithContext(*device, [&](Device& open) -> D2xxStatus {
            return ftdi_set_latency_timer(open.ctx, milliseconds) < 0 ? UsbFailure() : d2xx::kOk;
        });
    }

    D2xxStatus SetUSBParameters(D2xxHandle handle, std::uint32_t inSize, std::uint32_t outSize) override
    {
        const std::shared_ptr<Device> device = Find(handle);
        if (!device)
            return NoDevice();
        return WithContext(*device,
                           [&](Device& open) { return ApplyTransferSizes(open.ctx, inSize, outSize); });
    }

private:
    // A call with a handle that is not open.
    static D2xxStatus NoDevice() { return Fail(d2xx::kInvalidHandle, d2xx::kErrorInvalidHandle); }

    // Runs `use` on the open device while holding its libftdi context; a device closed
    // meanwhile fails as a handle that is not open.
    template <typename Use> static D2xxStatus WithContext(Device& device, Use use)
    {
        ContextLock lock(device);
        if (device.closed)
            return NoDevice();
        return use(device);
    }

    std::shared_ptr<Device> Find(D2xxHandle handle)
    {
        std::lock_guard lock(m_mutex);
        const auto it = m_devices.find(handle);
        return it == m_devices.end() ? nullptr : it->second;
    }

    // Stops the pump and closes the device. Calls still holding the device see it closed.
    static void Shutdown(Device& device)
    {
        {
            std::lock_guard lock(device.usbMutex);
            device.stopping = true;
        }
        device.usbCv.notify_all();
        device.rx.Shut(D2xxReceiveQueue::Shutdown::Closed);
        if (device.pump.joinable())
            device.pump.join();
        ContextLock lock(device);
        device.closed = true;
        ftdi_usb_close(device.ctx);
        ftdi_free(device.ctx);
        device.ctx = nullptr;
    }

    std::mutex m_mutex;
    std::map<D2xxHandle, std::shared_ptr<Device>> m_devices;
    D2xxHandle m_lastHandle = kNoD2xxHandle; // handles are never reused
};

} // namespace

std::unique_ptr<D2xx> CreateFtdiD2xx()
{
    return std::make_unique<FtdiD2xx>();
}

FtdiChunkSizes FtdiChunkSizesAfter(std::uint32_t inSize, std::uint32_t outSize)
{
    FtdiChunkSizes sizes;
    ftdi_context* ctx = ftdi_new();
    if (ctx == nullptr)
        return sizes;
    sizes.status = ApplyTransferSizes(ctx, inSize, outSize);
    unsigned readChunk = 0;
    unsigned writeChunk = 0;
    ftdi_read_data_get_chunksize(ctx, &readChunk);
    ftdi_write_data_get_chunksize(ctx, &writeChunk);
    sizes.readChunk = readChunk;
    sizes.writeChunk = writeChunk;
    ftdi_free(ctx);
    return sizes;
}

} // namespace platform
