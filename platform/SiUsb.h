#pragma once
// The Silicon Labs USB bridge with the USBXpress firmware (vendor 0x10C4, product 0xEA61) as
// the programs see it: count the devices, open one by index, close, read, write, flush,
// query the receive queue and set the line rate, plus a presence query that lists the
// attached bridges by their place on the bus.
//
// Every call returns a status, 0 meaning success. Two backends implement the interface: the
// libusb one (CreateLibusbSiUsb) for real bridges and a fake in the tests.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace platform {

using SiUsbHandle = std::uintptr_t;
constexpr SiUsbHandle kNoSiUsbHandle = 0;

using SiUsbStatus = std::uint32_t;
namespace siusb {
constexpr SiUsbStatus kSuccess = 0;
constexpr SiUsbStatus kDeviceNotFound = 0xFF;
constexpr SiUsbStatus kInvalidHandle = 0x01;
constexpr SiUsbStatus kReadError = 0x02;
constexpr SiUsbStatus kRxQueueNotReady = 0x03;
constexpr SiUsbStatus kWriteError = 0x04;
constexpr SiUsbStatus kResetError = 0x05;
constexpr SiUsbStatus kInvalidParameter = 0x06;
constexpr SiUsbStatus kInvalidRequestLength = 0x07;
constexpr SiUsbStatus kDeviceIoFailed = 0x08;
constexpr SiUsbStatus kInvalidBaudRate = 0x09;
constexpr SiUsbStatus kFunctionNotSupported = 0x0A;
constexpr SiUsbStatus kGlobalDataError = 0x0B;
constexpr SiUsbStatus kSystemErrorCode = 0x0C;
constexpr SiUsbStatus kReadTimedOut = 0x0D;
constexpr SiUsbStatus kWriteTimedOut = 0x0E;
constexpr SiUsbStatus kIoPending = 0x0F;

// Receive queue states.
constexpr std::uint32_t kRxEmpty = 0x00;
constexpr std::uint32_t kRxOverrun = 0x01;
constexpr std::uint32_t kRxReady = 0x02;

constexpr std::uint16_t kVendorId = 0x10C4;
constexpr std::uint16_t kProductId = 0xEA61;
} // namespace siusb

class SiUsb
{
public:
    virtual ~SiUsb() = default;

    virtual SiUsbStatus GetNumDevices(std::uint32_t* count) = 0;
    // Opens the device of `index` (in the order of PresentDevices); fails when it is in use.
    virtual SiUsbStatus Open(std::uint32_t index, SiUsbHandle* handle) = 0;
    virtual SiUsbStatus Close(SiUsbHandle handle) = 0;
    // Hands over up to `wanted` received bytes (those the queue holds), without waiting.
    virtual SiUsbStatus Read(SiUsbHandle handle, std::uint8_t* buffer, std::uint32_t wanted,
                             std::uint32_t* got) = 0;
    virtual SiUsbStatus Write(SiUsbHandle handle, const std::uint8_t* buffer, std::uint32_t count,
                              std::uint32_t* written) = 0;
    // Drops what waits to be sent (`transmit` non-zero) and what was received (`receive`).
    virtual SiUsbStatus FlushBuffers(SiUsbHandle handle, std::uint8_t transmit, std::uint8_t receive) = 0;
    // Bytes received and waiting, and the queue state (kRxEmpty, kRxReady, kRxOverrun). May
    // wait up to about a millisecond for bytes to come in.
    virtual SiUsbStatus CheckRXQueue(SiUsbHandle handle, std::uint32_t* queued,
                                     std::uint32_t* queueStatus) = 0;
    virtual SiUsbStatus SetBaudRate(SiUsbHandle handle, std::uint32_t baudRate) = 0;
    // The identities of the attached bridges, in the order the indices count them: the bus
    // number and the port path, for example "1-2.4". An identity stays the same while the
    // bridge stays in its port.
    virtual std::vector<std::string> PresentDevices() = 0;
};

// The backend over libusb-1.0, for real bridges.
std::unique_ptr<SiUsb> CreateLibusbSiUsb();

} // namespace platform
