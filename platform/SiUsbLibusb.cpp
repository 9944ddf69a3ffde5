// The USBXpress bridge over libusb-1.0. The bridge is driven through its bulk endpoints on
// interface 0; the receive queue is what came in on the bulk IN endpoint and was not read
// yet. Opening claims the interface, so a bridge another program holds counts as busy.
#include "platform/SiUsb.h"

#include "platform/Logging.h"

#include <libusb.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <vector>

namespace platform {

namespace {

using namespace siusb;

// Interface 0 holds the bulk endpoints, and the same number goes as the index of the line-rate
// control request.
constexpr int kInterface = 0;
// How long CheckRXQueue's bulk IN read waits when nothing has arrived; it is also the most a
// CheckRXQueue call can block on the bridge.
constexpr unsigned kReceivePollMs = 1;
// Used for both bulk OUT writes and the line-rate request; past it Write returns kWriteTimedOut,
// with `written` still giving what got through.
constexpr unsigned kWriteTimeoutMs = 1000;
// A received chunk that would carry the queue past this size is dropped whole and the queue
// reports kRxOverrun until a receive flush.
constexpr std::size_t kReceiveCap = 1 << 20; // beyond this the queue reports an overrun
// The bridge's line-rate request (vendor request to the interface, 4 bytes little-endian).
constexpr std::uint8_t kRequestTypeOut = 0x41;
constexpr std::uint8_t kSetBaudRate = 0x1E;

// A bridge's place on the bus. List sorts by it so indices keep one order between calls, and
// IdentityOf turns it into the text PresentDevices returns.
struct Key
{
    int bus;
    std::vector<std::uint8_t> ports;
    bool operator<(const Key& other) const
    {
        // Bus numbers compare first, then port paths lexicographically: bus 1 with ports {2} comes
        // before {2,4}, which comes before {3}.
        return bus != other.bus ? bus < other.bus : ports < other.ports;
    }
};

// When libusb_get_port_numbers fails or reports no ports, the path stays empty and the identity is
// the bus number alone.
Key KeyOf(libusb_device* device)
{
    Key key{libusb_get_bus_number(device), {}};
    std::uint8_t ports[8];
    const int n = libusb_get_port_numbers(device, ports, sizeof ports);
    if (n > 0)
        key.ports.assign(ports, ports + n);
    return key;
}

// Example: bus 1 with ports {2,4} gives "1" + "-2" + ".4" = "1-2.4"; an empty path gives just "1".
std::string IdentityOf(const Key& key)
{
    std::string id = std::to_string(key.bus);
    for (std::size_t i = 0; i < key.ports.size(); ++i)
        id += (i == 0 ? "-" : ".") + std::to_string(key.ports[i]);
    return id;
}

// Handles map to shared Device records. Each call finds its Device under m_mutex and then works
// under that Device's own lock, so the map lock is never held during USB transfers.
class LibusbSiUsb final : public SiUsb
{
public:
    LibusbSiUsb()
    {
        // Without a context List finds nothing, so the count is 0 and every Open gives
        // kDeviceNotFound.
        if (libusb_init(&m_context) != 0) {
            m_context = nullptr;
            qCWarning(Log()) << "USBXpress: libusb could not start";
        }
    }
    ~LibusbSiUsb() override
    {
        // The map is taken out under the lock and the devices are released outside it, so Release
        // waiting on a Device lock never holds m_mutex; libusb_exit comes only after every device
        // is closed.
        std::map<SiUsbHandle, std::shared_ptr<Device>> open;
        {
            std::lock_guard<std::mutex> guard(m_mutex);
            open.swap(m_open);
        }
        for (auto& [handle, device] : open)
            Release(*device);
        if (m_context)
            libusb_exit(m_context);
    }

    SiUsbStatus GetNumDevices(std::uint32_t* count) override
    {
        std::vector<libusb_device*> devices = List();
        *count = std::uint32_t(devices.size());
        Unref(devices);
        return kSuccess;
    }

    // The index counts the bridges as listed now. Failing to open, to claim (a bridge another
    // program holds) or to find the endpoints all give kDeviceNotFound, and a handle is given out
    // only after every step succeeded.
    SiUsbStatus Open(std::uint32_t index, SiUsbHandle* handle) override
    {
        *handle = kNoSiUsbHandle;
        std::vector<libusb_device*> devices = List();
        if (index >= devices.size()) {
            Unref(devices);
            return kDeviceNotFound;
        }
        auto device = std::make_shared<Device>();
        int rc = libusb_open(devices[index], &device->usb);
        if (rc == 0) {
            // Lets the claim succeed when a kernel driver holds the interface.
            libusb_set_auto_detach_kernel_driver(device->usb, 1);
            rc = libusb_claim_interface(device->usb, kInterface);
            // A device without both a bulk IN and a bulk OUT endpoint on interface 0 is refused,
            // and the claim is undone first.
            if (rc == 0 && !FindEndpoints(devices[index], *device)) {
                libusb_release_interface(device->usb, kInterface);
                rc = LIBUSB_ERROR_NOT_SUPPORTED;
            }
            if (rc != 0) {
                libusb_close(device->usb);
                device->usb = nullptr;
            }
        }
        Unref(devices);
        if (rc != 0) {
            qCDebug(Log()) << "USBXpress: open" << index << "failed:" << libusb_error_name(rc);
            return kDeviceNotFound;
        }
        // Handles count up from 1 and are not reused while this object lives, so kNoSiUsbHandle
        // (0) is never handed out.
        std::lock_guard<std::mutex> guard(m_mutex);
        *handle = m_next++;
        m_open[*handle] = std::move(device);
        return kSuccess;
    }

    // The handle leaves the map before the device is released, so any later call with it, a second
    // Close included, gets kInvalidHandle.
    SiUsbStatus Close(SiUsbHandle handle) override
    {
        std::shared_ptr<Device> device;
        {
            std::lock_guard<std::mutex> guard(m_mutex);
            auto it = m_open.find(handle);
            if (it == m_open.end())
                return kInvalidHandle;
            device = std::move(it->second);
            m_open.erase(it);
        }
        Release(*device);
        return kSuccess;
    }

    // Read only hands over bytes CheckRXQueue already moved into the queue; it never touches the
    // bus. Example: with 10 queued and `wanted` 4, `got` is 4 and the other 6 stay in order for
    // the next Read.
    SiUsbStatus Read(SiUsbHandle handle, std::uint8_t* buffer, std::uint32_t wanted,
                     std::uint32_t* got) override
    {
        *got = 0;
        std::shared_ptr<Device> device = Find(handle);
        if (!device)
            return kInvalidHandle;
        std::lock_guard<std::mutex> guard(device->lock);
        const std::size_t n = std::min<std::size_t>(wanted, device->received.size());
        std::copy_n(device->received.begin(), n, buffer);
        device->received.erase(device->received.begin(), device->received.begin() + std::ptrdiff_t(n));
        *got = std::uint32_t(n);
        return kSuccess;
    }

    // One synchronous bulk transfer; the count libusb reports as sent is passed on even when the
    // transfer timed out or failed.
    SiUsbStatus Write(SiUsbHandle handle, const std::uint8_t* buffer, std::uint32_t count,
                      std::uint32_t* written) override
    {
        *written = 0;
        std::shared_ptr<Device> device = Find(handle);
        if (!device)
            return kInvalidHandle;
        int sent = 0;
        const int rc = libusb_bulk_transfer(device->usb, device->out, const_cast<std::uint8_t*>(buffer),
                                            int(count), &sent, kWriteTimeoutMs);
        *written = std::uint32_t(std::max(sent, 0));
        if (rc == LIBUSB_ERROR_TIMEOUT)
            return kWriteTimedOut;
        return rc == 0 ? kSuccess : kWriteError;
    }

    SiUsbStatus FlushBuffers(SiUsbHandle handle, std::uint8_t /*transmit*/, std::uint8_t receive) override
    {
        std::shared_ptr<Device> device = Find(handle);
        if (!device)
            return kInvalidHandle;
        if (receive) {
            std::lock_guard<std::mutex> guard(device->lock);
            device->received.clear();
            // The overrun state is cleared only here.
            device->overrun = false;
        }
        // Bulk OUT transfers are synchronous here: nothing waits to be sent.
        return kSuccess;
    }

    // The only place the IN endpoint is read, and only when the queue is empty, so the queue grows
    // by at most one transfer between reads.
    SiUsbStatus CheckRXQueue(SiUsbHandle handle, std::uint32_t* queued, std::uint32_t* queueStatus) override
    {
        *queued = 0;
        *queueStatus = kRxEmpty;
        std::shared_ptr<Device> device = Find(handle);
        if (!device)
            return kInvalidHandle;
        std::lock_guard<std::mutex> guard(device->lock);
        if (device->received.empty()) {
            // Take what the bridge has, waiting about a millisecond for it.
            std::uint8_t buffer[4096];
            int got = 0;
            const int rc = libusb_bulk_transfer(device->usb, device->in, buffer, int(sizeof buffer), &got,
                                                kReceivePollMs);
            // Bytes that arrived count even when the transfer ended in a timeout.
            if (got > 0) {
                if (device->received.size() + std::size_t(got) > kReceiveCap)
                    device->overrun = true;
                else
                    device->received.insert(device->received.end(), buffer, buffer + got);
            }
            // A timeout or an overflow is not an error here: the call succeeds with whatever
            // arrived.
            if (rc != 0 && rc != LIBUSB_ERROR_TIMEOUT && rc != LIBUSB_ERROR_OVERFLOW)
                return kDeviceIoFailed;
        }
        *queued = std::uint32_t(device->received.size());
        *queueStatus = device->overrun ? kRxOverrun : (device->received.empty() ? kRxEmpty : kRxReady);
        return kSuccess;
    }

    // The rate goes out low byte first; for example 115200 (0x0001C200) is sent as 00 C2 01 00.
    // Any failure or short transfer gives kInvalidBaudRate.
    SiUsbStatus SetBaudRate(SiUsbHandle handle, std::uint32_t baudRate) override
    {
        std::shared_ptr<Device> device = Find(handle);
        if (!device)
            return kInvalidHandle;
        std::uint8_t data[4] = {std::uint8_t(baudRate), std::uint8_t(baudRate >> 8),
                                std::uint8_t(baudRate >> 16), std::uint8_t(baudRate >> 24)};
        const int rc = libusb_control_transfer(device->usb, kRequestTypeOut, kSetBaudRate, 0, kInterface,
                                               data, sizeof data, kWriteTimeoutMs);
        return rc == int(sizeof data) ? kSuccess : kInvalidBaudRate;
    }

    // Same order as List, so position i is the bridge Open(i) opens while the bus stays unchanged.
    std::vector<std::string> PresentDevices() override
    {
        std::vector<libusb_device*> devices = List();
        std::vector<std::string> ids;
        for (libusb_device* device : devices)
            ids.push_back(IdentityOf(KeyOf(device)));
        Unref(devices);
        return ids;
    }

private:
    // The state of one open bridge; `usb` is null once Release has run.
    struct Device
    {
        libusb_device_handle* usb = nullptr;
        std::uint8_t in = 0;
        std::uint8_t out = 0;
        std::mutex lock; // guards the receive queue and the IN endpoint
        std::vector<std::uint8_t> received;
        bool overrun = false;
    };

    // Looks only at the first alternate setting of interface 0 and takes the first bulk IN and the
    // first bulk OUT endpoint, skipping interrupt and isochronous ones.
    static bool FindEndpoints(libusb_device* usb, Device& device)
    {
        libusb_config_descriptor* config = nullptr;
        if (libusb_get_active_config_descriptor(usb, &config) != 0)
            return false;
        bool in = false, out = false;
        if (config->bNumInterfaces > kInterface && config->interface[kInterface].num_altsetting > 0) {
            const libusb_interface_descriptor& alt = config->interface[kInterface].altsetting[0];
            for (int i = 0; i < alt.bNumEndpoints; ++i) {
                const libusb_endpoint_descriptor& ep = alt.endpoint[i];
                if ((ep.bmAttributes & LIBUSB_TRANSFER_TYPE_MASK) != LIBUSB_TRANSFER_TYPE_BULK)
                    continue;
                if ((ep.bEndpointAddress & LIBUSB_ENDPOINT_DIR_MASK) == LIBUSB_ENDPOINT_IN && !in) {
                    device.in = ep.bEndpointAddress;
                    in = true;
                } else if ((ep.bEndpointAddress & LIBUSB_ENDPOINT_DIR_MASK) == LIBUSB_ENDPOINT_OUT && !out) {
                    device.out = ep.bEndpointAddress;
                    out = true;
                }
            }
        }
        libusb_free_config_descriptor(config);
        return in && out;
    }

    // Taking the Device lock makes Release wait for a CheckRXQueue in progress on the same device.
    static void Release(Device& device)
    {
        std::lock_guard<std::mutex> guard(device.lock);
        if (device.usb) {
            libusb_release_interface(device.usb, kInterface);
            libusb_close(device.usb);
            device.usb = nullptr;
        }
    }

    // Returns a shared copy, so the Device stays alive for the call even if Close removes its
    // handle meanwhile.
    std::shared_ptr<Device> Find(SiUsbHandle handle)
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        auto it = m_open.find(handle);
        return it == m_open.end() ? nullptr : it->second;
    }

    // The attached bridges in a stable order (bus, then port path); each is referenced once.
    std::vector<libusb_device*> List()
    {
        std::vector<libusb_device*> found;
        if (!m_context)
            return found;
        libusb_device** list = nullptr;
        // Every bridge kept gets its own reference before the list is freed with unref, so only
        // the bridges stay referenced; each caller must give them to Unref.
        const ssize_t n = libusb_get_device_list(m_context, &list);
        for (ssize_t i = 0; i < n; ++i) {
            libusb_device_descriptor desc;
            if (libusb_get_device_descriptor(list[i], &desc) == 0 && desc.idVendor == kVendorId &&
                desc.idProduct == kProductId)
                found.push_back(libusb_ref_device(list[i]));
        }
        if (list)
            libusb_free_device_list(list, 1);
        // Sorting by bus and port path makes the indices independent of the order libusb
        // enumerates devices in.
        std::sort(found.begin(), found.end(),
                  [](libusb_device* a, libusb_device* b) { return KeyOf(a) < KeyOf(b); });
        return found;
    }

    static void Unref(std::vector<libusb_device*>& devices)
    {
        for (libusb_device* d : devices)
            libusb_unref_device(d);
        devices.clear();
    }

    libusb_context* m_context = nullptr;
    std::mutex m_mutex; // guards m_open and m_next
    std::map<SiUsbHandle, std::shared_ptr<Device>> m_open;
    // The next handle Open gives out.
    SiUsbHandle m_next = 1;
};

} // namespace

// The object is returned even when libusb could not start; it then finds no bridges.
std::unique_ptr<SiUsb> CreateLibusbSiUsb()
{
    return std::make_unique<LibusbSiUsb>();
}

} // namespace platform
